#pragma once

#include <QQuickWindow>
#include <QUrl>

#include <memory>

class QObject;
class QQmlEngine;

namespace kestrow::settings {

// What the settings window shows: the view model of its tabs, and optionally the Data tab's
// model, the updates card's and the app lock.
struct SettingsWindowParts {
    QObject* settings = nullptr;
    QObject* dataTab = nullptr;
    QObject* updater = nullptr;
    QObject* appLock = nullptr;
    // The Remote Approval section of the Security tab (a QML file of the application) and its
    // view model; none when both are not given.
    QObject* remoteApproval = nullptr;
    QUrl remoteApprovalSection = {};
};

// Makes the settings window, ready to show: its first frame is only its size and background,
// and its content comes in whole right after that frame (see design::createFrameFirstWindow).
// None, with the reason logged, when it did not load. The engine is one prepareSettingsEngine
// prepared, and outlives the window.
std::unique_ptr<QQuickWindow> createSettingsWindow(QQmlEngine& engine, const SettingsWindowParts& parts);

// A settings window is kept hidden between openings, without its content: reopened, it costs a
// frame of its background and not the making of a window. It empties itself when it is closed
// (design::emptyOnClose); this empties one hidden otherwise: nothing it showed stays in it.
void emptySettingsWindow(QQuickWindow& window);
// Readies an emptied one to show again over `parts`, frame first, as createSettingsWindow does.
void refillSettingsWindow(QQuickWindow& window, const SettingsWindowParts& parts);

} // namespace kestrow::settings
