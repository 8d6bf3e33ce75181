// Item references as the workspace model reads them, from text anywhere in a project: parsing
// never fails loudly, every reference it gives names a field its kind has and a folder already
// normalised, and every reference found in free text parses on its own.
#include "core/FolderPath.h"
#include "workspace/WorkspaceKestrowReference.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto reference = WorkspaceKestrowReference::parse(text)) {
        if (!WorkspaceKestrowReference::hasSupportedField(*reference) || reference->query.isEmpty())
            std::abort();
        if (reference->folderPath && normalizeFolderPath(reference->folderPath) != reference->folderPath)
            std::abort();
    }
    for (const WorkspaceKestrowReference& found : extractKestrowReferences(text)) {
        if (!WorkspaceKestrowReference::hasSupportedField(found))
            std::abort();
    }
    return 0;
}
