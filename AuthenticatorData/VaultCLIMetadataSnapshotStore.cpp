#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"

#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kestrow {

std::shared_ptr<VaultCLIMetadataSnapshotStore> VaultCLIMetadataSnapshotStore::shared()
{
    static const std::shared_ptr<VaultCLIMetadataSnapshotStore> store =
        std::make_shared<VaultCLIMetadataSnapshotStore>(Paths::fromSystemEnvironment());
    return store;
}

VaultCLIMetadataSnapshotStore::VaultCLIMetadataSnapshotStore(const Paths& paths) : m_dataDirectory(paths.dataDir())
{
}

QString VaultCLIMetadataSnapshotStore::directoryPath() const
{
    return Paths::join(m_dataDirectory, QString::fromLatin1(kDirectoryName));
}

QString VaultCLIMetadataSnapshotStore::filePath() const
{
    return Paths::join(directoryPath(), QString::fromLatin1(kFileName));
}

void VaultCLIMetadataSnapshotStore::save(const VaultCLIMetadataSnapshot& snapshot)
{
    const QString directory = directoryPath();
    const QString file = filePath();
    if (!QFileInfo(directory).isDir())
        files::ensurePrivateDirectory(directory);
    // An existing directory may have been widened; the save still counts when it cannot be narrowed.
    ::chmod(QFile::encodeName(directory).constData(), files::kPrivateDirectoryMode);

    const QByteArray bytes = snapshot.encode();
    {
        // Writers in several processes take turns, so each replacement is whole and in order.
        const files::FileLock lock(files::lockPathFor(file));
        files::writeFileAtomically(file, bytes, files::kPrivateFileMode);
    }
    ::chmod(QFile::encodeName(file).constData(), files::kPrivateFileMode);
}

std::optional<QByteArray> VaultCLIMetadataSnapshotStore::loadBytes() const
{
    return files::readOwnedFile(filePath(), kMaxFileSize, false);
}

std::optional<VaultCLIMetadataSnapshot> VaultCLIMetadataSnapshotStore::load() const
{
    const std::optional<QByteArray> bytes = loadBytes();
    if (!bytes)
        return std::nullopt;
    return VaultCLIMetadataSnapshot::decode(*bytes);
}

} // namespace kestrow
