/*
 * Asks the bridge for an export of the accounts under a password the user types, and writes the
 * decoded bytes to a new file with the private mode. The target path is tested before the password
 * prompt, so a name already taken costs neither a prompt nor a bridge call. The reply must then
 * decode, be marked encrypted and hold strict base64 before anything reaches the disk.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"
#include "bridge/ExportAccountsPayload.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include <QFileInfo>

namespace kestrow::CliCommands::ExportAccounts {

using namespace CliCommandSupport;
using namespace CliWriteCommands;
using T = BridgeRequestType;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkWriteCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    // Has to be set before run is called, since it is dereferenced untested. The test below also
    // asks isSymLink because exists follows links and reports false for a dangling one.
    const QString output = *line.write.output;
    // What the user already has there is theirs: the export never replaces a file.
    if (QFileInfo(output).exists() || QFileInfo(output).isSymLink())
        throw CliError(CliErrorCode::failed, QStringLiteral("%1 already exists; name a new file").arg(shown(output)));
    QByteArray password = secret(app, QStringLiteral("export password"), true);
    QByteArray body = encoded(ExportAccountsRequestPayload{QString::fromUtf8(password)});
    // The encoded body carries the password from here on, so this buffer is cleared first and the
    // body once the reply is in.
    crypto::secureWipe(password);
    const QJsonObject reply = app.bridge(line).request(T::exportAccounts, QString(), {}, body);
    crypto::secureWipe(body);
    ExportAccountsPayload payload;
    try {
        payload = ExportAccountsPayload::fromJson(reply);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent an export that does not decode"));
    }
    // With this option a stray character makes the whole decode fail instead of being skipped, so
    // a damaged export is not written in part.
    const auto bytes = QByteArray::fromBase64Encoding(payload.data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || !payload.encrypted)
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent an export that is not sealed"));
    try {
        files::writeFileAtomically(output, *bytes, files::kPrivateFileMode);
    } catch (const FileError& error) {
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("The export could not be written: ") + shown(error.message()));
    }
    if (line.json)
        app.environment().out(compact(QJsonObject{{QStringLiteral("file"), output},
                                                  {QStringLiteral("encrypted"), true},
                                                  {QStringLiteral("bytes"), qint64((*bytes).size())}}));
    else
        app.print(QStringLiteral("Exported the accounts, sealed with your password, to %1\n").arg(shown(output)));
    return 0;
}

} // namespace kestrow::CliCommands::ExportAccounts
