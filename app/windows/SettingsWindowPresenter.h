#pragma once

#include "AuthenticatorUI/settings/SettingsDataTabModel.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include <QObject>
#include <QQuickWindow>

#include <functional>
#include <memory>

class QQmlEngine;

namespace kestrow {

class SettingsStore;

// Opens the settings window: one at a time, a second request brings the open one forward. Each
// opening starts from fresh view state (first tab, no pending prompt) and fresh content, which go
// when it closes. The window itself is made at the first opening and kept, hidden and empty,
// between openings, so that reopening it costs no more than a bare window's first frame.
// The window carries the lock screen over its content while the application is locked.
class SettingsWindowPresenter final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        SettingsStore& settings;
        // Built anew for each window.
        std::function<SettingsServices()> services;
        std::function<std::unique_ptr<settings::SettingsDataTabModel>()> dataTab;
        QObject* updater = nullptr;
        QObject* appLock = nullptr;
        // The Remote Approval section's view model; the section is shown only with one.
        QObject* remoteApproval = nullptr;
        QUrl remoteApprovalSection = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/RemoteApprovalSection.qml"));
        // The window the settings window opens beside (the main window), when one shows.
        std::function<QWindow*()> beside = {};
    };

    // Where a window of `size` goes beside `anchor` (a frame, in screen coordinates) within the
    // screen's `available` area: to its right, else to its left, else over its right part; always
    // inside the area, top edges level where the area allows.
    static QPoint placeBeside(const QRect& anchor, const QSize& size, const QRect& available);
    static constexpr int kBesideGap = 16;

    SettingsWindowPresenter(QQmlEngine& engine, Parts parts, QObject* parent = nullptr);
    ~SettingsWindowPresenter() override;

    void present();
    // Closes the window and lets go of its content and view state; the window is kept hidden.
    void closeWindow();

    // The window while it is open, or kept hidden after its first opening.
    QQuickWindow* window() const { return m_window.get(); }
    SettingsViewModel* viewModel() const { return m_model.get(); }
    settings::SettingsDataTabModel* dataTab() const { return m_dataTab.get(); }

signals:
    // A setting was stored from the window (the services that follow one read it again).
    void settingsChanged();

private:
    void placeBesideAnchor();

    bool makeWindow(const settings::SettingsWindowParts& parts);

    QQmlEngine& m_engine;
    Parts m_parts;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<SettingsViewModel> m_model;
    std::unique_ptr<settings::SettingsDataTabModel> m_dataTab;
};

} // namespace kestrow
