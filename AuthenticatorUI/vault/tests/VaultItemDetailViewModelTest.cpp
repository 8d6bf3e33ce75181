// The item detail pane's model over a real repository on an in-memory keychain: its load states,
// masks and copies for every kind, the lock, the certificate's expiry and views, the commands,
// the way to the audit log, delete and the conversion of a password.
#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"

#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include "platform/Files.h"
#include "testing/NotifySignals.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QString k16 = QString(16, QChar(0x2022));
const QString k8 = QString(8, QChar(0x2022));

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}
void setClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

QVariantMap row(const QVariantList& rows, const QString& id)
{
    for (const QVariant& value : rows)
        if (value.toMap().value("id").toString() == id)
            return value.toMap();
    return {};
}

class VaultItemDetailViewModelTest : public VaultRepositoryFixture {
protected:
    VaultListViewModel list{*repository, &center, nullptr, {}};
    VaultItemDetailViewModel detail;

    void SetUp() override
    {
        detail.setPaths(paths());
        detail.setClock([this] { return clock; });
    }

    template <typename Item>
    Item stamped(Item item)
    {
        item.id = QUuid::createUuid();
        item.createdAt = clock;
        item.modifiedAt = clock;
        return Item::make(item);
    }

    void open(const QUuid& id)
    {
        list.loadItems();
        detail.setVault(&list);
        detail.setItemId(id.toString(QUuid::WithoutBraces));
    }

    QUuid addPassword(const QByteArray& secret, const QString& name = QStringLiteral("GitHub"))
    {
        PasswordItem item;
        item.name = name;
        item.username = QStringLiteral("dana@example.org");
        item.password = secret;
        item.website = QStringLiteral("github.com");
        item.notes = QStringLiteral("  ");
        item.folderPath = QStringLiteral("Work");
        item = stamped(item);
        repository->addPassword(item);
        return item.id;
    }
};

TEST_F(VaultItemDetailViewModelTest, ANewPaneLoadsAndThenShowsItsItem)
{
    const QUuid id = addPassword("hunter2");
    open(id);
    EXPECT_TRUE(detail.isLoading()) << "a new pane starts in its loading state";
    EXPECT_EQ(detail.headerTitle(), "GitHub");
    EXPECT_TRUE(detail.editDisabled());
    EXPECT_TRUE(detail.deleteDisabled());
    EXPECT_FALSE(detail.showsConvert()) << "nothing to convert before the first load";

    detail.load();
    EXPECT_FALSE(detail.isLoading());
    EXPECT_TRUE(detail.hasItem());
    EXPECT_EQ(detail.error(), QString());
    EXPECT_FALSE(detail.editDisabled());
    EXPECT_FALSE(detail.deleteDisabled());
    EXPECT_TRUE(detail.showsConvert() && detail.convertEnabled());
    EXPECT_EQ(detail.navigationTitle(), "Password");
    EXPECT_EQ(detail.headerSymbol(), "key.fill");
    EXPECT_EQ(detail.deleteTitle(), "Delete Password?");
    EXPECT_EQ(detail.deleteMessage(), "Permanently delete \"GitHub\"? This cannot be undone.");
    EXPECT_EQ(detail.notes(), "  ") << "notes of blanks are shown";
    EXPECT_EQ(row(detail.fields(), "username").value("value"), "dana@example.org");
    EXPECT_EQ(row(detail.fields(), "password").value("value"), k16);
    EXPECT_EQ(row(detail.fields(), "password").value("revealLabel"), "Show password");
    EXPECT_EQ(row(detail.fields(), "website").value("copyLabel"), "Copy Website");
    EXPECT_TRUE(row(detail.fields(), "website").value("opensLink").toBool());
    EXPECT_TRUE(row(detail.fields(), "website").value("elidesMiddle").toBool()) << "an address loses its middle";
    EXPECT_FALSE(row(detail.fields(), "username").value("elidesMiddle").toBool()) << "prose wraps";
}

