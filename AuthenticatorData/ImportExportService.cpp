/*
 * Writes accounts with their secrets as JSON text and reads such text back into a repository.
 * Export loads secrets by account id and appends them to a self-wiping buffer. Import works in two
 * stages: decodeContainer checks the shape of the whole file, where one wrong type rejects
 * everything, then toAccount checks values item by item, where a bad one becomes a listed failure.
 * Items are sorted into overwrites and adds before the first account is saved. The file variants
 * wrap these functions, turn file errors into ImportExportError and wipe the text they held.
 */
#include "AuthenticatorData/ImportExportService.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ExportEncryptor.h"

#include "core/CoreLogger.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/JsonExactUnsigned.h"
#include "platform/CanonicalJson.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <cmath>
#include <utility>

namespace kestrow {

namespace {

// Gives the value with its surrounding quotes and escapes, ready for ObjectWriter::member, which
// writes values as they come. User text such as labels must pass through here and not through
// plainString.
QByteArray jsonString(const QString& text)
{
    return canonicalJson::write(QJsonValue(text));
}

// The creation time in UTC with milliseconds: "2026-03-01T09:30:00.000Z".
QByteArray addedText(const QDateTime& date)
{
    // The Z is a literal in the format, so the conversion to UTC has to come first: 11:30 at
    // +02:00 becomes 09:30:00.000Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toLatin1();
}

// The period in whole seconds, truncated towards zero as an integer conversion does; a value no
// integer holds cannot be written.
QByteArray periodText(double period)
{
    constexpr double kBound = 9007199254740992.0; // 2^53: every whole number below it is exact
    // The check comes before the cast because converting NaN, an infinity or an out-of-range
    // double to an integer is undefined. 30.9 passes and is written as 30.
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
        // Growth is done by hand because QByteArray would reallocate on its own and free the old
        // block unwiped. With 4000 bytes held and a capacity of 4096, a piece of 200 needs 4200,
        // so a buffer of 8400 is reserved and the old one wiped.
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

    // Hands the buffer over without copying it and leaves an empty one for the destructor. From
    // here on the caller has to wipe the bytes.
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
        // The separator goes before a member, not after it, so the last one needs no special case
        // and optional members can be left out freely.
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
        // The opening quote goes in as the member's value; the text and closing quote follow
        // directly, so no quoted temporary is built that would need wiping.
        member(key, "\"");
        m_out += text;
        m_out += "\"";
    }

private:
    SecretText& m_out;
    QByteArrayView m_indent;
    bool m_first = true;
};

// Members must be added in sorted key order, since the writer does not sort. False flags, absent
// texts and the counter of a non-HOTP account are left out; decodeItem reads them back as false,
// absent and 0.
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
    // An empty list is left out like a missing one, so it reads back as no list at all.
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
    // The Base64 text is as sensitive as the secret, so this temporary is wiped once it is in the
    // buffer.
    QByteArray encoded = secret.toBase64();
    members.plainString("secret", encoded);
    crypto::secureWipe(encoded);
    members.plainString("type", account.type == OTPType::hotp ? "hotp" : "totp");
    out += "\n    }";
}

// One item of an account export as the file holds it, its types already checked.
struct ExportableAccount {
    QString primary;
    std::optional<QString> icon;
    QString account;
    QString issuer;
    std::optional<QString> folderPath;
    QString secret;
    // Period and digits stay doubles so that toAccount can refuse 6.5 instead of receiving it
    // already truncated.
    double period = 0;
    QString added;
    bool isExcludedFromWatch = false;
    std::optional<QStringList> hosts;
    bool favorite = false;
    std::optional<QString> algorithm;
    std::optional<double> digits;
    std::optional<QString> type;
    std::uint64_t counter = 0;

    // A QString's size counts 16-bit units, so 32 Base64 characters are 64 bytes to wipe.
    ~ExportableAccount() { crypto::secureWipe(secret.data(), std::size_t(secret.size()) * sizeof(QChar)); }
};

[[noreturn]] void badFile()
{
    throw ImportExportError::invalidJSON();
}

QString requiredText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        badFile();
    return value.toString();
}

// Absent and null differ: a missing key gives nothing, but an explicit JSON null is not a string
// and rejects the file. The flag and number readers follow the same rule.
std::optional<QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        badFile();
    return value.toString();
}

bool optionalFlag(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return false;
    if (!value.isBool())
        badFile();
    return value.toBool();
}

