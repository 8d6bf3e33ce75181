#pragma once

#include <QString>

namespace kestrow {

// Where a launch puts a command it could not run. The window's implementation writes the
// system clipboard; this module has no Qt Gui and only calls through this seam.
class WorkspaceClipboard {
public:
    virtual ~WorkspaceClipboard() = default;
    virtual void setText(const QString& text) = 0;
};

} // namespace kestrow
