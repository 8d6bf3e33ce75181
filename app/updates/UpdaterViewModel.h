#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kestrow {

// What the settings window and the main window show of updates: whether a check can run, the
// outcome of the latest check, and the automatic-check setting. The controller that owns the
// updater keeps these in step; the view model itself only holds them and runs the check action
// it was given.
class UpdaterViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool isUpdateAvailable READ isUpdateAvailable NOTIFY isUpdateAvailableChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(QString checkForUpdatesTitle READ checkForUpdatesTitle CONSTANT)
    Q_PROPERTY(QString unavailableExplanation READ unavailableExplanation CONSTANT)

public:
    explicit UpdaterViewModel(QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    void setCanCheckForUpdates(bool value);
    bool isUpdateAvailable() const { return m_isUpdateAvailable; }
    void setUpdateAvailable(bool value);
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    void setAutomaticallyChecksForUpdates(bool value);

    void setCheckForUpdatesAction(std::function<void()> action) { m_checkForUpdatesAction = std::move(action); }
    // Runs the installed check action; nothing when none is installed.
    Q_INVOKABLE void checkForUpdates();

    static QString checkForUpdatesTitle() { return QStringLiteral("Check for Updates…"); }
    static QString unavailableExplanation();

signals:
    // Each property has a signal of its own, sent only on a real change.
    void canCheckForUpdatesChanged(bool value);
    void isUpdateAvailableChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);

private:
    bool m_canCheckForUpdates = false;
    bool m_isUpdateAvailable = false;
    bool m_automaticallyChecksForUpdates = false;
    std::function<void()> m_checkForUpdatesAction;
};

} // namespace kestrow
