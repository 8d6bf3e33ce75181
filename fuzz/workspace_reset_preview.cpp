// Dry-run text through the reset preview reader: it never fails, every section it keeps has rows
// and one of the four titles, and the restore warning names a path only when the text reports
// one as unavailable.
#include "workspace/WorkspaceResetPreviewSummary.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const WorkspaceResetPreviewSummary summary = WorkspaceResetPreviewSummary::parse(text);
    for (const WorkspaceResetPreviewSummary::Section& section : summary.sections) {
        if (section.rows.isEmpty())
            std::abort();
        if (section.title != u"Workspace config" && section.title != u"Managed env files" &&
            section.title != u"Agent rules" && section.title != u"Env restore")
            std::abort();
    }
    const auto warning = workspaceResetRestoreWarning(text);
    if (warning.has_value() != text.contains(u": restore unavailable"))
        std::abort();
    return 0;
}
