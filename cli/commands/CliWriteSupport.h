#pragma once

#include "bridge/BridgeCoder.h"
#include "bridge/BridgeRequestType.h"
#include "cli/CliCommandLine.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

class CliApplication;

// What the commands that change the vault (add, edit, delete, convert, folder delete), create
// an automation credential (access create) and export the accounts (export accounts) share.
// Each is one bridge request, under the host's own gates and approval; the tool adds only what
// the host cannot do: reading secrets from standard input or a no-echo prompt, reading key
// files, asking before a delete, and writing the files the user asked for.
namespace CliWriteCommands {

// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob of an OpenSSH public key
// line ("ssh-ed25519 AAAA... comment"), as ssh-keygen -l shows it; none when the line holds
// no key blob.
std::optional<QString> publicKeyFingerprint(const QString& publicKeyLine);
// An --expires value: YYYY-MM-DD (midnight UTC) or an ISO-8601 time. Throws CliError(usage).
QDateTime expiryDate(const QString& text);

// The requests of one kind and its noun as the messages say it.
struct KindTexts {
    BridgeRequestType add, update, remove;
    const char* noun;
};
// Throws CliError(usage) for one-time codes, which are added in the window.
KindTexts textsOf(ItemReferenceKind kind);

// The secret of a new item (or a changed one): standard input when it is not a terminal,
// else asked twice without echo. `singleLine` drops one trailing line break of standard
// input and refuses a value holding another one.
QByteArray secret(CliApplication& app, const QString& what, bool singleLine);
// The body of an add or an edit of the line's kind; the secret is read as the line says.
QByteArray itemBody(CliApplication& app, const CliCommandLine& line, bool adding);
// What the host finds the item by: the name, or the id of the item of that name in --folder.
QString target(CliApplication& app, const CliCommandLine& line);
// Before an add (`adding`) or a rename to `newName`: another item of the kind of that name in the
// same folder would leave neither readable by its name, so the user is asked whether to go on,
// and without a terminal it is refused (exit 8). Throws CliError.
void confirmNameInUse(CliApplication& app, const CliCommandLine& line, const QString& newName, bool adding);
// Asks `question` on the terminal unless --yes; throws when it cannot ask or is declined.
void requireConfirmation(CliApplication& app, const CliCommandLine& line, const QString& question);
// Prints a write's reply: its message and id, or the payload as JSON.
int printResult(CliApplication& app, const CliCommandLine& line, const QJsonObject& payload,
                const QString& suffix = QString());

template <typename Payload>
QByteArray encoded(const Payload& payload)
{
    return BridgeCoder::encode(payload);
}

} // namespace CliWriteCommands
} // namespace kestrow
