// `.kestrow/workspace.json` bytes through the workspace summary reader: it never throws, a usable
// summary has a name and a vault folder, and no managed env file it keeps can leave the root by
// its text (absolute, empty or holding "..").
#include "workspace/WorkspaceCenterSummary.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const WorkspaceCenterSummary summary =
        WorkspaceCenterSummary::fromConfiguration(QStringLiteral("/work/shop"), bytes);
    if (summary.rootPath != QStringLiteral("/work/shop"))
        std::abort();
    if (summary.isConfigInvalid) {
        if (summary.name != QStringLiteral("shop") || summary.folder != QStringLiteral("Invalid config") ||
            !summary.envFiles.isEmpty())
            std::abort();
        return 0;
    }
    if (summary.name.trimmed().isEmpty() || summary.folder.trimmed().isEmpty())
        std::abort();
    for (const WorkspaceManagedEnvFile& file : summary.envFiles) {
        if (file.relativePath.isEmpty() || file.relativePath.startsWith(u'/') ||
            file.relativePath.contains(QStringLiteral("..")))
            std::abort();
    }
    return 0;
}
