import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Settings

// The settings window, 680 by 560, with the lock screen over everything it shows while the
// application is locked.
AppWindow {
    id: window
    objectName: "settingsWindow"

    required property var settings
    property var dataTab: null
    property var updater: null
    property var appLock: null

    title: "Settings"
    width: 680
    height: 560
    minimumWidth: 680
    minimumHeight: 560
    maximumWidth: 680
    maximumHeight: 560

    SettingsWindowContent {
        anchors.fill: parent
        settings: window.settings
        dataTab: window.dataTab
        updater: window.updater
    }

    // Locked before the lock screen is presented: nothing shows yet either.
    Rectangle {
        objectName: "settingsLockedCover"
        parent: Overlay.overlay
        anchors.fill: parent
        z: 9999
        visible: window.appLock !== null && window.appLock.isLocked
        color: DesignSystem.colors.background
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: (wheel) => wheel.accepted = true }
    }
    Loader {
        objectName: "settingsAppLockLoader"
        active: window.appLock !== null
        parent: Overlay.overlay
        anchors.fill: parent
        z: 10000
        sourceComponent: AppLockView { service: window.appLock }
    }
}
