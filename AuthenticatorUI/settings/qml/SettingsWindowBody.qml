import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Settings

// The settings window's content, with the lock screen over everything it shows while the
// application is locked, in the design's body font, which the plain controls inside take. It is
// made in the window (SettingsWindow.qml) once the window's own first frame is out.
Control {
    id: root
    objectName: "settingsWindowBody"

    required property SettingsViewModel settings
    property SettingsDataTabModel dataTab: null
    property var updater: null
    property var appLock: null
    property var remoteApproval: null
    property url remoteApprovalSection

    anchors.fill: parent
    font: DesignSystem.fonts.body

    // The tool tip the controls share is a popup, which takes no font from the window: the body
    // font, as in every other window.
    Binding {
        target: root.ToolTip.toolTip
        property: "font"
        value: DesignSystem.fonts.body
    }

    SettingsWindowContent {
        anchors.fill: parent
        settings: root.settings
        dataTab: root.dataTab
        updater: root.updater
        remoteApproval: root.remoteApproval
        remoteApprovalSection: root.remoteApprovalSection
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
    // Made the first time the lock asks for its screen, and kept.
    Loader {
        id: lockLoader
        objectName: "settingsAppLockLoader"
        active: root.appLock !== null && (root.appLock.shouldShowLockUI || item !== null)
        parent: Overlay.overlay
        anchors.fill: parent
        z: 10000

        function show() {
            setSource(Qt.resolvedUrl("AppLockView.qml"), { service: root.appLock })
        }

        onActiveChanged: if (active) show()
        Component.onCompleted: if (active) show()
    }
}
