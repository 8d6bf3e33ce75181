/*
 * Keeps the bridge's user units registered for the current build. registerService compares the
 * stored fingerprint and the manager's status with the current fingerprint, and decide picks the
 * action. Registering writes and enables the units, then pings the bridge before the fingerprint
 * is stored; a failure leads to repairAttempt, which tears the registration down first. A reset
 * trigger file in the documents directory is handled before any of this.
 */
#include "app/system/ServiceRegistration.h"

#include "app/system/InstallTree.h"

#include <QFile>

namespace kestrow {

namespace {
const QString kBundleKind = QStringLiteral("login-items-associated-bundle-v1");
}

RegistrationAction ServiceRegistration::decide(UserUnitStatus status, const std::optional<QString>& stored,
                                               const QString& current)
{
    // Checked before the status, so a differing fingerprint wins over it: stored "A", current "B"
    // and notRegistered still give reregisterAgent. An enabled unit with nothing stored is also
    // redone, as nothing tells which build it belongs to.
    if ((status == UserUnitStatus::enabled && !stored) || (stored && *stored != current)) {
        return RegistrationAction::reregisterAgent;
    }
    switch (status) {
    case UserUnitStatus::notRegistered:
    case UserUnitStatus::notFound:
        return RegistrationAction::registerAgent;
    // Reached only when the stored fingerprint equals the current one; the other enabled cases
    // returned above.
    case UserUnitStatus::enabled:
        return RegistrationAction::recordFingerprint;
    case UserUnitStatus::requiresApproval:
    case UserUnitStatus::unknown:
        break;
    }
    return RegistrationAction::leaveAlone;
}

QString ServiceRegistration::bundleVersionText(const std::optional<QString>& shortVersion,
                                               const std::optional<QString>& build)
{
    // "1.2" without a build gives "1.2(unknown)".
    return shortVersion.value_or(QStringLiteral("unknown")) + QLatin1Char('(') +
           build.value_or(QStringLiteral("unknown")) + QLatin1Char(')');
}

QString ServiceRegistration::registrationFingerprint() const
{
    const QString helper = InstallTree::headlessHelperExecutablePath(m_context.installRoot);
    const QString version = bundleVersionText(QStringLiteral(KESTROW_VERSION), std::nullopt);
    // The digest makes a binary replaced at the same path count as a change, even under the same
    // version. When no digest can be had, a fixed word keeps the field in place.
    const QString digest = m_context.fileSHA256Hex(helper).value_or(QStringLiteral("unavailable"));
    return QStringList{m_context.installRoot, helper, kBundleKind, version, digest}.join(QLatin1Char('|'));
}

bool ServiceRegistration::askToRegister()
{
    const QString program = InstallTree::headlessHelperExecutablePath(m_context.installRoot);
    SystemdUserUnits& units = m_context.units;
    // Each step runs only if the one before succeeded; both files must be written before the
    // reload, and the reload must precede enabling.
    return units.write(QString::fromLatin1(kServiceUnit), program) &&
           units.write(QString::fromLatin1(kSocketUnit), program) &&
           units.systemctl({QStringLiteral("daemon-reload")}) &&
           units.systemctl({QStringLiteral("enable"), QStringLiteral("--now"), QString::fromLatin1(kSocketUnit)});
}

bool ServiceRegistration::askToUnregister()
{
    return m_context.units.systemctl({QStringLiteral("disable"), QStringLiteral("--now"),
                                      QString::fromLatin1(kSocketUnit), QString::fromLatin1(kServiceUnit)});
}

bool ServiceRegistration::pingAndRecord()
{
    // Enabled units alone are not enough: without an answer within the bound nothing is stored.
    if (!m_context.pingBridge(kPingBound)) {
        return false;
    }
    m_context.settings.setValue(QString::fromLatin1(kRegisteredPathKey), registrationFingerprint());
    m_context.settings.sync();
    return true;
}

bool ServiceRegistration::repairAttempt()
{
    // Stop the running host (its result does not matter), then unregister and wait until the
    // manager agrees before registering afresh.
    m_context.units.systemctl({QStringLiteral("stop"), QString::fromLatin1(kServiceUnit)});
    askToUnregister();
    bool gone = false;
    for (int poll = 0; poll < kUnregisterPolls; ++poll) {
        const UserUnitStatus status = m_context.units.status(QString::fromLatin1(kSocketUnit));
        if (status == UserUnitStatus::notRegistered || status == UserUnitStatus::notFound) {
            gone = true;
            break;
        }
        // No sleep after the last poll: with 3 polls there are 3 status reads and at most 2 waits.
        if (poll + 1 < kUnregisterPolls) {
            m_context.sleep(kUnregisterPollInterval);
        }
    }
    // If the unit never went away, nothing is written or enabled and the attempt fails.
    return gone && askToRegister() && pingAndRecord();
}

void ServiceRegistration::registerService()
{
    // Must come before the stored value and the status are read, since a reset can change both.
    consumeResetTrigger();
    const QString current = registrationFingerprint();
    m_context.settings.sync();
    const std::optional<QString> stored = m_context.settings.optionalString(QString::fromLatin1(kRegisteredPathKey));
    const UserUnitStatus status = m_context.units.status(QString::fromLatin1(kSocketUnit));
    switch (decide(status, stored, current)) {
    case RegistrationAction::registerAgent:
        // A failed first registration gets one repair; a re-registration below gets up to two.
        if (!(askToRegister() && pingAndRecord())) {
            repairAttempt();
        }
        break;
    case RegistrationAction::reregisterAgent:
        if (!repairAttempt()) {
            repairAttempt();
        }
        break;
    case RegistrationAction::recordFingerprint:
        m_context.settings.setValue(QString::fromLatin1(kRegisteredPathKey), current);
        m_context.settings.sync();
        break;
    case RegistrationAction::leaveAlone:
        break;
    }
}

bool ServiceRegistration::unregister()
{
    m_context.units.systemctl({QStringLiteral("stop"), QString::fromLatin1(kServiceUnit)});
    // If disabling fails, the fingerprint stays, so the record still matches what may be
    // registered. The unit files are not deleted in either case.
    if (!askToUnregister()) {
        return false;
    }
    m_context.settings.remove(QString::fromLatin1(kRegisteredPathKey));
    m_context.settings.sync();
    return true;
}

void ServiceRegistration::consumeResetTrigger()
{
    const QString& documents = m_context.documentsDirectory;
    if (documents.isEmpty()) {
        return;
    }
    const QString trigger = Paths::join(documents, QString::fromLatin1(kResetTriggerName));
    if (!QFile::exists(trigger)) {
        return;
    }
    unregister();
    // Removed whatever unregister returned, so that one trigger causes one reset and not one at
    // every start.
    QFile::remove(trigger);
}

} // namespace kestrow
