import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Settings

// The settings window's content, with the lock screen over everything it shows while the
// application is locked. The window (SettingsWindow.qml) shows it once its own first frame is out.
Item {
    id: root
    objectName: "settingsWindowBody"

    required property var settings
    property var dataTab: null
    property var updater: null
    property var appLock: null

    SettingsWindowContent {
        anchors.fill: parent
        settings: root.settings
        dataTab: root.dataTab
        updater: root.updater
    }

    // Locked before the lock screen is presented: nothing shows yet either.
    Rectangle {
        objectName: "settingsLockedCover"
        parent: Overlay.overlay
        anchors.fill: parent
        z: 9999
        visible: root.appLock !== null && root.appLock.isLocked
        color: DesignSystem.colors.background
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: (wheel) => wheel.accepted = true }
    }
    // Made the first time the lock asks for its screen.
    ViewLoader {
        objectName: "settingsAppLockLoader"
        active: root.appLock !== null && (root.appLock.shouldShowLockUI || item !== null)
        parent: Overlay.overlay
        anchors.fill: parent
        z: 10000
        view: "qrc:/qt/qml/Kestrow/Settings/AppLockView.qml"

        function viewProperties() {
            return ({ service: root.appLock })
        }
    }
}
