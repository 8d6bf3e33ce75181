/*
 * Builds the main window's gallery scene from a shell model and, for the vault and workspace
 * sections, the fixtures behind it. The scene carries the model as its "shell" property; the
 * window factory and shellOf both read it back from there, so callers can go on changing the model
 * before the window is made.
 */
#include "app/windows/gallery/MainWindowScene.h"

#include "AuthenticatorUI/vault/gallery/GalleryVault.h"
#include "AuthenticatorUI/workspaces/gallery/GalleryWorkspaces.h"

#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"

#include <QQuickWindow>

namespace kestrow::gallery {

Scene mainWindow(const QString& section, const QString& category, bool statusButton)
{
    Scene scene;
    auto model = std::make_shared<MainWindowViewModel>();
    if (section == QLatin1String("vault")) {
        auto vault = std::make_shared<GalleryVault>();
        vault->fill();
        // The shell gets only a raw pointer to the fixture's model, so the scene must share
        // ownership of the fixture to keep that pointer valid.
        scene.owned.push_back(vault);
        model->setVault(vault->model.get());
    }
    if (section == QLatin1String("workspace")) {
        // The section as the application composes it: the window is handed the Center's model and
        // its own loader draws the Center's view.
        auto workspaces = std::make_shared<GalleryWorkspaces>();
        scene.owned.push_back(workspaces);
        model->setWorkspaceCenter(workspaces->model.get());
    }
    if (!section.isEmpty())
        model->setSelectedSection(section);
    if (!category.isEmpty())
        model->setSelectedVaultCategory(category);
    model->setShowsStatusMenuButton(statusButton);
    scene.properties.insert(QStringLiteral("shell"), QVariant::fromValue(keep(scene, model)));
    // The factory captures nothing and takes the model from the properties it is handed. The key
    // and pointer type must match those inserted above, since a failed qvariant_cast gives null
    // and the result is dereferenced.
    scene.window = [](QQmlEngine& engine, const QVariantMap& properties) {
        return createMainWindow(engine,
                                *qvariant_cast<MainWindowViewModel*>(properties.value(QStringLiteral("shell"))));
    };
    return scene;
}

MainWindowViewModel* shellOf(const Scene& scene)
{
    return qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
}

} // namespace kestrow::gallery
