import QtQuick
import Kestrow.Design

// A short note at the bottom of a window after each copy: what was copied, or why it failed.
Rectangle {
    id: note

    property bool failed: false
    property alias text: label.text

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: DesignSystem.spacing.xl
    width: label.implicitWidth + 2 * DesignSystem.spacing.lg
    height: label.implicitHeight + 2 * DesignSystem.spacing.sm
    radius: height / 2
    color: failed ? DesignSystem.colors.danger : DesignSystem.colors.textPrimary
    opacity: 0
    visible: opacity > 0
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    function show(message, isFailure) {
        failed = isFailure
        label.text = message
        opacity = 1
        hide.restart()
    }

    Behavior on opacity {
        enabled: !DesignSystem.reduceMotion
        NumberAnimation { duration: DesignSystem.motion.normal }
    }
    Timer { id: hide; interval: 2400; onTriggered: note.opacity = 0 }
    Connections {
        target: ClipboardService
        function onCopied(message) { note.show(message, false) }
        function onCopyFailed(message) { note.show(message, true) }
    }

    Text {
        id: label
        anchors.centerIn: parent
        font: DesignSystem.fonts.bodyMedium
        color: DesignSystem.colors.background
    }
}