TEST_F(VaultItemDetailViewModelTest, EachFailureShowsItsTextAndItsWayOut)
{
    // The record went away: the kind's text and "Retry".
    const QUuid gone = addPassword("x");
    open(gone);
    makeRepository()->deletePassword(gone);
    detail.load();
    EXPECT_EQ(detail.error(), "Password item not found");
    EXPECT_TRUE(detail.showsRetry());
    EXPECT_TRUE(detail.deleteDisabled());

    // The secret went away: the keychain's text, no "Retry", delete allowed, convert shown but off.
    const QUuid stale = addPassword("y", QStringLiteral("Stale"));
    open(stale);
    secrets->deletePassword(stale);
    detail.load();
    EXPECT_EQ(detail.error(), "Keychain item not found");
    EXPECT_TRUE(detail.canDeleteStaleMetadata());
    EXPECT_FALSE(detail.showsRetry());
    EXPECT_TRUE(detail.editDisabled());
    EXPECT_FALSE(detail.deleteDisabled());
    EXPECT_TRUE(detail.showsConvert());
    EXPECT_FALSE(detail.convertEnabled());
    QSignalSpy deleted(&detail, &VaultItemDetailViewModel::deleted);
    detail.deleteItem();
    EXPECT_TRUE(deleted.wait(1000));
    auto stored = makeRepository();
    stored->loadVaultState();
    EXPECT_TRUE(stored->passwords().isEmpty()) << "the leftover record is removed";

    // A keychain that cannot be read: its message and "Retry"; the next good load clears it.
    const QUuid locked = addPassword("z", QStringLiteral("Locked"));
    open(locked);
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed,
                     1);
    detail.load();
    EXPECT_FALSE(detail.hasItem());
    EXPECT_FALSE(detail.error().isEmpty());
    EXPECT_TRUE(detail.showsRetry());
    detail.load();
    EXPECT_TRUE(detail.hasItem());
    EXPECT_EQ(detail.error(), QString());
}