std::optional<double> optionalNumber(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isDouble())
        badFile();
    return value.toDouble();
}

// Covers the full unsigned 64-bit range, which the JSON parser's signed integers and doubles
// cannot carry exactly. A string that is not a marker rejects the file, as does a negative or
// fractional number.
std::uint64_t optionalCounter(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("counter"));
    if (value.isUndefined())
        return 0;
    if (value.isString()) {
        // An integer above 2^63 - 1, carried exactly by markLargeCounters.
        if (const auto exact = json::exactUnsignedFromMarker(value.toString()))
            return *exact;
        badFile();
    }
    if (!value.isDouble())
        badFile();
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 whole = variant.toLongLong();
        if (whole < 0)
            badFile();
        return std::uint64_t(whole);
    }
    // The negated comparison also refuses NaN. 18446744073709551616 is 2^64, the first value that
    // no longer fits, and must be refused before the cast.
    const double number = value.toDouble();
    if (!(number >= 0) || number != std::trunc(number) || number >= 18446744073709551616.0)
        badFile();
    return std::uint64_t(number);
}

// Checks types only, and the first wrong one throws for the whole file. Primary, account, issuer,
// secret, period and added are required; whether their contents make sense is left to toAccount.
ExportableAccount decodeItem(const QJsonValue& element)
{
    if (!element.isObject())
        badFile();
    const QJsonObject object = element.toObject();
    ExportableAccount item;
    item.primary = requiredText(object, "primary");
    item.icon = optionalText(object, "icon");
    item.account = requiredText(object, "account");
    item.issuer = requiredText(object, "issuer");
    item.folderPath = optionalText(object, "folderPath");
    item.secret = requiredText(object, "secret");
    const auto period = optionalNumber(object, "period");
    if (!period)
        badFile();
    item.period = *period;
    item.added = requiredText(object, "added");
    item.isExcludedFromWatch = optionalFlag(object, "isExcludedFromWatch");
    const QJsonValue hosts = object.value(QStringLiteral("hosts"));
    if (!hosts.isUndefined()) {
        if (!hosts.isArray())
            badFile();
        QStringList list;
        for (const QJsonValue& host : hosts.toArray()) {
            if (!host.isString())
                badFile();
            list.append(host.toString());
        }
        item.hosts = list;
    }
    item.favorite = optionalFlag(object, "favorite");
    item.algorithm = optionalText(object, "algorithm");
    item.digits = optionalNumber(object, "digits");
    item.type = optionalText(object, "type");
    item.counter = optionalCounter(object);
    return item;
}

// The whole file's items; throws invalidJSON for anything but {"items": [...]} with every item
// of the right shape. The decoder's complaint is logged by its offset only: its text can quote
// the file, and the file holds secrets.
QList<ExportableAccount> decodeContainer(const QByteArray& data, CoreLogger& log)
{
    QJsonParseError error{};
    // Large counters are marked before parsing, since the parser would otherwise round them to
    // doubles.
    const QJsonDocument document = QJsonDocument::fromJson(json::markLargeCounters(data), &error);
    try {
        if (error.error != QJsonParseError::NoError)
            badFile();
        if (!document.isObject())
            badFile();
        const QJsonValue items = document.object().value(QStringLiteral("items"));
        if (!items.isArray())
            badFile();
        QList<ExportableAccount> decoded;
        for (const QJsonValue& element : items.toArray())
            decoded.append(decodeItem(element));
        return decoded;
    } catch (const ImportExportError&) {
        log.error(error.error != QJsonParseError::NoError
                      ? QStringLiteral("Failed to decode JSON: not JSON at offset %1").arg(error.offset)
                      : QStringLiteral("Failed to decode JSON: not an account export"));
        throw;
    }
}

// Lower-casing makes the match case-insensitive. Missing or unknown text gives SHA-1 and does not
// fail the item.
OTPAlgorithm algorithmOf(const std::optional<QString>& text)
{
    if (text) {
        if (const auto algorithm = otpAlgorithmFromRawValue(text->toLower()))
            return *algorithm;
    }
    return OTPAlgorithm::sha1;
}

OTPType typeOf(const std::optional<QString>& text)
{
    if (text && text->compare(QStringLiteral("hotp"), Qt::CaseInsensitive) == 0)
        return OTPType::hotp;
    return OTPType::totp;
}

