#pragma once

#include "AuthenticatorUI/design/gallery/GalleryScene.h"

#include <QString>

namespace kestrow {
class MainWindowViewModel;
}

namespace kestrow::gallery {

// The main window on `section` (empty: the window's own choice), the vault section over the
// fixture vault and the Workspace section over the fixture workspaces, on a vault category, with
// or without the status menu's button. The areas whose screens the window holds draw them in it.
Scene mainWindow(const QString& section, const QString& category = QString(), bool statusButton = false);

// The window's model in a scene mainWindow made.
MainWindowViewModel* shellOf(const Scene& scene);

} // namespace kestrow::gallery
