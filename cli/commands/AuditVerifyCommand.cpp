/*
 * Asks the bridge to verify the audit log, then reports the decoded verdict as JSON or text and
 * again as the exit status.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "bridge/AuditVerifyPayload.h"
#include "cli/CliBridge.h"

namespace kestrow::CliCommands::AuditVerify {

using namespace CliCommandSupport;

namespace {

// What the host found, one fact a line; a host that sends only the verdict gets the verdict.
QString auditVerificationText(const AuditVerifyPayload& result)
{
    // The verdict is printed in either case; the facts after it appear only when the reply carried
    // them.
    QString text = result.valid ? QStringLiteral("Audit log verified: the hash chain is intact\n")
                                : QStringLiteral("Audit log verification failed: the hash chain is broken\n");
    if (result.entriesChecked)
        text += QStringLiteral("Entries checked: %1\n").arg(*result.entriesChecked);
    if (result.firstBrokenLine)
        text += QStringLiteral("First line that breaks the chain: %1\n").arg(*result.firstBrokenLine);
    // Three states: an absent value prints nothing, false prints "no" and true prints "yes". The
    // outer test asks only whether the value is there.
    if (result.tailMissing)
        text += *result.tailMissing
                    ? QStringLiteral("Tail missing: yes, entries recorded as appended are not in the log\n")
                    : QStringLiteral("Tail missing: no\n");
    return text;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const auto result = decodePayload<AuditVerifyPayload>(
        app.bridge(line).request(BridgeRequestType::auditVerify, QString()), "an audit result");
    if (line.json)
        app.environment().out(compact(result.toJson()));
    else
        app.print(auditVerificationText(result));
    // A broken chain is a result and not an exception, so it is printed in full first and then
    // shows in the exit status.
    return result.valid ? 0 : CliError::exitStatusFor(CliErrorCode::failed);
}

} // namespace kestrow::CliCommands::AuditVerify
