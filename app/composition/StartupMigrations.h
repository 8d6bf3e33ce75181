#pragma once

#include "AuthenticatorData/LegacyMetadataMigration.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace kestrow {

class CoreLogger;
class Keychain;
class SettingsStore;
class VaultRepository;

// The data migrations the windowed application runs on its way up.
namespace StartupMigrations {

// Moves the account and vault metadata files of earlier versions out of `documentsDirectory`
// into the keychain, and writes one line to the in-app log for each file that failed, moved or
// had been moved before; files with nothing to do leave no line. Never throws.
QList<LegacyMetadataMigrationReport>
migrateLegacyMetadata(const std::shared_ptr<Keychain>& keychain, const std::shared_ptr<SettingsStore>& settings,
                      const LegacyMetadataMigration::DirectoryProvider& documentsDirectory, CoreLogger& logger);

// The log lines of the reports: "Legacy metadata migration '<key>' from <file>: migrated" (or
// alreadyMigrated), "... from <file> failed: <error>" for a failure.
void logReports(const QList<LegacyMetadataMigrationReport>& reports, CoreLogger& logger);

// Folds the vault's stray backup manifests into its canonical manifest note on the next turn of
// the event loop, so the window that asked is on screen first. Called once for each main window;
// a failure changes nothing and is not shown. Nothing runs when `context` is gone by then.
void scheduleBackupNoteMerge(QObject* context, std::function<VaultRepository&()> vault,
                             std::function<QDateTime()> clock);

} // namespace StartupMigrations
} // namespace kestrow