TEST_F(VaultItemDetailViewModelTest, SecretsAreMaskedUntilRevealedAndCopiedWhole)
{
    struct Case {
        const char* name;
        std::function<QUuid()> add;
        QString field;
        QString masked;
        QString revealed;
        QString copied;
        bool copies; // false: the copy does nothing and the clipboard keeps what it held
    };
    const QByteArray notUtf8("\xff\xfe", 2);
    const Case cases[] = {
        {"API key",
         [&] {
             APIKeyItem k;
             k.name = "Stripe";
             k.key = "sk_live_42";
             k = stamped(k);
             repository->addAPIKey(k);
             return k.id;
         },
         "key", k16, "sk_live_42", "sk_live_42", true},
        {"API key not UTF-8",
         [&] {
             APIKeyItem k;
             k.name = "Bad";
             k.key = notUtf8;
             k = stamped(k);
             repository->addAPIKey(k);
             return k.id;
         },
         "key", k16, "***", "", false},
        {"empty password", [&] { return addPassword(""); }, "password", k16, "", "", true},
        {"password", [&] { return addPassword("correct horse battery staple"); }, "password", k16,
         "correct horse battery staple", "correct horse battery staple", true},
        {"note",
         [&] {
             SecureNoteItem n;
             n.title = "Wifi";
             n.content = "line one\nline two";
             n = stamped(n);
             repository->addNote(n);
             return n.id;
         },
         "content", k16, "line one\nline two", "line one\nline two", true},
        {"note not UTF-8",
         [&] {
             SecureNoteItem n;
             n.title = "Raw";
             n.content = notUtf8;
             n = stamped(n);
             repository->addNote(n);
             return n.id;
         },
         "content", k16, "", "", false},
        {"SSH private key",
         [&] {
             SSHKeyItem s;
             s.name = "Deploy";
             s.publicKey = "ssh-ed25519 AAAA deploy";
             s.privateKey = "-----BEGIN OPENSSH";
             s.fingerprint = "SHA256:abc";
             s = stamped(s);
             repository->addSSHKey(s);
             return s.id;
         },
         "privateKey", k8, "-----BEGIN OPENSSH", "-----BEGIN OPENSSH", true},
        // Shown with the bad byte replaced, but a key that is not text is no key to paste: the
        // row's menu refuses it alike.
        {"SSH private key not UTF-8",
         [&] {
             SSHKeyItem s;
             s.name = "Broken";
             s.publicKey = "ssh-ed25519 AAAA deploy";
             s.privateKey = QByteArray("-----BEGIN\xff");
             s.fingerprint = "SHA256:abc";
             s = stamped(s);
             repository->addSSHKey(s);
             return s.id;
         },
         "privateKey", k8, QString::fromUtf8("-----BEGIN\xef\xbf\xbd"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.add());
        detail.load();
        const auto value = [&] {
            QVariantMap found = row(detail.fields(), c.field);
            if (found.isEmpty())
                found = row(detail.blocks(), c.field);
            return found;
        };
        EXPECT_EQ(value().value("value").toString(), c.masked);
        EXPECT_EQ(value().value("accessibleValue").toString(), "Hidden");
        setClipboard("before");
        EXPECT_EQ(detail.copyField(c.field), c.copies);
        EXPECT_EQ(clipboardText(), c.copies ? c.copied : QString("before")) << "the whole value is copied while masked";
        detail.toggleReveal(c.field);
        EXPECT_EQ(value().value("value").toString(), c.revealed);
        EXPECT_TRUE(value().value("revealed").toBool());

        // Locking masks it again and refuses copies; unlocking does not reveal it again.
        list.setLocked(true);
        EXPECT_EQ(value().value("value").toString(), c.masked);
        setClipboard("before");
        EXPECT_FALSE(detail.copyField(c.field));
        EXPECT_EQ(clipboardText(), "before");
        detail.toggleReveal(c.field);
        list.setLocked(false);
        EXPECT_EQ(value().value("value").toString(), c.masked);
    }
}

TEST_F(VaultItemDetailViewModelTest, RevealsEndWithTheWindowAndWithAnotherItem)
{
    const QUuid first = addPassword("one");
    const QUuid second = addPassword("two", QStringLiteral("Second"));
    open(first);
    detail.load();
    detail.toggleReveal("password");
    EXPECT_EQ(row(detail.fields(), "password").value("value"), "one");
    detail.resetReveals();
    EXPECT_EQ(row(detail.fields(), "password").value("value"), k16);
    detail.toggleReveal("password");
    detail.setItemId(second.toString(QUuid::WithoutBraces));
    EXPECT_FALSE(detail.hasItem()) << "nothing of the last item is kept";
    detail.load();
    EXPECT_EQ(row(detail.fields(), "password").value("value"), k16);
    EXPECT_EQ(detail.headerTitle(), "Second");
}

TEST_F(VaultItemDetailViewModelTest, WebsitesOpenOnlyOverHttpAndHttps)
{
    struct Case {
        const char* website;
        std::optional<QString> opens;
    };
    const Case cases[] = {
        {"github.com", QStringLiteral("https://github.com")},
        {"http://intranet.example/login", QStringLiteral("http://intranet.example/login")},
        {"https://example.org/a?b=c", QStringLiteral("https://example.org/a?b=c")},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"HTTPS://example.org", std::nullopt}, // the scheme test is case-sensitive
        {"ftp://files.example.org", std::nullopt},
        {"localhost:8080/admin", QStringLiteral("https://localhost:8080/admin")},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = VaultItemDetailViewModel::websiteUrl(QString::fromLatin1(c.website));
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.opens) << c.website;
    }
    QList<QUrl> opened;
    detail.setUrlOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    open(addPassword("x"));
    detail.load();
    EXPECT_TRUE(detail.openWebsite());
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://github.com")});
    setClipboard("before");
    EXPECT_TRUE(detail.copyField("website"));
    EXPECT_EQ(clipboardText(), "github.com") << "Copy Website copies; it does not open";
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(VaultItemDetailViewModelTest, CommandsNameTheItemQuotedForTheShell)
{
    open(addPassword("x", QStringLiteral("Bob's key")));
    detail.load();
    const QVariantList options = detail.commandOptions();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0].toMap().value("command"), "kestrow list passwords --folder 'Work' --format table");
    EXPECT_EQ(options[1].toMap().value("command"), "kestrow get password 'Bob'\"'\"'s key' --folder 'Work'");
    EXPECT_EQ(options[2].toMap().value("command"),
              "kestrow exec password 'Bob'\"'\"'s key' --folder 'Work' -- <command>");
    setClipboard("before");
    EXPECT_TRUE(detail.copyPrimaryCommand());
    EXPECT_EQ(clipboardText(), "kestrow get password 'Bob'\"'\"'s key' --folder 'Work'");
    EXPECT_FALSE(detail.copyCommand(QString()));

    // An item adopted from another machine needs every machine's items listed.
    SSHKeyItem key;
    key.name = "Imported";
    key.publicKey = "ssh-ed25519 AAAA";
    key.privateKey = "k";
    key.isScraped = true;
    key.scrapeMachineId = "OTHER-MACHINE";
    key.scrapeMachineName = "build-box.local";
    key = stamped(key);
    repository->addSSHKey(key);
    files::writeFileAtomically(Paths::join(paths().kestrowDir(), "machine.json"),
                               R"({"machineId":"THIS-MACHINE","hostname":"laptop.local"})");
    open(key.id);
    detail.load();
    EXPECT_TRUE(detail.isAdopted());
    const QVariantList ssh = detail.commandOptions();
    ASSERT_EQ(ssh.size(), 2);
    EXPECT_EQ(ssh[0].toMap().value("command"), "kestrow list ssh --all-machines --format table");
    EXPECT_EQ(ssh[1].toMap().value("command"), "kestrow get ssh 'Imported'");
}

