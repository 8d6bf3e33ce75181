#pragma once

#include "AuthenticatorUI/settings/SettingsDataTabModel.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>

class QQmlEngine;

namespace kestrow {

class SettingsStore;

// Opens the settings window: one at a time, a second request brings the open one forward. Each
// window starts from fresh view state (first tab, no pending prompt), which goes when it closes.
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
    };

    SettingsWindowPresenter(QQmlEngine& engine, Parts parts, QObject* parent = nullptr);
    ~SettingsWindowPresenter() override;

    void present();
    void closeWindow();

    QQuickWindow* window() const { return m_window; }
    SettingsViewModel* viewModel() const { return m_model.get(); }
    settings::SettingsDataTabModel* dataTab() const { return m_dataTab.get(); }

private:
    QQmlEngine& m_engine;
    Parts m_parts;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<SettingsViewModel> m_model;
    std::unique_ptr<settings::SettingsDataTabModel> m_dataTab;
};

} // namespace kestrow
