/*
 * Registers the agent's socket and service units with the user's service manager and remembers
 * which executable they were written for. A stored fingerprint lets install skip rewriting units
 * that already match; reinstall ignores it and starts from nothing. Both take the old units down
 * before writing new ones and store the fingerprint only once the manager has accepted them. The
 * enabled choice is kept apart: install, reinstall and uninstall neither read nor change it.
 */
#include "app/system/SSHAgentRegistration.h"

#include "app/system/InstallTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kestrow {

namespace {
const QString kBundleKind = QStringLiteral("login-items-associated-bundle-v1");
}

QString SSHAgentRegistration::unitPath() const
{
    return m_context.units.unitPath(QString::fromLatin1(kSocketUnit));
}

QString SSHAgentRegistration::socketPath() const
{
    return Paths::join(m_context.paths.kestrowDir(), QStringLiteral("agent.sock"));
}

bool SSHAgentRegistration::socketExists() const
{
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    return QFileInfo::exists(socketPath()) || QFileInfo(socketPath()).isSymLink();
}

bool SSHAgentRegistration::isEnabled()
{
    m_context.settings.sync();
    if (const std::optional<bool> stored = m_context.settings.optionalBool(QString::fromLatin1(kEnabledKey))) {
        return *stored;
    }
    // With no stored choice the unit file decides, and the answer is stored: later calls return it
    // even if the file has since come or gone.
    const bool present = QFileInfo::exists(unitPath());
    m_context.settings.setValue(QString::fromLatin1(kEnabledKey), present);
    m_context.settings.sync();
    return present;
}

std::optional<QString> SSHAgentRegistration::helperExecutableIfPresent() const
{
    const QString program = InstallTree::headlessHelperExecutablePath(m_context.installRoot);
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        return std::nullopt;
    }
    return program;
}

QString SSHAgentRegistration::registrationFingerprint(const QString& program) const
{
    // For example "/opt/kestrow/bin/Kestrow|login-items-associated-bundle-v1". Only the path and
    // the kind count, so a new binary at the same path keeps the fingerprint.
    return program + QLatin1Char('|') + kBundleKind;
}

void SSHAgentRegistration::ensureAgentSocketDirectory()
{
    // An existing directory keeps its mode; a new one is private.
    const QString directory = m_context.paths.kestrowDir();
    if (!QFileInfo::exists(directory)) {
        QDir().mkpath(directory);
        ::chmod(QFile::encodeName(directory).constData(), 0700);
    }
}

void SSHAgentRegistration::removeSocketFile()
{
    QFile::remove(socketPath());
}

bool SSHAgentRegistration::writeUnits(const QString& program)
{
    SystemdUserUnits& units = m_context.units;
    // The socket unit is written only if the service unit was, so a failure on the first leaves
    // the second untouched.
    return units.write(QString::fromLatin1(kServiceUnit), program) &&
           units.write(QString::fromLatin1(kSocketUnit), program);
}

bool SSHAgentRegistration::bootstrap()
{
    SystemdUserUnits& units = m_context.units;
    // The reload comes first because the manager must read the newly written unit files before it
    // can enable them.
    return units.systemctl({QStringLiteral("daemon-reload")}) &&
           units.systemctl({QStringLiteral("enable"), QStringLiteral("--now"), QString::fromLatin1(kSocketUnit)});
}

bool SSHAgentRegistration::bootout()
{
    return m_context.units.systemctl({QStringLiteral("disable"), QStringLiteral("--now"),
                                      QString::fromLatin1(kSocketUnit), QString::fromLatin1(kServiceUnit)});
}

void SSHAgentRegistration::install()
{
    const std::optional<QString> program = helperExecutableIfPresent();
    if (!program) {
        return;
    }
    ensureAgentSocketDirectory();
    const QString current = registrationFingerprint(*program);
    m_context.settings.sync();
    const std::optional<QString> stored = m_context.settings.optionalString(QString::fromLatin1(kRegisteredPathKey));
    // The unit file is checked as well as the fingerprint, since the file may have been deleted
    // while the setting stayed. On a match the units are not rewritten, only loaded and enabled
    // again.
    if (stored == current && QFileInfo::exists(unitPath())) {
        bootstrap();
        return;
    }
    // The result is ignored: on a first install there may be nothing to disable.
    bootout();
    removeSocketFile();
    // On failure the stored fingerprint is left as it was.
    if (writeUnits(*program) && bootstrap()) {
        m_context.settings.setValue(QString::fromLatin1(kRegisteredPathKey), current);
        m_context.settings.sync();
    }
}

bool SSHAgentRegistration::reinstall()
{
    const std::optional<QString> program = helperExecutableIfPresent();
    if (!program) {
        return false;
    }
    ensureAgentSocketDirectory();
    bootout();
    removeSocketFile();
    m_context.units.remove(QString::fromLatin1(kSocketUnit));
    m_context.units.remove(QString::fromLatin1(kServiceUnit));
    if (!(writeUnits(*program) && bootstrap())) {
        return false;
    }
    m_context.settings.setValue(QString::fromLatin1(kRegisteredPathKey), registrationFingerprint(*program));
    m_context.settings.sync();
    return true;
}

void SSHAgentRegistration::uninstall()
{
    // Disabled while the unit files are still there, because systemctl finds the units by name
    // through them.
    bootout();
    removeSocketFile();
    m_context.units.remove(QString::fromLatin1(kSocketUnit));
    m_context.units.remove(QString::fromLatin1(kServiceUnit));
    // The enabled choice stays: it is the user's.
    m_context.settings.remove(QString::fromLatin1(kRegisteredPathKey));
    m_context.settings.sync();
}

} // namespace kestrow
