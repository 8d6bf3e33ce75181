// What each change of an item form, the folder sheet and the tag field tells: the signals of the
// properties it moved and no other, with a form's typed secret told by the form itself.
#include "VaultItemFormFixture.h"

#include "AuthenticatorUI/vault/CreateVaultFolderSheetModel.h"
#include "AuthenticatorUI/vault/PasswordItemForm.h"
#include "AuthenticatorUI/vault/VaultEnvironmentEditorModel.h"

#include "testing/NotifySignals.h"

#include <functional>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

class VaultItemFormSignalsTest : public VaultItemFormFixture {
protected:
    // The base's properties and the kind's, as a screen sees the form.
    static QStringList told(VaultItemForm& form, const std::function<void()>& action)
    {
        return notifiedProperties(&form, action, &VaultItemForm::staticMetaObject);
    }
};

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

struct Step {
    const char* what;
    std::function<void()> change;
    QStringList told;
};

TEST_F(VaultItemFormSignalsTest, AnAddFormTellsWhatEachChangeMoved)
{
    auto sheet = addSheet(VaultItemType::password);
    auto& form = static_cast<PasswordItemForm&>(*sheet->form(VaultItemType::password));
    const Step steps[] = {
        {"a name, the password still missing", [&] { form.setProperty("name", "GitHub"); }, {"name"}},
        {"the password: the form can save", [&] { form.setProperty("password", "hunter2"); }, {"canSave", "password"}},
        {"the same name again", [&] { form.setProperty("name", "GitHub"); }, {}},
        {"a folder", [&] { form.setProperty("folderPath", "Work/CI"); }, {"folderPath"}},
        {"the CLI switch", [&] { form.setProperty("isCliEnabled", true); }, {"isCliEnabled"}},
        {"a tag", [&] { form.setProperty("environments", QStringList{"prod"}); }, {"environments"}},
        {"a field left edited while valid", [&] { form.touchField(QStringLiteral("name")); }, {}},
        // Three days later the week it proposes ends three days later too.
        {"expiry on, days after the form opened",
         [&] {
             advance(3 * 86'400);
             form.setHasExpiry(true);
         },
         {"expiryDateText", "hasExpiry"}},
        {"two days later", [&] { form.stepExpiryDays(2); }, {"expiryDateText"}},
        {"a day in the past", [&] { form.setExpiryDateText(QStringLiteral("2001-01-01")); }, {}},
        {"auto-destroy with a future date",
         [&] { form.setProperty("autoDestroyOnExpiry", true); },
         {"autoDestroyOnExpiry"}},
        {"revealed", [&] { form.setProperty("revealed", true); }, {"revealed"}},
        {"concealed", [&] { form.conceal(); }, {"revealed"}},
        {"concealed again", [&] { form.conceal(); }, {}},
        {"a save once the date has passed",
         [&] {
             advance(30 * 86'400);
             form.save();
         },
         {"canSave", "expiryError"}},
        {"auto-destroy off",
         [&] { form.setProperty("autoDestroyOnExpiry", false); },
         {"autoDestroyOnExpiry", "canSave", "expiryError"}},
        {"a store that fails",
         [&] {
             keychain->injectFault({KeychainOperation::add, [](const KeychainQuery&) { return true; }, -25308, 1});
             form.save();
             EXPECT_TRUE(waitUntil([&] { return form.showError(); }));
         },
         {"errorMessage", "showError"}},
        {"the alert dismissed, its message kept", [&] { form.dismissError(); }, {"showError"}},
        {"dismissed again", [&] { form.dismissError(); }, {}},
        {"generated: shown in clear",
         [&] {
             generator = {24, true, true, true, true};
             form.generate();
         },
         {"password", "revealed"}},
        {"closed: the password wiped and hidden", [&] { form.close(); }, {"canSave", "password", "revealed"}},
        {"closed again", [&] { form.close(); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(told(form, step.change), step.told);
    }
}

TEST_F(VaultItemFormSignalsTest, EachKindTellsItsTypedSecretAndItsWipe)
{
    const struct {
        VaultItemType kind;
        const char* required;
        const char* secret;
    } kinds[] = {
        {VaultItemType::password, "name", "password"},
        {VaultItemType::apiKey, "name", "key"},
        {VaultItemType::certificate, "name", "certificateText"},
        {VaultItemType::secureNote, "noteTitle", "content"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.secret);
        auto sheet = addSheet(kind.kind);
        VaultItemForm& form = *sheet->form(kind.kind);
        form.setProperty(kind.required, "deploy");
        const Step steps[] = {
            {"typed", [&] { form.setProperty(kind.secret, "s3cret"); }, sorted({"canSave", kind.secret})},
            {"typed the same", [&] { form.setProperty(kind.secret, "s3cret"); }, {}},
            {"another of the same length", [&] { form.setProperty(kind.secret, "S3CRET"); }, {kind.secret}},
            {"closed", [&] { form.close(); }, sorted({"canSave", kind.secret})},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(told(form, step.change), step.told);
        }
    }
}

TEST_F(VaultItemFormSignalsTest, AnEditSheetTellsWhatItsLoadMoved)
{
    const QDateTime expiry = clock.addDays(40);
    PasswordItem password = makePassword("GitHub", "old");
    password.expiresAt = expiry;
    repository->addPassword(password);
    APIKeyItem key = makeAPIKey("Stripe", "sk-live");
    key.expiresAt = expiry;
    repository->addAPIKey(key);
    CertificateItem certificate =
        makeCertificate("TLS", "-----BEGIN CERTIFICATE-----", QByteArray("-----BEGIN PRIVATE KEY-----"));
    certificate.expirationDate = expiry;
    repository->addCertificate(certificate);
    repository->loadVaultState();

    const struct {
        QUuid id;
        const char* secret;
    } kinds[] = {
        {password.id, "password"},
        {key.id, "key"},
        {certificate.id, "certificateText"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.secret);
        std::unique_ptr<VaultItemForm> form(makeVaultItemEditor(*repository, kind.id, [this] { return generator; }));
        ASSERT_NE(form, nullptr);
        // The stored fields show from the start; the secret and the save wait for the read.
        EXPECT_EQ(told(*form, [&] { EXPECT_TRUE(waitUntil([&] { return !form->isLoading(); })); }),
                  sorted({"canSave", "isLoading", kind.secret}));
        EXPECT_EQ(told(*form, [&] { form->load(); }), QStringList{}) << "read again as stored, nothing moved";
        EXPECT_EQ(told(*form, [&] { form->close(); }), sorted({"canSave", kind.secret}));
    }
}

} // namespace

namespace {

TEST(CreateVaultFolderSheetModelSignals, EachChangeTellsWhatItMoved)
{
    CreateVaultFolderSheetModel sheet;
    const Step steps[] = {
        {"opened as made", [&] { sheet.reset(VaultKind::AllKinds); }, {}},
        {"a path", [&] { sheet.setFolderPath(" Team / API "); }, {"canSubmit", "folderPath"}},
        {"another path", [&] { sheet.setFolderPath("Ops"); }, {"folderPath"}},
        {"a kind picked", [&] { sheet.setSelectedKind(VaultKind::SecureNote); }, {"selectedKind"}},
        {"no kind picked", [&] { sheet.setSelectedKind(VaultKind::AllKinds); }, {}},
        {"the list's kind fixed",
         [&] { sheet.setFixedKind(VaultKind::SSHKey); },
         {"fixedKind", "sheetHeight", "showsKindPicker"}},
        {"opened again on that kind",
         [&] { sheet.reset(VaultKind::SSHKey); },
         {"canSubmit", "folderPath", "selectedKind"}},
        {"opened on every kind",
         [&] { sheet.reset(VaultKind::AllKinds); },
         {"fixedKind", "selectedKind", "sheetHeight", "showsKindPicker"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(notifiedProperties(&sheet, step.change), step.told);
    }
}

TEST(VaultEnvironmentEditorModelSignals, EachChangeTellsWhatItMoved)
{
    VaultEnvironmentEditorModel editor;
    const Step steps[] = {
        {"a list from outside",
         [&] {
             editor.setEnvironments({"prod", "qa"});
         },
         {"environments", "text"}},
        {"typed, the same tags", [&] { editor.setText("qa, prod,"); }, {"text"}},
        {"typed, one tag more", [&] { editor.setText("qa, prod, dev"); }, {"environments", "text"}},
        {"its own list back",
         [&] {
             editor.setEnvironments({"dev", "prod", "qa"});
         },
         {}},
        {"typed the same text", [&] { editor.setText("qa, prod, dev"); }, {}},
        {"another list", [&] { editor.setEnvironments({"All"}); }, {"environments", "text"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(notifiedProperties(&editor, step.change), step.told);
    }
}

} // namespace
