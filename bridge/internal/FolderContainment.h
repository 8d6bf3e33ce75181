#pragma once

#include "core/FolderPath.h"

#include <QString>

#include <optional>

namespace kestrow::internal {

// Whether an item's folder lies in a (normalised, non-empty) scope folder: the same folder or one
// below it ("Work" holds "Work/API", not "Workshop"); an item without a folder lies in none.
// Exact and case-sensitive, as every folder limit of grants and credentials is.
inline bool folderContains(const QString& normalizedScope, const std::optional<QString>& itemFolderPath)
{
    const auto item = normalizeFolderPath(itemFolderPath);
    if (!item || normalizedScope.isEmpty())
        return false;
    return *item == normalizedScope || item->startsWith(normalizedScope + u'/');
}

} // namespace kestrow::internal
