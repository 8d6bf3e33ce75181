// The repository's doors to the export and import service: each hands the service this vault.
#include "AuthenticatorData/VaultRepository.h"

namespace kestrow {

using Service = VaultImportExportService;

// The thread check comes before the service touches the repository. The omitted pointer is passed
// on without being read here, and so it is in the other exports.
QByteArray VaultRepository::exportItems(VaultItemType type, ExportOmissions* omitted)
{
    assertMainThread("exportItems");
    return Service::exportItems(type, *this, omitted);
}

QByteArray VaultRepository::exportAllItems(ExportOmissions* omitted)
{
    assertMainThread("exportAllItems");
    return Service::exportAllItems(*this, omitted);
}

// Path and type go on unchanged: the path is not normalized here, and an empty type reaches the
// service as empty.
QByteArray VaultRepository::exportFolderItems(const QString& folderPath, std::optional<VaultItemType> type,
                                              ExportOmissions* omitted)
{
    assertMainThread("exportFolderItems");
    return Service::exportFolderItems(folderPath, type, *this, omitted);
}

void VaultRepository::exportItemsToFile(const QString& path, VaultItemType type, ExportOmissions* omitted)
{
    assertMainThread("exportItemsToFile");
    Service::exportItemsToFile(path, type, *this, omitted);
}

// The service's count is returned as it is, and its exceptions pass through to the caller.
int VaultRepository::importAllItems(const QByteArray& data, VaultImportConflictPolicy policy, ImportAccess access)
{
    assertMainThread("importAllItems");
    return Service::importAllItems(data, *this, policy, access);
}

// The one method here without a main-thread check: it is const and hands the service only the
// bytes, not the repository.
VaultImportPayloadKind VaultRepository::detectImportPayloadKind(const QByteArray& data) const
{
    return Service::detectPayloadKind(data);
}

int VaultRepository::importData(const QByteArray& data, VaultImportConflictPolicy policy, ImportAccess access)
{
    assertMainThread("importData");
    return Service::importData(data, *this, policy, access);
}

// Unlike importData, the caller names the kind, and it goes to the service ahead of the data.
int VaultRepository::importItemsOfKind(VaultItemType type, const QByteArray& data, VaultImportConflictPolicy policy,
                                       ImportAccess access)
{
    assertMainThread("importItemsOfKind");
    return Service::importItems(type, data, *this, policy, access);
}

int VaultRepository::importFromFile(const QString& path, VaultItemType type, VaultImportConflictPolicy policy,
                                    ImportAccess access)
{
    assertMainThread("importFromFile");
    return Service::importFromFile(path, type, *this, policy, access);
}

// Takes no conflict policy or access, so the preview cannot reflect the policy a later importData
// is given.
VaultImportPreview VaultRepository::previewImport(const QByteArray& data)
{
    assertMainThread("previewImport");
    return Service::previewImport(data, *this);
}

VaultImportPreview VaultRepository::previewKindImport(VaultItemType type, const QByteArray& data)
{
    assertMainThread("previewKindImport");
    return Service::previewKindImport(type, data, *this);
}

// Counterpart of importFromFile, with the same path and type; the file is left to the service.
VaultImportPreview VaultRepository::previewImportFromFile(const QString& path, VaultItemType type)
{
    assertMainThread("previewImportFromFile");
    return Service::previewImportFromFile(path, type, *this);
}

} // namespace kestrow
