#include "AuthenticatorData/ImportExportService.h"

#include "core/CoreLogger.h"
#include "core/JsonDecoding.h"
#include "platform/CanonicalJson.h"
#include "platform/Crypto.h"

#include <QJsonValue>

#include <cmath>
#include <utility>

namespace kestrow {

namespace {

QByteArray jsonString(const QString& text) { return canonicalJson::write(QJsonValue(text)); }

// The creation time in UTC with milliseconds: "2026-03-01T09:30:00.000Z".
QByteArray addedText(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toLatin1();
}

// The period in whole seconds, truncated towards zero as an integer conversion does; a value no
// integer holds cannot be written.
QByteArray periodText(double period)
{
    constexpr double kBound = 9007199254740992.0; // 2^53: every whole number below it is exact
    if (!std::isfinite(period) || std::fabs(period) >= kBound)
        throw ImportExportError::invalidJSON();
    return QByteArray::number(static_cast<std::int64_t>(period));
}

// The export's text, which holds secrets: it grows by moving into a larger buffer and wiping the
// one it leaves, so no copy of a secret stays behind in freed memory.
class SecretText {
public:
    SecretText() { m_bytes.reserve(4096); }
    ~SecretText() { crypto::secureWipe(m_bytes); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    SecretText& operator+=(QByteArrayView piece)
    {
        if (m_bytes.size() + piece.size() > m_bytes.capacity()) {
            QByteArray larger;
            larger.reserve(2 * (m_bytes.size() + piece.size()));
            larger.append(m_bytes);
            crypto::secureWipe(m_bytes);
            m_bytes = std::move(larger);
        }
        m_bytes.append(piece);
        return *this;
    }

    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }

private:
    QByteArray m_bytes;
};

// One member per line at the given indentation, in the order given (already sorted by key).
class ObjectWriter {
public:
    ObjectWriter(SecretText& out, QByteArrayView indent) : m_out(out), m_indent(indent) {}

    void member(QByteArrayView key, QByteArrayView value)
    {
        m_out += m_first ? "\n" : ",\n";
        m_first = false;
        m_out += m_indent;
        m_out += "\"";
        m_out += key;
        m_out += "\" : ";
        m_out += value;
    }

    // A string member whose text is already JSON-safe (ids, dates, Base64, fixed words).
    void plainString(QByteArrayView key, QByteArrayView text)
    {
        member(key, "\"");
        m_out += text;
        m_out += "\"";
    }

private:
    SecretText& m_out;
    QByteArrayView m_indent;
    bool m_first = true;
};

void writeAccount(SecretText& out, const AccountMetadata& account, const QByteArray& secret)
{
    constexpr QByteArrayView kIndent = "      ";
    out += "    {";
    ObjectWriter members(out, kIndent);
    members.member("account", jsonString(account.label));
    members.plainString("added", addedText(account.createdAt));
    members.plainString("algorithm", rawValue(account.algorithm).toLatin1());
    if (account.type == OTPType::hotp)
        members.member("counter", QByteArray::number(account.counter));
    members.member("digits", QByteArray::number(account.digits));
    if (account.isFavorite)
        members.member("favorite", "true");
    if (account.folderPath)
        members.member("folderPath", jsonString(*account.folderPath));
    if (account.hosts && !account.hosts->isEmpty()) {
        QByteArray hosts = "[";
        for (qsizetype i = 0; i < account.hosts->size(); ++i)
            hosts += (i == 0 ? "\n" : ",\n") + kIndent.toByteArray() + "  " + jsonString(account.hosts->at(i));
        hosts += '\n' + kIndent.toByteArray() + ']';
        members.member("hosts", hosts);
    }
    if (account.icon)
        members.member("icon", jsonString(*account.icon));
    if (account.isExcludedFromWatch)
        members.member("isExcludedFromWatch", "true");
    members.member("issuer", jsonString(account.issuer));
    members.member("period", periodText(account.period));
    members.plainString("primary", json::uuidText(account.id).toLatin1());
    QByteArray encoded = secret.toBase64();
    members.plainString("secret", encoded);
    crypto::secureWipe(encoded);
    members.plainString("type", account.type == OTPType::hotp ? "hotp" : "totp");
    out += "\n    }";
}

} // namespace

ImportExportError ImportExportError::invalidJSON()
{
    return ImportExportError(ImportExportErrorCode::invalidJSON, QStringLiteral("Invalid JSON format"));
}

QByteArray ImportExportService::exportAccounts(const QList<AccountMetadata>& accounts, AccountKeychainStoring& secrets,
                                               CoreLogger* logger)
{
    CoreLogger& log = logger ? *logger : CoreLogger::shared();
    SecretText out;
    out += "{\n  \"items\" : [";
    bool any = false;
    for (const AccountMetadata& account : accounts) {
        const QString key = json::uuidText(account.id);
        QByteArray secret;
        try {
            secret = secrets.load(key);
        } catch (const Error& error) {
            log.error(QStringLiteral("Failed to export account ") + key + QStringLiteral(": ") + error.message());
            continue;
        }
        out += any ? ",\n" : "\n";
        any = true;
        try {
            writeAccount(out, account, secret);
        } catch (...) {
            crypto::secureWipe(secret);
            throw;
        }
        crypto::secureWipe(secret);
    }
    out += any ? "\n  ]\n}" : "]\n}";
    return out.take();
}

} // namespace kestrow