TEST_F(VaultItemDetailViewModelTest, CertificatesShowTheirStoredFactsAndTheirExpiry)
{
    CertificateItem certificate;
    certificate.name = "edge.example.net";
    certificate.issuer = QStringLiteral("Example CA");
    certificate.subject = QString();
    certificate.notes = QStringLiteral("Renew in spring");
    certificate.certificateData = "not a certificate\r\nsecond line";
    certificate.expirationDate = clock;
    certificate = stamped(certificate);
    repository->addCertificate(certificate);
    open(certificate.id);
    // Before the load: the stored issuer, subject, expiry and notes already show.
    EXPECT_EQ(row(detail.certificateInfo(), "issuer").value("value"), "Example CA");
    EXPECT_EQ(row(detail.certificateInfo(), "subject").value("value"), "") << "present but empty shows its row";
    EXPECT_EQ(detail.notes(), "Renew in spring");
    EXPECT_FALSE(detail.expiryText().isEmpty());

    struct Case {
        qint64 offset;
        const char* state;
    };
    const QDateTime expiry = clock;
    const Case cases[] = {{0, "soon"}, {1, "expired"}, {-2'592'000, "normal"}, {-2'591'999, "soon"}};
    for (const Case& c : cases) {
        detail.setClock([expiry, c] { return expiry.addSecs(c.offset); });
        EXPECT_EQ(detail.expiryState(), c.state) << c.offset;
    }

    detail.load();
    EXPECT_EQ(detail.dataMode(), VaultItemDetailViewModel::hint);
    detail.toggleRawData();
    EXPECT_EQ(detail.rawLines(), (QStringList{"not a certificate", "", "second line"}));
    detail.toggleDecodedData();
    EXPECT_EQ(detail.dataMode(), VaultItemDetailViewModel::decoded);
    EXPECT_TRUE(detail.decodedFields().isEmpty()) << "shown as \"Unable to decode certificate\"";
    detail.toggleDecodedData();
    EXPECT_EQ(detail.dataMode(), VaultItemDetailViewModel::hint);
    setClipboard("before");
    EXPECT_TRUE(detail.copyField("certificateData"));
    EXPECT_EQ(clipboardText(), "not a certificate\r\nsecond line") << "line ends copied unchanged";
}

TEST_F(VaultItemDetailViewModelTest, ConvertingAPasswordReplacesIt)
{
    const QUuid id = addPassword("tok_123");
    open(id);
    detail.load();
    QSignalSpy deleted(&detail, &VaultItemDetailViewModel::deleted);
    EXPECT_EQ(detail.convertMessage(), "Create an API key item from \"GitHub\" and remove the password item?");
    detail.convertToAPIKey();
    EXPECT_TRUE(deleted.wait(1000));
    auto stored = makeRepository();
    stored->loadVaultState();
    EXPECT_TRUE(stored->passwords().isEmpty());
    ASSERT_EQ(stored->apiKeys().size(), 1);
    EXPECT_EQ(stored->loadAPIKey(stored->apiKeys().first()).key, "tok_123");

    // A password that went away meanwhile: said so, and the pane stays.
    const QUuid other = addPassword("x", QStringLiteral("Other"));
    open(other);
    detail.load();
    makeRepository()->deletePassword(other);
    QSignalSpy closed(&detail, &VaultItemDetailViewModel::deleted);
    detail.convertToAPIKey();
    EXPECT_EQ(detail.error(), "Password item not found");
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.count(), 0);
}

