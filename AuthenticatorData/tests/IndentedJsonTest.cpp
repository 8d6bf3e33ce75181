// The export files' direct JSON writer against Qt's own indented output, narrowed from four
// spaces a level to two: every value type, empty and nested containers, and the strings whose
// escaping is easy to get wrong (control characters, quotes, non-ASCII text, surrogate pairs and
// lone surrogates).
#include "AuthenticatorData/internal/IndentedJson.h"

#include "core/APIKeyItem.h"
#include "core/CertificateItem.h"
#include "core/PasswordItem.h"
#include "core/SSHKeyItem.h"
#include "core/SecureNoteItem.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// Qt's indented text of `object` at two spaces a level, without the final line break.
QByteArray qtAtTwoSpaces(const QJsonObject& object)
{
    QByteArray out;
    for (const QByteArray& line : QJsonDocument(object).toJson(QJsonDocument::Indented).split('\n')) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line[spaces] == ' ')
            ++spaces;
        out += QByteArray(spaces / 2, ' ') + line.mid(spaces) + '\n';
    }
    while (out.endsWith('\n'))
        out.chop(1);
    return out;
}

TEST(IndentedJsonTest, WritesWhatQtWritesAtTwoSpacesALevel)
{
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x") + QString(QChar(0xdc00));
    const struct {
        const char* name;
        QJsonObject object;
    } rows[] = {
        {"empty object", {}},
        {"every scalar",
         {{"true", true},
          {"false", false},
          {"null", QJsonValue::Null},
          {"int", 42},
          {"negative", -7},
          {"large", qint64(9007199254740993LL)},
          {"fraction", 0.1},
          {"huge", 1e300},
          {"whole double", 3.0}}},
        {"strings",
         {{"plain", "AP8Q+/=="},
          {"escapes", QStringLiteral("\"quoted\" back\\slash / tab\t nl\n cr\r bs\b ff\f")},
          {"controls", QString::fromUtf16(u"\u0001\u001f\u007f")},
          {"non-ASCII", QStringLiteral("caf\u00e9 \u20ac \u4e2d")},
          {"surrogate pair", QString::fromUtf16(u"\U0001F511 key")},
          {"lone surrogates", lone},
          {"empty", ""},
          {QStringLiteral("k\u00e9y \"quoted\""), "a key that needs escapes"}}},
        {"containers",
         {{"empty array", QJsonArray{}},
          {"empty object", QJsonObject{}},
          {"items", QJsonArray{QJsonObject{{"id", "A"}, {"tags", QJsonArray{"prod", "dev"}}}, QJsonObject{},
                               QJsonArray{QJsonArray{}, 1, "two"}}},
          {"nested", QJsonObject{{"deeper", QJsonObject{{"deepest", QJsonArray{QJsonObject{{"x", 1}}}}}}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(indentedjson::document(row.object), qtAtTwoSpaces(row.object));
    }
}

TEST(IndentedJsonTest, AnObjectInsideALineIndentsItsMembersBelowThatLevel)
{
    QByteArray out = "[\n    ";
    indentedjson::Writer(out).object({{"b", QJsonArray{}}, {"a", "x"}}, 2);
    EXPECT_EQ(out, QByteArray("[\n    {\n      \"a\": \"x\",\n      \"b\": [\n      ]\n    }"));
}

// A record's members written straight to the text give the bytes its QJsonObject gives, for every
// kind with every optional present (texts that need escapes, non-ASCII and astral characters,
// empty texts and lists) and with every optional absent; at the top level and nested as the
// export files nest them.
template <typename Item>
void expectDirectTextIsQtText(const Item& item)
{
    const QJsonObject object = item.toJson();
    for (const int level : {0, 2}) {
        SCOPED_TRACE(level);
        QByteArray direct("prefix ");
        indentedjson::ObjectWriter writer(direct, level);
        item.writeJson(writer);
        writer.finish();
        QByteArray viaQt("prefix ");
        indentedjson::Writer(viaQt).object(object, level);
        EXPECT_EQ(direct, viaQt);
        if (level == 0) {
            EXPECT_EQ(direct.mid(7), qtAtTwoSpaces(object));
        }
    }
}

TEST(IndentedJsonTest, RecordsWrittenMemberByMemberMatchTheirQtObjects)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'700'000'061, Qt::UTC).addMSecs(250);
    const QDateTime later = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QString tricky = QStringLiteral("\"q\" \\ /\t\n\u0001 caf\u00e9 \u4e2d ") +
                           QString::fromUtf16(u"\U0001F511") + QString(QChar(0xd800));
    const QByteArray secret("\x00\xff\x10 secret bytes", 17);

    PasswordItem password;
    password.id = id;
    password.name = tricky;
    password.username = QString();
    password.password = secret;
    password.website = QStringLiteral("https://example.test/\u00e9");
    password.notes = QString();
    password.folderPath = QStringLiteral("Team/\u00c5sa");
    password.createdAt = created;
    password.modifiedAt = modified;
    password.isFavorite = true;
    password.isCliEnabled = false;
    password.isScraped = true;
    password.scrapeMachineName = tricky;
    password.scrapeMachineId = QStringLiteral("machine-1");
    password.expiresAt = later;
    password.autoDestroyOnExpiry = true;
    password.environments = {QStringLiteral("prod"), QStringLiteral("d\u00e9v")};

    APIKeyItem apiKey;
    apiKey.id = id;
    apiKey.name = tricky;
    apiKey.key = secret;
    apiKey.website = tricky;
    apiKey.notes = QStringLiteral("line one\nline two");
    apiKey.folderPath = QStringLiteral("API");
    apiKey.createdAt = created;
    apiKey.modifiedAt = modified;
    apiKey.scrapeMachineName = QString();
    apiKey.scrapeMachineId = QString();
    apiKey.expiresAt = later;
    apiKey.environments = {QStringLiteral("staging")};

    CertificateItem certificate;
    certificate.id = id;
    certificate.name = tricky;
    certificate.certificateData = secret;
    certificate.privateKeyData = QByteArray("-----BEGIN PRIVATE KEY-----\n");
    certificate.expirationDate = later;
    certificate.issuer = QStringLiteral("CN=\u00c9metteur");
    certificate.subject = tricky;
    certificate.notes = QStringLiteral("n");
    certificate.folderPath = QStringLiteral("Certs");
    certificate.createdAt = created;
    certificate.modifiedAt = modified;
    certificate.isScraped = true;
    certificate.scrapeMachineName = QStringLiteral("host");
    certificate.scrapeMachineId = QStringLiteral("id");
    certificate.environments = {QStringLiteral("prod")};

    SecureNoteItem note;
    note.id = id;
    note.title = tricky;
    note.content = QByteArray();
    note.folderPath = tricky;
    note.createdAt = created;
    note.modifiedAt = modified;
    note.isFavorite = true;
    note.scrapeMachineName = QStringLiteral("host");
    note.scrapeMachineId = QStringLiteral("id");
    note.environments = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};

    SSHKeyItem sshKey;
    sshKey.id = id;
    sshKey.name = tricky;
    sshKey.publicKey = QByteArray("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI comment");
    sshKey.privateKey = secret;
    sshKey.comment = tricky;
    sshKey.fingerprint = QStringLiteral("SHA256:abc+/=");
    sshKey.keyType = SSHKeyType::rsa4096;
    sshKey.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
    sshKey.boundHosts = {QStringLiteral("*.example.test"), tricky};
    sshKey.folderPath = QStringLiteral("Keys");
    sshKey.createdAt = created;
    sshKey.modifiedAt = modified;
    sshKey.isCliEnabled = false;
    sshKey.scrapeMachineName = QStringLiteral("host");
    sshKey.scrapeMachineId = QStringLiteral("id");
    sshKey.environments = {QStringLiteral("prod")};

    {
        SCOPED_TRACE("every optional present");
        expectDirectTextIsQtText(password);
        expectDirectTextIsQtText(apiKey);
        expectDirectTextIsQtText(certificate);
        expectDirectTextIsQtText(note);
        expectDirectTextIsQtText(sshKey);
    }

    // Every optional absent, every list empty, an invalid date (written as an empty text).
    PasswordItem barePassword;
    barePassword.id = id;
    barePassword.createdAt = created;
    APIKeyItem bareAPIKey;
    bareAPIKey.modifiedAt = modified;
    CertificateItem bareCertificate;
    bareCertificate.id = id;
    SecureNoteItem bareNote;
    bareNote.createdAt = created;
    SSHKeyItem bareSSHKey;
    bareSSHKey.id = id;
    {
        SCOPED_TRACE("every optional absent");
        expectDirectTextIsQtText(barePassword);
        expectDirectTextIsQtText(bareAPIKey);
        expectDirectTextIsQtText(bareCertificate);
        expectDirectTextIsQtText(bareNote);
        expectDirectTextIsQtText(bareSSHKey);
    }
}

} // namespace
} // namespace kestrow::testing
