// The SSH key form against keys made by ssh-keygen: the fingerprint it shows is the one
// `ssh-keygen -l` prints, the key type is read from the public key, a private key of another
// pair is refused, and a stored key that is not UTF-8 survives an edit that leaves it alone.
#include "VaultItemFormFixture.h"

#include "AuthenticatorUI/vault/SSHKeyItemForm.h"
#include "AuthenticatorUI/vault/VaultSSHKeyMaterial.h"

#include "testing/NotifySignals.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Both key texts are the whole files, final line break included, so they can be compared byte for
// byte with what the vault stores.
struct KeyPair {
    QString publicKey;
    QString privateKey;
    QString keygenFingerprint; // the second word of `ssh-keygen -l -f`
};

// Runs ssh-keygen to its end and returns its standard output. Failures are recorded with EXPECT
// because gtest's ASSERT macros need a function returning void; the caller therefore goes on with
// whatever text came back.
QString run(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ssh-keygen"), arguments);
    // False both when the program cannot be started and when it takes longer than 60 seconds.
    EXPECT_TRUE(process.waitForFinished(60'000)) << "ssh-keygen is installed by scripts/install-deps";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString readText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// Writes the pair to `name` and `name.pub` in the directory, then reads both back. Each name may
// be used once per directory: ssh-keygen asks before overwriting a file, and nobody answers here.
KeyPair generate(const QTemporaryDir& dir, const QString& name, const QStringList& options,
                 const QString& passphrase = QString())
{
    const QString path = dir.filePath(name);
    // An empty passphrase is still passed with -N, since ssh-keygen would otherwise prompt for
    // one.
    run(QStringList{"-q", "-N", passphrase, "-C", name + "@kestrow", "-f", path} + options);
    // A listing reads like `256 SHA256:... name@kestrow (ED25519)`, so word 1 is the fingerprint.
    // If the listing failed, value(1) gives an empty string instead of going out of bounds.
    const QStringList listed = run({"-l", "-f", path + ".pub"}).split(u' ');
    return {readText(path + ".pub"), readText(path), listed.value(1)};
}

class SSHKeyItemFormTest : public VaultItemFormFixture {
protected:
    // gtest builds a new fixture for each test, so names such as "first" can come back in another
    // test without meeting an old file.
    QTemporaryDir dir;

    // Fills in the fields but does not save, so a test can look at the form first. The fingerprint
    // in the pair is not used here.
    SSHKeyItemForm& fill(AddToVaultViewModel& sheet, const KeyPair& pair)
    {
        auto& form = static_cast<SSHKeyItemForm&>(*sheet.form(VaultItemType::sshKey));
        set(form, {{"name", "deploy"},
                   {"comment", "deploy key"},
                   {"publicKey", pair.publicKey},
                   {"privateKey", pair.privateKey}});
        return form;
    }
};

// Each case compares the form with ssh-keygen before saving, then reads the item back from the
// vault. The passphrase of the encrypted key is never given to the form: the public key alone must
// be enough for the fingerprint and type.
TEST_F(SSHKeyItemFormTest, FingerprintAndTypeComeFromThePublicKeyAsSshKeygenReadsIt)
{
    struct Case {
        const char* name;
        QStringList options;
        QString passphrase;
        SSHKeyType type;
        const char* typeText;
    };
    const Case cases[] = {
        {"ed25519", {"-t", "ed25519"}, "", SSHKeyType::ed25519, "Ed25519"},
        {"ed25519-encrypted", {"-t", "ed25519"}, "pass phrase", SSHKeyType::ed25519, "Ed25519"},
        {"rsa2048", {"-t", "rsa", "-b", "2048"}, "", SSHKeyType::rsa2048, "RSA 2048"},
        {"rsa3072-pem", {"-t", "rsa", "-b", "3072", "-m", "PEM"}, "", SSHKeyType::rsa3072, "RSA 3072"},
        // The stored key types name no ECDSA: such a key is stored as Ed25519, as older readers
        // expect, while the form names its curve.
        {"ecdsa", {"-t", "ecdsa", "-b", "256"}, "", SSHKeyType::ed25519, "ECDSA P-256"},
        {"ecdsa-pkcs8", {"-t", "ecdsa", "-b", "384", "-m", "PKCS8"}, "", SSHKeyType::ed25519, "ECDSA P-384"},
        {"ecdsa521", {"-t", "ecdsa", "-b", "521"}, "", SSHKeyType::ed25519, "ECDSA P-521"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyPair pair = generate(dir, c.name, c.options, c.passphrase);
        // Guards the comparisons below: an empty fingerprint from a failed run would say nothing
        // about the form. A failed ASSERT ends the whole test, not just this case.
        ASSERT_TRUE(pair.keygenFingerprint.startsWith("SHA256:"));
        auto sheet = addSheet(VaultItemType::sshKey);
        SSHKeyItemForm& form = fill(*sheet, pair);
        EXPECT_EQ(form.fingerprint(), pair.keygenFingerprint);
        EXPECT_EQ(form.keyTypeText(), c.typeText);
        ASSERT_TRUE(save(form)) << form.errorMessage().toStdString();

        auto vault = stored();
        const SSHKeyMetadata* record = nullptr;
        // Keys saved by earlier cases are still in the vault, so the record is found by its
        // fingerprint and not by its position.
        for (const SSHKeyMetadata& each : vault->sshKeys())
            if (each.fingerprint == pair.keygenFingerprint)
                record = &each;
        ASSERT_NE(record, nullptr);
        SSHKeyItem item = vault->loadSSHKey(*record);
        EXPECT_EQ(item.keyType, c.type);
        // The form was given neither a policy nor hosts, so these two are what a new key gets by
        // default.
        EXPECT_EQ(item.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
        EXPECT_TRUE(item.boundHosts.isEmpty());
        EXPECT_EQ(item.publicKey, pair.publicKey.toUtf8()) << "the final line break survives";
        EXPECT_EQ(item.privateKey, pair.privateKey.toUtf8());
        EXPECT_EQ(item.comment, "deploy key");
    }
}

// Five of the seven cases are refused with a message at the field at fault; the last two are saved
// because their private keys cannot be compared with the public one.
TEST_F(SSHKeyItemFormTest, APrivateKeyOfAnotherPairOrAPublicKeyThatIsNoneIsRefused)
{
    const KeyPair first = generate(dir, "first", {"-t", "ed25519"});
    const KeyPair second = generate(dir, "second", {"-t", "ed25519"});
    const KeyPair rsaPem = generate(dir, "rsa-pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"});
    const KeyPair encrypted = generate(dir, "encrypted-pem", {"-t", "ecdsa", "-m", "PEM"}, "secret words");
    struct Case {
        const char* name;
        QString publicKey;
        QString privateKey;
        QString message; // empty: saved
        const char* field = "";
    };
    const Case cases[] = {
        {"another openssh key", first.publicKey, second.privateKey, SSHKeyItemForm::mismatchMessage(), "privateKey"},
        {"another pem key", first.publicKey, rsaPem.privateKey, SSHKeyItemForm::mismatchMessage(), "privateKey"},
        {"a public key that is no key", "deploy", first.privateKey, SSHKeyItemForm::publicKeyMessage(), "publicKey"},
        {"a type that is not the blob's", "ssh-rsa " + first.publicKey.split(' ').value(1), first.privateKey,
         SSHKeyItemForm::publicKeyMessage(), "publicKey"},
        {"broken base64", "ssh-ed25519 AAAA!!!!", first.privateKey, SSHKeyItemForm::publicKeyMessage(), "publicKey"},
        // A PEM key locked by its passphrase tells nothing without it: taken as given.
        {"an encrypted pem key", encrypted.publicKey, encrypted.privateKey, ""},
        {"a private key in no known format", first.publicKey, "just words", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = addSheet(VaultItemType::sshKey);
        // The fingerprint stays empty because fill() does not read it.
        SSHKeyItemForm& form = fill(*sheet, {c.publicKey, c.privateKey, {}});
        EXPECT_EQ(save(form), c.message.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(form.fieldError(c.field), c.message);
        }
        // Holds for refused cases too: their message belongs to a field, and the form's general
        // error stays hidden.
        EXPECT_FALSE(form.showError()) << form.errorMessage().toStdString();
    }
    // Only the two cases without a message reached the vault; a refused save leaves no record
    // behind.
    EXPECT_EQ(stored()->sshKeys().size(), 2);
}

TEST_F(SSHKeyItemFormTest, AStoredKeyThatIsNotUTF8IsWrittenBackByteForByteWhileLeftAlone)
{
    const KeyPair pair = generate(dir, "legacy", {"-t", "ed25519"});
    // The bytes FF and FE never occur in valid UTF-8, so the key cannot pass through a text field
    // and back unchanged. The length 7 covers the six bytes written out and the literal's closing
    // NUL.
    SSHKeyItem key = makeSSHKey("legacy", pair.privateKey.toUtf8() + QByteArray("\n# \xff\xfe\n", 7));
    key.publicKey = pair.publicKey.toUtf8();
    key.isScraped = true;
    key.scrapeMachineName = "laptop";
    key.scrapeMachineId = "m-7";
    repository->addSSHKey(key);

    auto form = editor(key.id);
    ASSERT_NE(form, nullptr);
    // The field shows replacement characters for the bad bytes. Encoding that text again would
    // store EF BF BD in their place, which the comparison after the save would catch.
    EXPECT_TRUE(form->property("privateKey").toString().contains(QChar(0xFFFD)));
    form->setProperty("comment", "renamed");
    // Moves the clock between loading and saving, which accounts for the 60 seconds added to
    // modifiedAt below.
    advance(60);
    ASSERT_TRUE(save(*form)) << form->errorMessage().toStdString();
    auto vault = stored();
    SSHKeyItem saved = vault->loadSSHKey(vault->sshKeys().first());
    SSHKeyItem expected = key;
    expected.comment = "renamed";
    // The save takes the fingerprint and type from the public key, so the expected item carries
    // ssh-keygen's values.
    expected.fingerprint = pair.keygenFingerprint;
    expected.keyType = SSHKeyType::ed25519;
    expected.modifiedAt = key.modifiedAt.addSecs(60);
    EXPECT_EQ(saved, expected) << "bytes, policy, hosts and provenance as stored";

    // Once the private key's text is changed, the stored bytes no longer stand for it, and the
    // save is refused.
    auto again = editor(key.id);
    again->setProperty("privateKey", again->property("privateKey").toString() + "edited");
    EXPECT_FALSE(save(*again));
    EXPECT_EQ(again->fieldError("privateKey"), "Invalid SSH key data") << "an edit sheet shows it at once";
}

TEST_F(SSHKeyItemFormTest, EachChangeTellsTheKeyFieldsItMoved)
{
    const KeyPair first = generate(dir, "first", {"-t", "ed25519"});
    const KeyPair second = generate(dir, "second", {"-t", "ed25519"});
    const KeyPair rsa = generate(dir, "rsa", {"-t", "rsa", "-b", "2048"});
    auto sheet = addSheet(VaultItemType::sshKey);
    auto& form = static_cast<SSHKeyItemForm&>(*sheet->form(VaultItemType::sshKey));
    set(form, {{"name", "deploy"}, {"comment", "deploy key"}});
    // The steps build on each other, so their order matters. canSave is told when the matching
    // private key completes the pair and again when the RSA public key breaks it; closing then
    // tells only privateKey, as saving was already off. The expected names are in alphabetical
    // order.
    const struct {
        const char* what;
        std::function<void()> change;
        QStringList told;
    } steps[] = {
        {"a public key",
         [&] { form.setProperty("publicKey", first.publicKey); },
         {"fingerprint", "fingerprintText", "keyTypeText", "publicKey"}},
        {"the private key of another pair", [&] { form.setProperty("privateKey", second.privateKey); }, {"privateKey"}},
        {"its own private key", [&] { form.setProperty("privateKey", first.privateKey); }, {"canSave", "privateKey"}},
        {"the same key again", [&] { form.setProperty("privateKey", first.privateKey); }, {}},
        {"another type of public key",
         [&] { form.setProperty("publicKey", rsa.publicKey); },
         {"canSave", "fingerprint", "fingerprintText", "keyTypeText", "publicKey"}},
        {"closed", [&] { form.close(); }, {"privateKey"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(notifiedProperties(&form, step.change, &VaultItemForm::staticMetaObject), step.told);
    }
}

} // namespace
