#pragma once

#include "workspace/CommandRunner.h"
#include "platform/Paths.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kestrow {

// What `systemctl --user is-enabled` says of a unit, reduced to what registration decides on.
// The state word on standard output is systemd's documented answer, so it is read; error
// messages are never matched.
enum class UserUnitStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

// Kestrow's systemd user units: the shipped templates (share/kestrow/systemd/*.in, where the
// executable path is the one placeholder), their copies in ~/.config/systemd/user, and the
// systemctl calls that drive them. Every systemctl run is bounded.
class SystemdUserUnits final {
public:
    static constexpr std::chrono::milliseconds kSystemctlBound{10'000};
    static constexpr const char* kExecutablePlaceholder = "@KESTROW_EXECUTABLE@";

    SystemdUserUnits(Paths paths, QString templatesDirectory, CommandRunning& runner);

    QString unitDirectory() const; // $XDG_CONFIG_HOME/systemd/user
    QString unitPath(const QString& unitName) const;

    // The template with the executable filled in; none when the template is missing or the
    // path holds a character a unit file would read differently (quotes, %, spaces, controls).
    std::optional<QString> render(const QString& unitName, const QString& executablePath) const;
    // Renders and writes the unit atomically (0600 file in a 0700 directory).
    bool write(const QString& unitName, const QString& executablePath) const;
    bool remove(const QString& unitName) const;
    bool exists(const QString& unitName) const;

    UserUnitStatus status(const QString& unitName) const;
    bool systemctl(const QStringList& arguments) const; // `systemctl --user ...` exited 0

    static UserUnitStatus statusFromStateWord(const QByteArray& output, bool launched);
    static bool isSafeExecutablePath(const QString& path);

private:
    Paths m_paths;
    QString m_templates;
    CommandRunning& m_runner;
};

} // namespace kestrow
