/*
 * Holds the update flags and announces a change only when a setter brings a different value, which
 * also stops a bound control from echoing the same value back forever. The check itself is left to
 * the installed action.
 */
#include "app/updates/UpdaterViewModel.h"

namespace kestrow {

UpdaterViewModel::UpdaterViewModel(QObject* parent) : QObject(parent) {}

void UpdaterViewModel::setCanCheckForUpdates(bool value)
{
    if (value != m_canCheckForUpdates) {
        // Stored before the signal, so a slot that reads the property back gets the new value.
        m_canCheckForUpdates = value;
        emit canCheckForUpdatesChanged(value);
    }
}

void UpdaterViewModel::setUpdateAvailable(bool value)
{
    if (value != m_isUpdateAvailable) {
        m_isUpdateAvailable = value;
        emit isUpdateAvailableChanged(value);
    }
}

void UpdaterViewModel::setAutomaticallyChecksForUpdates(bool value)
{
    if (value != m_automaticallyChecksForUpdates) {
        m_automaticallyChecksForUpdates = value;
        emit automaticallyChecksForUpdatesChanged(value);
    }
}

void UpdaterViewModel::checkForUpdates()
{
    // Calling an empty std::function throws std::bad_function_call, hence the test.
    if (m_checkForUpdatesAction) {
        m_checkForUpdatesAction();
    }
}

QString UpdaterViewModel::unavailableExplanation()
{
    return QStringLiteral("Kestrow is installed and updated by your system's package manager.");
}

} // namespace kestrow
