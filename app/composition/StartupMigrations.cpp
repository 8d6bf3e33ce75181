#include "app/composition/StartupMigrations.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataKeychainAdapter.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataKeychainAdapter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "core/CoreLogger.h"

#include <QFileInfo>
#include <QQuickWindow>

namespace kestrow::StartupMigrations {

QList<LegacyMetadataMigrationReport> migrateLegacyMetadata(
    const std::shared_ptr<Keychain>& keychain, const std::shared_ptr<SettingsStore>& settings,
    const LegacyMetadataMigration::DirectoryProvider& documentsDirectory, CoreLogger& logger)
{
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(settings);
    auto accounts =
        std::make_shared<AccountMetadataKeychainAdapter>(std::make_shared<AccountKeychainStore>(keychain, policy));
    auto vault = std::make_shared<VaultMetadataKeychainAdapter>(
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
    const QList<LegacyMetadataMigrationReport> reports = LegacyMetadataMigration::run(
        LegacyMetadataMigration::makeJobs(std::nullopt, accounts, vault, documentsDirectory));
    logReports(reports, logger);
    return reports;
}

void logReports(const QList<LegacyMetadataMigrationReport>& reports, CoreLogger& logger)
{
    for (const LegacyMetadataMigrationReport& report : reports) {
        const QString start = QStringLiteral("Legacy metadata migration '") + report.keychainKey +
                              QStringLiteral("' from ") + QFileInfo(report.fileURL).fileName();
        if (report.errorDescription) {
            logger.error(start + QStringLiteral(" failed: ") + *report.errorDescription);
        } else if (report.outcome == LegacyMetadataMigrationOutcome::migrated ||
                   report.outcome == LegacyMetadataMigrationOutcome::alreadyMigrated) {
            logger.info(start + QStringLiteral(": ") + rawValue(*report.outcome));
        }
    }
}

void scheduleBackupNoteMerge(QQuickWindow* window, std::function<VaultRepository&()> vault,
                             std::function<QDateTime()> clock, std::function<void()> settled)
{
    // Queued, so each check runs on the window's thread after the frame is out. The content is made
    // right after the first frame, so a check that finds it made may still follow a frame without
    // it: the merge waits for the frame after that one.
    struct State {
        bool contentSeen = false;
        bool merged = false;
        QMetaObject::Connection connection;
    };
    auto state = std::make_shared<State>();
    state->connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, state, vault = std::move(vault), clock = std::move(clock), settled = std::move(settled)] {
            // A check already queued when the merge ran finds it done.
            if (state->merged)
                return;
            if (!state->contentSeen) {
                const QVariant ready = window->property("contentReady");
                state->contentSeen = !ready.isValid() || ready.toBool();
                if (ready.isValid())
                    return;
            }
            state->merged = true;
            QObject::disconnect(state->connection);
            try {
                vault().mergeBackupManifests(clock());
            } catch (const std::exception&) {
                // A manifest that cannot be read or written stays as it is; the next window tries again.
            }
            if (settled)
                settled();
        },
        Qt::QueuedConnection);
}

} // namespace kestrow::StartupMigrations
