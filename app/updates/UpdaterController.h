#pragma once

#include "app/updates/SoftwareUpdating.h"
#include "app/updates/UpdaterViewModel.h"

#include <QObject>

#include <memory>

namespace kestrow {

// Keeps the update view model and the updater in step in both directions. The updater's values
// reach the view model on the next pass of the event loop; the automatic-check setting is
// written across only when it differs, so a change never echoes back and forth, and creating
// the controller never writes to the updater.
class UpdaterController final : public QObject {
    Q_OBJECT

public:
    // Production: the package-managed updater, which never checks.
    explicit UpdaterController(QObject* parent = nullptr);
    explicit UpdaterController(std::unique_ptr<SoftwareUpdating> updater, QObject* parent = nullptr);
    ~UpdaterController() override;

    SoftwareUpdating& updater() { return *m_updater; }
    UpdaterViewModel& viewModel() { return m_viewModel; }

private:
    std::unique_ptr<SoftwareUpdating> m_updater;
    UpdaterViewModel m_viewModel;
};

} // namespace kestrow