QDateTime addedDate(const QString& text, const QDateTime& now)
{
    // Text without a trailing Z is not taken from Qt here, because Qt reads an ISO date without an
    // offset as local time; decodeDate gets it instead. Text neither can read falls back to the
    // import time, so a bad date does not fail the item.
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    const bool utcForm = text.endsWith(QLatin1Char('Z'));
    if (date.isValid() && utcForm)
        return date.toUTC();
    if (const auto whole = json::decodeDate(text))
        return *whole;
    return now;
}

// The account an item describes; throws invalidUUID, then invalidSecret, invalidPeriod,
// invalidDigits, in that order.
Account toAccount(const ExportableAccount& item, const QDateTime& now, ImportAccess access)
{
    const std::optional<QUuid> id = json::parseUuid(item.primary);
    if (!id)
        throw ImportExportError::invalidUUID(item.primary);
    // From here the decoded secret is held in plain form, so each later check wipes it before
    // throwing.
    std::optional<QByteArray> secret = ExportEncryptor::decodeStrictBase64(item.secret);
    if (!secret)
        throw ImportExportError::invalidSecret();
    // A period of zero, a fraction or a negative one would give codes no other device shows.
    if (!std::isfinite(item.period) || item.period <= 0 || item.period != std::trunc(item.period) ||
        item.period > 4294967295.0) {
        // The upper limit is 2^32 - 1 seconds; 30 passes, while 0, -30 and 29.5 end here.
        crypto::secureWipe(*secret);
        throw ImportExportError::invalidPeriod();
    }
    // A missing count means 6. The range test is written so that NaN fails it too, and 6.5 falls
    // to the whole-number test.
    const double digits = item.digits.value_or(6);
    if (!(digits >= 1 && digits <= 10) || digits != std::trunc(digits)) {
        crypto::secureWipe(*secret);
        throw ImportExportError::invalidDigits();
    }
    Account account;
    account.id = *id;
    account.issuer = item.issuer;
    account.label = item.account;
    account.folderPath = item.folderPath;
    account.secret = std::move(*secret);
    account.algorithm = algorithmOf(item.algorithm);
    account.digits = std::int64_t(digits);
    account.type = typeOf(item.type);
    account.period = item.period;
    account.counter = item.counter;
    account.createdAt = addedDate(item.added, now);
    account.lastUsed = now;
    account.isFavorite = item.favorite;
    // The file has no member for this flag; it is on only when the caller passed asInFile.
    account.isCliEnabled = access == ImportAccess::asInFile;
    account.isScraped = false;
    account.icon = item.icon;
    account.hosts = item.hosts;
    account.isExcludedFromWatch = item.isExcludedFromWatch;
    return account;
}

QString accountName(const QString& issuer, const QString& label)
{
    // An empty issuer leaves no dangling separator: Acme and ann give "Acme - ann", no issuer
    // gives "ann".
    return issuer.isEmpty() ? label : issuer + QStringLiteral(" - ") + label;
}

QByteArray readImportFile(const QString& path)
{
    QByteArray bytes;
    if (const std::optional<QString> cause = ImportExportService::readExportFile(path, bytes))
        throw ImportExportError::fileReadError(*cause);
    return bytes;
}

// Wipes the account secrets of a list however the scope is left.
struct WipedAccounts {
    // Holds a reference, so the guard has to be declared after its list in order to be destroyed
    // before it.
    QList<Account>& accounts;
    ~WipedAccounts()
    {
        for (Account& account : accounts)
            crypto::secureWipe(account.secret);
    }
};

} // namespace

ImportExportError ImportExportError::invalidUUID(const QString& text)
{
    return ImportExportError(ImportExportErrorCode::invalidUUID, QStringLiteral("Invalid UUID format: ") + text);
}

ImportExportError ImportExportError::fileReadError(const QString& cause)
{
    return ImportExportError(ImportExportErrorCode::fileReadError, QStringLiteral("Failed to read file: ") + cause);
}

ImportExportError ImportExportError::fileWriteError(const QString& cause)
{
    return ImportExportError(ImportExportErrorCode::fileWriteError, QStringLiteral("Failed to write file: ") + cause);
}

ImportExportError ImportExportError::invalidSecret()
{
    return ImportExportError(ImportExportErrorCode::invalidSecret, QStringLiteral("Invalid Base64 encoded secret"));
}

ImportExportError ImportExportError::invalidJSON()
{
    return ImportExportError(ImportExportErrorCode::invalidJSON, QStringLiteral("Invalid JSON format"));
}

