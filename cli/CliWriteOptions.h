#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// What the write commands (add, edit, delete, convert, folder delete, access create, export
// accounts) were given besides the kind, the name and --folder. Values are as typed; none of
// them is a secret.
struct CliWriteOptions {
    std::optional<QString> username;
    std::optional<QString> website;
    std::optional<QString> notes;
    std::optional<QString> expires;
    std::optional<QStringList> environments; // every --env, in order; none when no --env was given
    bool generate = false;
    std::optional<std::int64_t> length;
    std::optional<QString> keyFile;
    std::optional<QString> publicKeyFile;
    std::optional<QString> privateKeyFile;
    std::optional<QString> comment;
    std::optional<QString> rename;
    bool newSecret = false;
    bool yes = false;
    // access create
    QStringList folders;
    std::optional<QString> environmentScope;
    std::optional<std::int64_t> ttlSeconds;
    QStringList allowedCommands;
    // export accounts
    std::optional<QString> output;

    bool operator==(const CliWriteOptions&) const = default;
};

} // namespace kestrow
