#pragma once

#include "cli/CliCommandLine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace kestrow {

class CliApplication;

// The commands that change the vault (add, edit, delete, convert, folder delete), create an
// automation credential (access create) and export the accounts (export accounts). Each is one
// bridge request, under the host's own gates and approval; the tool adds only what the host
// cannot do: reading secrets from standard input or a no-echo prompt, reading key files, asking
// before a delete, and writing the files the user asked for.
class CliWriteCommands final {
public:
    explicit CliWriteCommands(CliApplication& application) : m_app(application) {}

    int run(const CliCommandLine& line);

    // "SHA256:" and the unpadded base64 of the SHA-256 of the key blob of an OpenSSH public key
    // line ("ssh-ed25519 AAAA... comment"), as ssh-keygen -l shows it; none when the line holds
    // no key blob.
    static std::optional<QString> publicKeyFingerprint(const QString& publicKeyLine);
    // An --expires value: YYYY-MM-DD (midnight UTC) or an ISO-8601 time. Throws CliError(usage).
    static QDateTime expiryDate(const QString& text);

private:
    int add(const CliCommandLine& line);
    int edit(const CliCommandLine& line);
    int remove(const CliCommandLine& line);
    int convert(const CliCommandLine& line);
    int folderDelete(const CliCommandLine& line);
    int accessCreate(const CliCommandLine& line);
    int exportAccounts(const CliCommandLine& line);

    // The secret of a new item (or a changed one): standard input when it is not a terminal,
    // else asked twice without echo. `singleLine` drops one trailing line break of standard
    // input and refuses a value holding another one.
    QByteArray secret(const QString& what, bool singleLine);
    // The body of an add or an edit of the line's kind; the secret is read as the line says.
    QByteArray itemBody(const CliCommandLine& line, bool adding);
    // What the host finds the item by: the name, or the id of the item of that name in --folder.
    QString target(const CliCommandLine& line);
    // Asks `question` on the terminal unless --yes; throws when it cannot ask or is declined.
    void requireConfirmation(const CliCommandLine& line, const QString& question);
    // Prints a write's reply: its message and id, or the payload as JSON.
    int printResult(const CliCommandLine& line, const QJsonObject& payload, const QString& suffix = QString());

    CliApplication& m_app;
};

} // namespace kestrow
