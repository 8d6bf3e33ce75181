import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The lock screen over a window while the app lock asks for it: nothing behind it shows or takes
// a click or key. Shown after a return to the app it starts the prompt by itself, once per
// presentation; shown after an inactivity lock it waits for Unlock.
FocusScope {
    id: root
    objectName: "appLockView"

    property var service: AppLock

    visible: service.shouldShowLockUI
    focus: visible
    Accessible.role: Accessible.Pane
    Accessible.name: title.text

    // Asked once the presentation is complete: the service shows the screen first and sets
    // whether it should prompt right after.
    function appeared() {
        if (!visible)
            return
        holdFocus()
        if (service.consumeUnlockPrompt())
            service.requestUnlock()
    }
    // The keyboard stays on the Unlock button, which shows its focus ring as keyboard focus does.
    function holdFocus() {
        if (!visible || unlockButton.visualFocus)
            return
        unlockButton.forceActiveFocus(Qt.TabFocusReason)
        // Focus handed back within the screen (the button enabled again) comes without a reason.
        unlockButton.focusReason = Qt.TabFocusReason
    }
    // Qt 6.4's linter takes Qt.callLater for a property, not the method it is.
    onVisibleChanged: if (visible) Qt.callLater(appeared) // qmllint disable type
    Component.onCompleted: if (visible) Qt.callLater(appeared) // qmllint disable type
    // Whatever took the focus meanwhile (a sheet closing, the window coming back) gives it back,
    // and the button, off while the prompt is open, takes the keyboard back when it ends.
    readonly property bool windowActive: Window.active
    readonly property Item windowFocusItem: Window.activeFocusItem
    readonly property bool unlocking: service.unlocking
    onWindowActiveChanged: Qt.callLater(holdFocus) // qmllint disable type
    onWindowFocusItemChanged: Qt.callLater(holdFocus) // qmllint disable type
    onUnlockingChanged: Qt.callLater(holdFocus) // qmllint disable type

    Rectangle {
        anchors.fill: parent
        color: DesignSystem.colors.background
    }
    // Every click and wheel stays here.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }
    Keys.onPressed: (event) => {
        // Only the Unlock button answers keys; nothing reaches the window beneath, and Tab
        // moves the focus nowhere.
        event.accepted = true
    }

    GlassSurface {
        anchors.centerIn: parent
        interactive: true
        width: column.implicitWidth + 2 * 24
        height: column.implicitHeight + 2 * 24

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: DesignSystem.spacing.lg

            VaultItemIconTile {
                Layout.alignment: Qt.AlignHCenter
                symbol: "lock.fill"
                tone: DesignSystem.colors.accent
                size: 72
                Accessible.ignored: true
            }
            Label {
                id: title
                objectName: "lockTitle"
                Layout.alignment: Qt.AlignHCenter
                text: "Kestrow Locked"
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
            }
            AppButton {
                id: unlockButton
                objectName: "unlockButton"
                Layout.alignment: Qt.AlignHCenter
                kind: "primary"
                text: "Unlock"
                symbol: "lock.open.fill"
                font: DesignSystem.fonts.bodyMedium
                enabled: !root.service.unlocking
                topPadding: DesignSystem.spacing.md
                bottomPadding: DesignSystem.spacing.md
                leftPadding: DesignSystem.spacing.xl
                rightPadding: DesignSystem.spacing.xl
                Accessible.name: "Unlock Authenticator"
                Accessible.description: "Enter your login password to unlock"
                onClicked: root.service.requestUnlock()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
