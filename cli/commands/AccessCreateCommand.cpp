/*
 * Creates an automation credential in two stages: the bridge approves a request, then the approved
 * credential is appended to a list in the Kestrow directory. The parsed options and this machine's
 * id make up the request, and the stored record repeats its values under the id the bridge sent
 * back. The machine id has to be settled before the request goes out, and the credentials file is
 * touched only after approval, so a refusal leaves it unchanged.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"
#include "bridge/AccessCreateApprovalPayload.h"
#include "bridge/AutomationCredentialScope.h"
#include "bridge/EnvironmentAccessScope.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrow::CliCommands::AccessCreate {

using namespace CliCommandSupport;
using namespace CliWriteCommands;
using T = BridgeRequestType;

// In seconds, so a credential created without a lifetime of its own is valid for one hour.
constexpr std::int64_t kDefaultAccessTtl = 3600;
// 4 MiB, or 4194304 bytes: the limit handed to the read of the existing credentials file.
constexpr qint64 kMaxCredentialsFile = 4 * 1024 * 1024;

// Has to run before run, which dereferences the line.name filled in here.
void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkWriteCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const CliWriteOptions& w = line.write;
    // With no command allowed explicitly, the credential permits exec alone.
    const QStringList allowed = w.allowedCommands.isEmpty() ? QStringList{QStringLiteral("exec")} : w.allowedCommands;
    std::optional<QString> scope;
    // Without a folder, scope stays unset and the stored record gets no scope key at all.
    if (!w.folders.isEmpty()) {
        const auto normalized = AutomationCredentialScope::scopeForFolders(w.folders);
        if (!normalized)
            usage(QStringLiteral("--folder needs a folder path"));
        scope = normalized->scopeString();
    }
    std::optional<EnvironmentAccessScope> environmentScope;
    // The word "default" selects the default environment only; another word is taken as an
    // environment's name. Without the option there is no environment restriction to send or store.
    if (w.environmentScope)
        environmentScope = *w.environmentScope == QStringLiteral("default")
                               ? EnvironmentAccessScope::defaultOnly()
                               : EnvironmentAccessScope::named(*w.environmentScope);
    const std::int64_t ttl = w.ttlSeconds.value_or(kDefaultAccessTtl);
    const QString machineFile = app.machineFile();
    // The host checks a credential against this machine's id; the tool is the file's one writer.
    try {
        CliMachineIdentity::writeIfMissing(machineFile, app.environment().systemHostName, QUuid::createUuid());
    } catch (const Error&) {
        // Reported below: without the file there is no machine id to tie the credential to.
    }
    // Loaded after the write above, so a first run picks up the id that was just created.
    const CliMachineIdentity machine = CliMachineIdentity::load(machineFile, app.environment().systemHostName);
    if (!machine.machineId)
        throw CliError(CliErrorCode::failed, QStringLiteral("%1 holds no machine id").arg(shown(machineFile)));

    // This one object feeds both the approval and the stored record, so the name, expiry and
    // machine id on disk are the ones that were approved.
    AccessCreateApprovalPayload request;
    request.name = *line.name;
    request.scope = scope;
    request.ttlSeconds = ttl;
    // Fixed once, before the approval: at second 1700000000 with the default lifetime it is
    // 1700003600. Time spent waiting for the approval therefore counts against the lifetime.
    request.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + ttl, Qt::UTC);
    request.machineId = *machine.machineId;
    request.machineName = machine.hostName.value_or(app.environment().systemHostName);
    request.allowedCommands = allowed;
    request.environmentScope = environmentScope;
    const QJsonObject approval = app.bridge(line).request(T::createAccess, QString(), {}, encoded(request));

    // Approved: the credential goes into the file the host reads it from, whole and private,
    // under the id the host recorded the approval with (its request's), since the host serves
    // only a credential it approved itself.
    const std::optional<QUuid> approvedId = json::parseUuid(approval.value(QStringLiteral("id")).toString());
    // Stops before the file is opened, since a record under an invented id would not match the
    // approval.
    if (!approvedId)
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge approved the credential without its id"));
    const QUuid id = *approvedId;
    QJsonObject record{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("name"), request.name},
                       {QStringLiteral("expiresAt"), json::encodeDate(request.expiresAt)},
                       {QStringLiteral("createdAt"), json::encodeDate(QDateTime::currentDateTimeUtc())},
                       {QStringLiteral("machineId"), request.machineId},
                       {QStringLiteral("allowedCommands"), QJsonArray::fromStringList(allowed)}};
    // Unset restrictions are left out of the record rather than written as null.
    if (scope)
        record.insert(QStringLiteral("scope"), *scope);
    if (environmentScope)
        record.insert(QStringLiteral("environmentScope"), environmentScope->toJson());
    const QString path = Paths::join(app.environment().paths.kestrowDir(), QStringLiteral("access-credentials.json"));
    try {
        // Held across the read, the append and the write, so two runs that both take the lock
        // cannot drop each other's record.
        files::FileLock lock(path + QStringLiteral(".lock"));
        QJsonArray records;
        if (const auto bytes = files::readOwnedFile(path, kMaxCredentialsFile, true)) {
            const QJsonDocument document = QJsonDocument::fromJson(*bytes);
            // A blank file counts as an empty list, but other content that is not an array is
            // refused, because the write below replaces the whole file.
            if (!bytes->trimmed().isEmpty() && !document.isArray())
                throw CliError(
                    CliErrorCode::failed,
                    QStringLiteral("%1 is not a list of credentials; it was left as it is").arg(shown(path)));
            records = document.array();
        }
        records.append(record);
        files::writeFileAtomically(path, QJsonDocument(records).toJson(QJsonDocument::Indented),
                                   files::kPrivateFileMode);
    } catch (const FileError& error) {
        // The approval has already happened here, so the message says so; running the command
        // again asks for a new one.
        throw CliError(CliErrorCode::failed, QStringLiteral("The credential was approved but could not be stored: ") +
                                                 shown(error.message()));
    }
    if (line.json) {
        app.environment().out(compact(QJsonObject{{QStringLiteral("id"), json::uuidText(id)},
                                                  {QStringLiteral("name"), request.name},
                                                  {QStringLiteral("expiresAt"), json::encodeDate(request.expiresAt)}}));
        return 0;
    }
    // The three values are filled in by a single arg call, so a name that contains "%2" is printed
    // as it is and not replaced.
    app.print(QStringLiteral("Automation access '%1' created, valid until %2. Give it to the job as:\n"
                             "KESTROW_ACCESS_CREDENTIAL=%3\n")
                  .arg(shown(request.name), json::encodeDate(request.expiresAt), json::uuidText(id)));
    return 0;
}

} // namespace kestrow::CliCommands::AccessCreate
