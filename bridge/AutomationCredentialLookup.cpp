#include "bridge/AutomationCredentialLookup.h"

#include "core/JsonDecoding.h"
#include "platform/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrow::AutomationCredentialLookup {

CredentialRecord::Status CredentialRecord::status(const QDateTime& now) const
{
    if (revokedAt)
        return Status::revoked;
    return expiresAt > now ? Status::active : Status::expired;
}

QString rawValue(CredentialRecord::Status status)
{
    switch (status) {
    case CredentialRecord::Status::active:
        return QStringLiteral("active");
    case CredentialRecord::Status::expired:
        return QStringLiteral("expired");
    case CredentialRecord::Status::revoked:
        return QStringLiteral("revoked");
    }
    return {};
}

QString notApprovedMessage()
{
    return QStringLiteral("Automation credential was not approved in Kestrow, or was changed since. Recreate the "
                          "credential.");
}

QString defaultCredentialsFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("access-credentials.json"));
}

QString defaultMachineFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("machine.json"));
}

namespace {

// Largest credentials file read; the tool writes a few hundred bytes per credential.
constexpr qsizetype kMaxCredentialsFileSize = 4 * 1024 * 1024;

// The credentials grant unattended access, so only a file the user alone could have written is
// believed: a regular file (not a symlink) owned by our uid with mode 0600 or stricter, checked on
// the open descriptor so the file cannot be swapped in between.
std::optional<QByteArray> readPrivateFile(const QString& path)
{
    try {
        return files::readOwnedFile(path, kMaxCredentialsFileSize, true);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// The machine file holds one identifier; anything larger is not the tool's.
constexpr qsizetype kMaxMachineFileSize = 64 * 1024;

} // namespace

CredentialRecord decodeRecord(const QJsonObject& object)
{
    CredentialRecord record;
    record.id = json::requireUuid(object, QStringLiteral("id"));
    record.scope = json::optionalString(object, QStringLiteral("scope"));
    record.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    record.revokedAt = json::optionalDate(object, QStringLiteral("revokedAt"));
    record.machineId = json::requireString(object, QStringLiteral("machineId"));
    const QJsonValue commands = object.value(QStringLiteral("allowedCommands"));
    if (!commands.isUndefined() && !commands.isNull())
        record.allowedCommands = decodeCapabilityCommands(commands, QStringLiteral("allowedCommands"));
    const QJsonValue environment = object.value(QStringLiteral("environmentScope"));
    if (!environment.isUndefined() && !environment.isNull()) {
        if (!environment.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QStringLiteral("environmentScope"));
        record.environmentScope = EnvironmentAccessScope::fromJson(environment.toObject());
    }
    return record;
}

namespace {

std::optional<QList<CredentialRecord>> decodeRecords(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<CredentialRecord> records;
    try {
        for (const QJsonValue& element : document.array()) {
            if (!element.isObject())
                return std::nullopt;
            records.append(decodeRecord(element.toObject()));
        }
    } catch (const Error&) {
        // One bad record spoils the whole file: the tool rewrites it whole, so a partial file is
        // not one it wrote.
        return std::nullopt;
    }
    return records;
}

} // namespace

Result lookup(const QUuid& credentialId, const QString& credentialsFilePath)
{
    const auto bytes = readPrivateFile(credentialsFilePath);
    if (!bytes || bytes->isEmpty())
        return FileMissing{};
    const auto records = decodeRecords(*bytes);
    if (!records)
        return CorruptedStore{};
    for (const CredentialRecord& record : *records) {
        if (record.id == credentialId)
            return Found{record};
    }
    return CredentialNotFound{};
}

std::optional<QString> loadMachineID(const QString& machineFilePath)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readOwnedFile(machineFilePath, kMaxMachineFileSize, false);
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue machineId = document.object().value(QStringLiteral("machineId"));
    if (!machineId.isString())
        return std::nullopt;
    return machineId.toString();
}

} // namespace kestrow::AutomationCredentialLookup