ImportExportError ImportExportError::invalidPeriod()
{
    return ImportExportError(ImportExportErrorCode::invalidPeriod,
                             QStringLiteral("Invalid period: a whole number of seconds above zero is needed"));
}

ImportExportError ImportExportError::invalidDigits()
{
    return ImportExportError(ImportExportErrorCode::invalidDigits,
                             QStringLiteral("Invalid digits: from 1 to 10 are allowed"));
}

// An account whose secret cannot be loaded is logged, named in omitted if that is given, and left
// out, so the result can hold fewer accounts than asked for. A period that cannot be written
// instead ends the whole export by exception. The caller must wipe the returned bytes.
QByteArray ImportExportService::exportAccounts(const QList<AccountMetadata>& accounts, AccountKeychainStoring& secrets,
                                               CoreLogger* logger, ExportOmissions* omitted)
{
    CoreLogger& log = logger ? *logger : CoreLogger::shared();
    SecretText out;
    out += "{\n  \"items\" : [";
    bool any = false;
    for (const AccountMetadata& account : accounts) {
        const QString key = json::uuidText(account.id);
        QByteArray secret;
        try {
            // Loading comes before any output for the account, so a skipped one leaves no stray
            // comma or brace.
            secret = secrets.load(key);
        } catch (const Error& error) {
            log.error(QStringLiteral("Failed to export account ") + key + QStringLiteral(": ") + error.message());
            if (omitted)
                omitted->names.append(accountName(account.issuer, account.label));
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
    // With nothing written the brackets close on the same line, giving "items" : [].
    out += any ? "\n  ]\n}" : "]\n}";
    return out.take();
}

QByteArray ImportExportService::exportAccounts(AccountRepository& repository, ExportOmissions* omitted)
{
    return exportAccounts(repository.accounts(), repository.keychain(), &repository.logger(), omitted);
}

// The return value is the reason for failure, so nothing means success. On failure bytes keeps
// what it held.
std::optional<QString> ImportExportService::readExportFile(const QString& path, QByteArray& bytes)
{
    try {
        std::optional<QByteArray> read = files::readFileIfExists(path, kMaxImportFileSize);
        if (!read)
            return QStringLiteral("The file \u201c%1\u201d does not exist.").arg(path);
        bytes = std::move(*read);
        return std::nullopt;
    } catch (const FileError& error) {
        return error.message();
    }
}

AccountImportResult ImportExportService::importAccounts(const QByteArray& data, AccountRepository& repository,
                                                        AccountImportConflictPolicy policy, ImportAccess access)
{
    CoreLogger& log = repository.logger();
    // State is loaded before the ids are collected, so the conflict check below works on what
    // loadState brought in.
    repository.loadState();
    const QList<ExportableAccount> items = decodeContainer(data, log);
    QSet<QUuid> stored;
    for (const AccountMetadata& account : repository.accounts())
        stored.insert(account.id);

    const QDateTime now = repository.currentTime();
    AccountImportResult result;
    QList<Account> toOverwrite;
    QList<Account> toAdd;
    WipedAccounts wipeOverwrites{toOverwrite};
    WipedAccounts wipeAdds{toAdd};
    // This loop only sorts items and saves none. An item that fails toAccount is recorded with its
    // zero-based position in the file and the loop goes on.
    for (qsizetype index = 0; index < items.size(); ++index) {
        const ExportableAccount& item = items[index];
        Account account;
        try {
            account = toAccount(item, now, access);
        } catch (const ImportExportError& error) {
            log.error(QStringLiteral("Failed to import account ") + item.issuer + QStringLiteral(" - ") + item.account +
                      QStringLiteral(": ") + error.message());
            result.failures.append({index, accountName(item.issuer, item.account), error.message()});
            continue;
        }
        // A stored id decides first, by policy. The findDuplicate check is only for new ids, and
        // its matches are skipped whatever the policy.
        if (stored.contains(account.id)) {
            if (policy == AccountImportConflictPolicy::overwriteExisting) {
                toOverwrite.append(std::move(account));
            } else {
                log.info(QStringLiteral("Skipping duplicate account ID: ") + json::uuidText(account.id));
                ++result.skipped;
                crypto::secureWipe(account.secret);
            }
            continue;
        }
        if (repository.findDuplicate(account)) {
            log.info(QStringLiteral("Skipping duplicate account: ") + account.issuer + QStringLiteral(" - ") +
                     account.label);
            ++result.skipped;
            crypto::secureWipe(account.secret);
            continue;
        }
        toAdd.append(std::move(account));
    }

    // Overwrites are saved one at a time, so an Error costs only that item and joins the failure
    // list.
    for (const Account& account : toOverwrite) {
        try {
            repository.saveAccount(account, true);
            ++result.imported;
        } catch (const Error& error) {
            log.error(QStringLiteral("Failed to overwrite account ") + json::uuidText(account.id) +
                      QStringLiteral(": ") + error.message());
            // The overwrite list does not carry file positions, so the index is found again by id.
            // An unparsable primary gives an empty optional, which equals no id.
            const auto index = std::find_if(items.cbegin(), items.cend(),
                                            [&](const ExportableAccount& item) {
                                                return json::parseUuid(item.primary) == account.id;
                                            }) -
                               items.cbegin();
            result.failures.append({index, accountName(account.issuer, account.label), error.message()});
        }
    }
    if (!toAdd.isEmpty()) {
        try {
            // The new accounts go in through one call, so an error cannot be tied to one item: it
            // is logged and rethrown, and no result is returned.
            repository.addAccounts(toAdd);
        } catch (const Error& error) {
            log.error(QStringLiteral("Failed to save batch accounts: ") + error.message());
            throw;
        }
        result.imported += toAdd.size();
    }
    // On a normal return the three counts add up to the items in the file: of five, one with 11
    // digits, one skipped as stored and three new give 1 failed, 1 skipped, 3 imported.
    log.info(QStringLiteral("Import summary:\n- Imported: %1\n- Skipped (duplicates): %2\n- Failed: %3")
                 .arg(result.imported)
                 .arg(result.skipped)
                 .arg(result.failures.size()));
    if (result.imported > 0)
        repository.postAccountsDidChange();
    return result;
}

// Saves nothing and compares ids only. totalItems also counts items whose secret, period or digits
// the import would refuse, while an unparsable id does not count as a duplicate. The accounts are
// those the repository holds now, as no state is loaded here.
AccountImportPreview ImportExportService::previewImport(const QByteArray& data, const AccountRepository& repository)
{
    const QList<ExportableAccount> items = decodeContainer(data, repository.logger());
    QSet<QUuid> stored;
    for (const AccountMetadata& account : repository.accounts())
        stored.insert(account.id);
    AccountImportPreview preview;
    preview.totalItems = items.size();
    for (const ExportableAccount& item : items) {
        const std::optional<QUuid> id = json::parseUuid(item.primary);
        if (id && stored.contains(*id))
            ++preview.duplicateIDCount;
    }
    return preview;
}

void ImportExportService::exportAccountsToFile(const QString& path, AccountRepository& repository,
                                               ExportOmissions* omitted)
{
    // The export text is wiped whether the write succeeds or raises FileError, which leaves as
    // fileWriteError with the same cause.
    QByteArray data = exportAccounts(repository, omitted);
    try {
        files::writeFileAtomically(path, data, files::kPrivateFileMode);
    } catch (const FileError& error) {
        crypto::secureWipe(data);
        throw ImportExportError::fileWriteError(error.message());
    }
    crypto::secureWipe(data);
    repository.logger().info(QStringLiteral("Exported accounts to ") + path);
}

AccountImportResult ImportExportService::importAccountsFromFile(const QString& path, AccountRepository& repository,
                                                                AccountImportConflictPolicy policy, ImportAccess access)
{
    QByteArray data = readImportFile(path);
    repository.logger().info(QStringLiteral("Importing accounts from ") + path);
    // The raw file text holds the secrets in Base64, so it is wiped on success and, before the
    // rethrow, on failure.
    try {
        AccountImportResult result = importAccounts(data, repository, policy, access);
        crypto::secureWipe(data);
        return result;
    } catch (...) {
        crypto::secureWipe(data);
        throw;
    }
}

AccountImportPreview ImportExportService::previewImportFromFile(const QString& path,
                                                                const AccountRepository& repository)
{
    // Even a preview reads the secrets into memory, so the text needs the same wiping as for an
    // import.
    QByteArray data = readImportFile(path);
    try {
        const AccountImportPreview preview = previewImport(data, repository);
        crypto::secureWipe(data);
        return preview;
    } catch (...) {
        crypto::secureWipe(data);
        throw;
    }
}

} // namespace kestrow
