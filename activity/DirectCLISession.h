#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrow {

// A live direct CLI session as the Access Center shows it: the host's session record reduced to
// what the screen reads, so this library needs nothing of the host. The application fills it from
// the CLI session status file.
struct DirectCLISession {
    std::optional<QString> scope; // absent for the unscoped session
    QDateTime expiresAt;
    std::optional<QString> workingDirectory;

    // The scope, or "__unscoped__".
    QString identifier() const { return scope.value_or(QStringLiteral("__unscoped__")); }

    bool operator==(const DirectCLISession&) const = default;
};

} // namespace kestrow
