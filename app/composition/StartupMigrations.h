#pragma once

#include "AuthenticatorData/LegacyMetadataMigration.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QQuickWindow;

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
QList<LegacyMetadataMigrationReport> migrateLegacyMetadata(
    const std::shared_ptr<Keychain>& keychain, const std::shared_ptr<SettingsStore>& settings,
    const LegacyMetadataMigration::DirectoryProvider& documentsDirectory, CoreLogger& logger);

// The log lines of the reports: "Legacy metadata migration '<key>' from <file>: migrated" (or
// alreadyMigrated), "... from <file> failed: <error>" for a failure.
void logReports(const QList<LegacyMetadataMigrationReport>& reports, CoreLogger& logger);

// Folds the vault's stray backup manifests into its canonical manifest note once `window` has put
// out a frame holding its whole content (a window without a `contentReady` property: its first
// frame), so the merge, which reads the whole vault, keeps neither the first frame nor the content
// from the screen. Called once for each main window; a failure changes nothing and is not shown.
// Nothing runs when the window is gone by then. The merge is the last of the window's start-up
// work: `settled`, when given, runs right after it, whether it wrote, found nothing or failed.
void scheduleBackupNoteMerge(QQuickWindow* window, std::function<VaultRepository&()> vault,
                             std::function<QDateTime()> clock, std::function<void()> settled = {});

} // namespace StartupMigrations
} // namespace kestrow
