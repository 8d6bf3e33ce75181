/*
 * Turns shipped unit templates into files under the user's systemd configuration directory and
 * asks systemctl about them. Writing goes through rendering first, so a refused path or an
 * unreadable template leaves the disk untouched. File changes and systemctl calls are separate
 * steps: writing or removing a unit tells the manager nothing, and a caller has to issue something
 * like daemon-reload itself.
 */
#include "app/system/SystemdUserUnits.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kestrow {

// The runner is held by reference, so it must outlive this object.
SystemdUserUnits::SystemdUserUnits(Paths paths, QString templatesDirectory, CommandRunning& runner)
    : m_paths(std::move(paths)), m_templates(std::move(templatesDirectory)), m_runner(runner)
{}

QString SystemdUserUnits::unitDirectory() const
{
    return Paths::join(m_paths.configHome(), QStringLiteral("systemd/user"));
}

QString SystemdUserUnits::unitPath(const QString& unitName) const
{
    return Paths::join(unitDirectory(), unitName);
}

bool SystemdUserUnits::isSafeExecutablePath(const QString& path)
{
    static const QRegularExpression safe(QStringLiteral("^/[A-Za-z0-9/._+@-]*$"));
    return safe.match(path).hasMatch();
}

std::optional<QString> SystemdUserUnits::render(const QString& unitName, const QString& executablePath) const
{
    // Checked before substitution because the path goes into the unit text verbatim, with no
    // escaping: "/opt/my app/kestrow" is refused for its space.
    if (!isSafeExecutablePath(executablePath)) {
        return std::nullopt;
    }
    QFile file(Paths::join(m_templates, unitName + QStringLiteral(".in")));
    // Templates are a few hundred bytes; anything large is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        return std::nullopt;
    }
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QString::fromLatin1(kExecutablePlaceholder), executablePath);
    return text;
}

bool SystemdUserUnits::write(const QString& unitName, const QString& executablePath) const
{
    const std::optional<QString> text = render(unitName, executablePath);
    if (!text) {
        return false;
    }
    // Both file helpers report failure by throwing; callers get the same false as for a failed
    // render.
    try {
        files::ensurePrivateDirectory(unitDirectory());
        files::writeFileAtomically(unitPath(unitName), text->toUtf8());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Also false when there was no such file, so false alone does not mean the unit is still there.
bool SystemdUserUnits::remove(const QString& unitName) const
{
    return QFile::remove(unitPath(unitName));
}

bool SystemdUserUnits::exists(const QString& unitName) const
{
    return QFileInfo::exists(unitPath(unitName));
}

UserUnitStatus SystemdUserUnits::statusFromStateWord(const QByteArray& output, bool launched)
{
    if (!launched) {
        return UserUnitStatus::unknown;
    }
    // Only the first line counts: "enabled\n" becomes "enabled", and empty output becomes an empty
    // word that ends as unknown.
    const QByteArray word = output.split('\n').value(0).trimmed();
    if (word == "enabled" || word == "enabled-runtime" || word == "alias") {
        return UserUnitStatus::enabled;
    }
    // A linked or static unit has a file systemd can find but is not enabled, so it counts as not
    // registered.
    if (word == "disabled" || word == "linked" || word == "linked-runtime" || word == "static" || word == "indirect") {
        return UserUnitStatus::notRegistered;
    }
    // A masked unit was blocked on purpose: it waits for the user, as a service awaiting
    // approval does.
    if (word == "masked" || word == "masked-runtime") {
        return UserUnitStatus::requiresApproval;
    }
    if (word == "not-found") {
        return UserUnitStatus::notFound;
    }
    return UserUnitStatus::unknown;
}

UserUnitStatus SystemdUserUnits::status(const QString& unitName) const
{
    const CommandResult result =
        m_runner.run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("is-enabled"), unitName},
                     kSystemctlBound);
    // The exit code is left out on purpose, since is-enabled exits non-zero for a plain "disabled"
    // too. A timed-out run counts as not launched, so partial output is never read as a state.
    return statusFromStateWord(result.output, result.launched && !result.timedOut);
}

bool SystemdUserUnits::systemctl(const QStringList& arguments) const
{
    return m_runner.run(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments, kSystemctlBound)
        .succeeded();
}

} // namespace kestrow
