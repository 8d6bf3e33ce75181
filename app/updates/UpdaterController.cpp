/*
 * Joins an updater and a view model so that each follows the other. The constructor copies the
 * updater's values into the view model, then connects the signals that carry later changes. The
 * updater is declared before the view model and so outlives it.
 */
#include "app/updates/UpdaterController.h"

#include <QPointer>

namespace kestrow {

UpdaterController::UpdaterController(QObject* parent)
    : UpdaterController(std::make_unique<PackageManagedUpdates>(), parent)
{}

// `updater` must not be null: it is read at once.
UpdaterController::UpdaterController(std::unique_ptr<SoftwareUpdating> updater, QObject* parent)
    : QObject(parent), m_updater(std::move(updater))
{
    m_viewModel.setAutomaticallyChecksForUpdates(m_updater->automaticallyChecksForUpdates());
    m_viewModel.setCanCheckForUpdates(m_updater->canCheckForUpdates());
    QPointer<UpdaterController> self(this);
    // The QPointer makes a call of this action do nothing once the controller is gone.
    m_viewModel.setCheckForUpdatesAction([self] {
        if (self) {
            self->m_updater->checkForUpdates();
        }
    });

    // The updater's changes arrive queued, on the next pass of the loop.
    connect(
        m_updater.get(), &SoftwareUpdating::canCheckForUpdatesChanged, this,
        [this](bool value) { m_viewModel.setCanCheckForUpdates(value); }, Qt::QueuedConnection);
    connect(
        m_updater.get(), &SoftwareUpdating::automaticallyChecksForUpdatesChanged, this,
        [this](bool value) {
            // Ends the round trip: a true set in the view model goes to the updater, and if the
            // updater signals it back, the values match here.
            if (value != m_viewModel.automaticallyChecksForUpdates()) {
                m_viewModel.setAutomaticallyChecksForUpdates(value);
            }
        },
        Qt::QueuedConnection);
    // The view model's current value was taken from the updater above; only later changes go back.
    connect(&m_viewModel, &UpdaterViewModel::automaticallyChecksForUpdatesChanged, this, [this](bool value) {
        if (value != m_updater->automaticallyChecksForUpdates()) {
            m_updater->setAutomaticallyChecksForUpdates(value);
        }
    });
    // These two use the default connection, so on a single thread the flag changes during the
    // emit, without waiting for the loop.
    connect(m_updater.get(), &SoftwareUpdating::didFindValidUpdate, this,
            [this] { m_viewModel.setUpdateAvailable(true); });
    connect(m_updater.get(), &SoftwareUpdating::didNotFindUpdate, this,
            [this] { m_viewModel.setUpdateAvailable(false); });
}

UpdaterController::~UpdaterController() = default;

} // namespace kestrow