TEST_F(VaultItemDetailViewModelTest, RecentAccessAsksTheApplicationForTheItemsAuditLog)
{
    const QUuid id = QUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    SecureNoteItem note;
    note.id = id;
    note.title = QStringLiteral("Recovery codes");
    note.content = "one two";
    note.createdAt = note.modifiedAt = clock;
    repository->addNote(SecureNoteItem::make(note));
    open(id);
    detail.load();
    QSignalSpy fromPane(&detail, &VaultItemDetailViewModel::openAuditLogRequested);
    QSignalSpy fromVault(&list, &VaultListViewModel::openAuditLogRequested);

    detail.openAuditLog();
    ASSERT_EQ(fromVault.size(), 1);
    EXPECT_EQ(fromVault[0][0].toString(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(fromVault[0][1].toString(), "Recovery codes") << "a note is named by its title";
    ASSERT_EQ(fromPane.size(), 1);
    EXPECT_EQ(fromPane[0], fromVault[0]);

    // Behind the lock the pane asks for nothing.
    list.setLocked(true);
    detail.openAuditLog();
    EXPECT_EQ(fromVault.size(), 1);
    list.setLocked(false);
    detail.openAuditLog();
    EXPECT_EQ(fromVault.size(), 2);
}

TEST_F(VaultItemDetailViewModelTest, OneLoadReadsTheListsOnceAndOneSecret)
{
    for (int i = 0; i < 50; ++i)
        addPassword("p", QStringLiteral("Item %1").arg(i));
    const QUuid id = addPassword("target", QStringLiteral("Target"));
    open(id);
    // The yardstick: what one plain reading of the stored lists costs.
    auto yardstick = makeRepository();
    yardstick->loadVaultState();
    keychain->clearCalls();
    yardstick->reload();
    const auto listReads = keychain->calls().size();
    keychain->clearCalls();
    detail.load();
    std::size_t secretReads = 0, other = 0;
    for (const auto& call : keychain->calls()) {
        if (call.query.account && call.query.account->startsWith("password-"))
            ++secretReads;
        else
            ++other;
    }
    EXPECT_EQ(secretReads, 1u) << "one keychain read of the item's secret";
    EXPECT_EQ(other, listReads) << "one metadata load";
}

// A row's menu and the detail pane copy a secret by one rule: text is copied as a secret, bytes
// that are not text are refused with the same message from both, and the clipboard keeps what it
// held.
TEST_F(VaultItemDetailViewModelTest, ARowAndThePaneCopyASecretByOneRule)
{
    auto& clipboard = design::ClipboardService::shared();
    QStringList failures;
    const auto connection = QObject::connect(&clipboard, &design::ClipboardService::copyFailed,
                                             [&](const QString& message) { failures.append(message); });
    struct Case {
        const char* name;
        std::function<QUuid()> add;
        const char* field;
        int rowEntry;
        QString message;
    };
    const QByteArray broken("\xff\xfe not text", 11);
    const Case cases[] = {
        {"password", [&] { return addPassword(broken); }, "password", 1, "Invalid password data"},
        {"ssh key",
         [&] {
             SSHKeyItem key = stamped(makeSSHKey("deploy", broken));
             repository->addSSHKey(key);
             return key.id;
         },
         "privateKey", 1, "Invalid SSH key data"},
        {"note",
         [&] {
             SecureNoteItem note = stamped(makeNote("wifi", broken));
             repository->addNote(note);
             return note.id;
         },
         "content", -1, "Invalid secure note data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        const QUuid id = c.add();
        open(id);
        detail.load();
        setClipboard("before");
        EXPECT_FALSE(detail.copyField(QString::fromLatin1(c.field)));
        if (c.rowEntry >= 0) {
            EXPECT_FALSE(list.copyEntryOf(id.toString(QUuid::WithoutBraces), c.rowEntry));
        }
        EXPECT_FALSE(list.copySecret(id.toString(QUuid::WithoutBraces)));
        EXPECT_EQ(clipboardText(), "before");
        EXPECT_EQ(failures, QStringList(c.rowEntry >= 0 ? 3 : 2, c.message))
            << "the same refusal from the row and the pane";
    }
    QObject::disconnect(connection);
}

// A certificate stored with its private key is copied as a secret: hinted to clipboard
// histories and cleared later; a certificate alone is copied as plain text.
TEST_F(VaultItemDetailViewModelTest, ACertificateHoldingAPrivateKeyIsCopiedAsASecret)
{
    auto& clipboard = design::ClipboardService::shared();
    const QByteArray certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const QByteArray bundle = certificate + "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n";
    struct Case {
        const char* name;
        QByteArray data;
        bool secret;
    };
    for (const Case& c : {Case{"bundle with its key", bundle, true}, Case{"certificate alone", certificate, false}}) {
        SCOPED_TRACE(c.name);
        CertificateItem item = stamped(makeCertificate("edge", c.data, std::nullopt));
        repository->addCertificate(item);
        open(item.id);
        detail.load();
        QGuiApplication::clipboard()->clear();
        clipboard.clearIfHolding(QString());
        ASSERT_TRUE(detail.copyField("certificateData"));
        const QMimeData* held = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->text(), QString::fromLatin1(c.data));
        EXPECT_EQ(held->data(design::ClipboardService::kHintFormat) == design::ClipboardService::kSecretHint, c.secret);
        EXPECT_EQ(clipboard.secretPending(), c.secret) << "a secret is cleared after its time";
        if (c.secret) {
            EXPECT_TRUE(clipboard.clearIfHolding(QString::fromLatin1(c.data)));
            EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
        }
    }
}

// Each step of the pane tells the properties it moved and no other, so a binding re-reads only
// what changed.
TEST_F(VaultItemDetailViewModelTest, EachStepTellsOnlyThePropertiesItMoved)
{
    const QUuid github = addPassword("hunter2");
    const QUuid stale = addPassword("gone", QStringLiteral("Stale"));
    CertificateItem certificate;
    certificate.name = "edge.example.net";
    certificate.issuer = QStringLiteral("Example CA");
    certificate.certificateData = "not a certificate";
    certificate.expirationDate = clock.addDays(365);
    certificate = stamped(certificate);
    repository->addCertificate(certificate);
    list.loadItems();
    const auto id = [](const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces); };

    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    const Step steps[] = {
        {"show the list's items", [&] { detail.setVault(&list); }, {"vault"}},
        {"the same list again", [&] { detail.setVault(&list); }, {}},
        // Before its load the pane knows the record's name; the kind stays a password.
        {"choose a password",
         [&] { detail.setItemId(id(github)); },
         {"convertMessage", "deleteMessage", "headerTitle", "itemId"}},
        {"load it",
         [&] { detail.load(); },
         {"commandOptions", "convertEnabled", "createdText", "deleteDisabled", "editDisabled", "fields", "hasItem",
          "isCliEnabled", "isLoading", "modifiedText", "notes", "showsConvert"}},
        {"load it again", [&] { detail.load(); }, {}},
        {"the same item again", [&] { detail.setItemId(id(github)); }, {}},
        {"reveal the password", [&] { detail.toggleReveal("password"); }, {"fields"}},
        {"lock", [&] { list.setLocked(true); }, {"fields", "locked"}},
        {"reveal while locked", [&] { detail.toggleReveal("password"); }, {}},
        {"unlock", [&] { list.setLocked(false); }, {"locked"}},
        {"hide with nothing revealed", [&] { detail.resetReveals(); }, {}},
        {"raw view of a password", [&] { detail.toggleRawData(); }, {"dataMode"}},
        // Another item starts afresh: in its loading state, nothing revealed, the hint view.
        {"choose a password whose secret is gone",
         [&] { detail.setItemId(id(stale)); },
         {"commandOptions", "convertEnabled", "convertMessage", "createdText", "dataMode", "deleteDisabled",
          "deleteMessage", "editDisabled", "fields", "hasItem", "headerTitle", "isCliEnabled", "isLoading", "itemId",
          "modifiedText", "notes", "showsConvert"}},
        {"load it",
         [&] {
             secrets->deletePassword(stale);
             detail.load();
         },
         {"canDeleteStaleMetadata", "deleteDisabled", "error", "isLoading", "showsConvert"}},
        {"choose a certificate",
         [&] { detail.setItemId(id(certificate.id)); },
         {"canDeleteStaleMetadata", "certificateInfo", "convertMessage", "createdText", "deleteDisabled",
          "deleteMessage", "deleteTitle", "error", "expiryState", "expiryText", "headerSymbol", "headerTitle",
          "isLoading", "itemId", "kind", "modifiedText", "navigationTitle", "showsConvert"}},
        {"load it",
         [&] { detail.load(); },
         {"commandOptions", "convertEnabled", "deleteDisabled", "editDisabled", "hasItem", "isCliEnabled",
          "isLoading"}},
        {"raw view", [&] { detail.toggleRawData(); }, {"dataMode", "rawLines"}},
        // Data that does not decode shows no decoded rows either way.
        {"decoded view", [&] { detail.toggleDecodedData(); }, {"dataMode", "rawLines"}},
        {"back to the hint", [&] { detail.toggleDecodedData(); }, {"dataMode"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(notifiedProperties(&detail, s.step), s.told);
    }
}

} // namespace
