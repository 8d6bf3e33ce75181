/*
 * Picks a command prefix from the effective uid and hands it out only after that prefix has run
 * /bin/true here successfully. An installed tool can still be refused by the kernel or lack an id
 * mapping, so the trial run decides, and the first line of its error output becomes the caller's
 * reason.
 */
#include "testing/AnotherUid.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace kestrow::testing {

namespace {

// Runs `prefix` with /bin/true; the first line of what went wrong, or nothing when it ran.
QString tryPrefix(const QStringList& prefix)
{
    QProcess probe;
    probe.start(prefix.front(), prefix.mid(1) + QStringList{QStringLiteral("/bin/true")});
    // Also false when the program could not be started, so one message covers both cases. Waiting
    // again after the kill reaps a hung probe before its QProcess is destroyed.
    if (!probe.waitForFinished(30'000)) {
        probe.kill();
        probe.waitForFinished(5'000);
        return QStringLiteral("%1 did not start or end").arg(prefix.front());
    }
    if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return QString();
    const QString error =
        QString::fromLocal8Bit(probe.readAllStandardError()).section(QLatin1Char('\n'), 0, 0).trimmed();
    return QStringLiteral("%1 failed: %2")
        .arg(prefix.join(QLatin1Char(' ')), error.isEmpty() ? QStringLiteral("no message") : error);
}

} // namespace

AnotherUidCommand anotherUidCommand()
{
    AnotherUidCommand command;
    QStringList prefix;
    if (::geteuid() == 0) {
        prefix = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups"), QStringLiteral("--")};
    } else {
        // Looked up before the trial run so that the reason can name what to install.
        if (QStandardPaths::findExecutable(QStringLiteral("newuidmap")).isEmpty()) {
            command.unavailable = QStringLiteral("newuidmap is not installed (scripts/install-deps installs uidmap)");
            return command;
        }
        prefix = {QStringLiteral("unshare"),    QStringLiteral("--user"),     QStringLiteral("--map-auto"),
                  QStringLiteral("--setuid=0"), QStringLiteral("--setgid=0"), QStringLiteral("--")};
    }
    if (const QString failure = tryPrefix(prefix); !failure.isEmpty()) {
        command.unavailable =
            failure + (::geteuid() == 0
                           ? QString()
                           : QStringLiteral(" (this user needs subordinate ids in /etc/subuid and /etc/subgid)"));
        return command;
    }
    // Set only after the trial passed, so a non-empty prefix is one that worked.
    command.prefix = prefix;
    return command;
}

} // namespace kestrow::testing
