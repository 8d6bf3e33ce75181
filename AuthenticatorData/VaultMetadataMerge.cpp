/*
 * Brings folder dictionaries to canonical form and unites two of them kind by kind, the union
 * ending in that same normalisation.
 */
#include "AuthenticatorData/VaultMetadataMerge.h"

#include "AuthenticatorData/KeychainMetadataHelpers.h"

namespace kestrow {

VaultFolderDictionary normalizeFolderDictionary(const VaultFolderDictionary& folders)
{
    VaultFolderDictionary result;
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        QStringList paths = normalizeFolderPaths(it.value());
        if (!paths.isEmpty())
            result.insert(it.key(), std::move(paths));
    }
    return result;
}

VaultFolderDictionary mergeFolderDictionaries(const VaultFolderDictionary& first, const VaultFolderDictionary& second)
{
    VaultFolderDictionary result = second;
    for (auto it = first.constBegin(); it != first.constEnd(); ++it)
        result.insert(it.key(), normalizeFolderPaths(second.value(it.key()) + it.value()));
    // Kinds found only in `second` were copied as given and skipped by the loop, so this pass
    // normalises them and drops empty ones.
    return normalizeFolderDictionary(result);
}

} // namespace kestrow
