#include "app/composition/StartupMigrations.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataKeychainAdapter.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataKeychainAdapter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "core/CoreLogger.h"

#include <QFileInfo>
#include <QTimer>

namespace kestrow::StartupMigrations {

QList<LegacyMetadataMigrationReport>
migrateLegacyMetadata(const std::shared_ptr<Keychain>& keychain, const std::shared_ptr<SettingsStore>& settings,
                      const LegacyMetadataMigration::DirectoryProvider& documentsDirectory, CoreLogger& logger)
{
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(settings);
    auto accounts = std::make_shared<AccountMetadataKeychainAdapter>(std::make_shared<AccountKeychainStore>(keychain, policy));
    auto vault = std::make_shared<VaultMetadataKeychainAdapter>(
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
    const QList<LegacyMetadataMigrationReport> reports =
        LegacyMetadataMigration::run(LegacyMetadataMigration::makeJobs(std::nullopt, accounts, vault, documentsDirectory));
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

void scheduleBackupNoteMerge(QObject* context, std::function<VaultRepository&()> vault,
                             std::function<QDateTime()> clock)
{
    QTimer::singleShot(0, context, [vault = std::move(vault), clock = std::move(clock)] {
        try {
            vault().mergeBackupManifests(clock());
        } catch (const std::exception&) {
            // A manifest that cannot be read or written stays as it is; the next window tries again.
        }
    });
}

} // namespace kestrow::StartupMigrations
