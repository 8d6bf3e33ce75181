// The status files under ~/.kestrow (the CLI session file, the SSH agent's session file and its
// automation grants) are written by one process and read by others, so any bytes another
// process of the user put there reach these readers. Each input is written as each file and read
// through the stores' own loaders: a read never throws, and once written by us what it returns
// reads back the same.
#include "bridge/BridgeSessionStatusStore.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "bridge/SSHAutomationGrantStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrow;

namespace {

const QString& directory()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return dir.path();
    }();
    return path;
}

QString place(const char* name, const QByteArray& bytes)
{
    const QString path = directory() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    file.close();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    try {
        const QString cli = place("cli-session-status.json", bytes);
        if (const auto snapshot = BridgeSessionStatusStore::loadSnapshot(cli)) {
            const QJsonObject written = snapshot->toJson();
            if (BridgeSessionStatusSnapshot::fromJson(written).toJson() != written)
                std::abort();
        }
        BridgeSessionStatusStore::activeSessionsCheckingProcess(cli, now, [](std::int32_t) { return true; });

        const QString agent = place("ssh-agent-session-status.json", bytes);
        if (const auto snapshot = SSHAgentSessionStatusStore::loadSnapshot(agent)) {
            const QJsonObject written = snapshot->toJson();
            if (SSHAgentSessionSnapshot::fromJson(written).toJson() != written)
                std::abort();
        }

        const QString grants = place("ssh-automation-grants.json", bytes);
        SSHAutomationGrantStore::saveRecords(SSHAutomationGrantStore::loadRecords(grants), grants);
        const QList<SSHAutomationGrantRecord> once = SSHAutomationGrantStore::loadRecords(grants);
        SSHAutomationGrantStore::saveRecords(once, grants);
        if (SSHAutomationGrantStore::loadRecords(grants) != once)
            std::abort();
    } catch (...) {
        // Reading a status file answers "nothing recorded" for anything it cannot use.
        std::abort();
    }
    return 0;
}
