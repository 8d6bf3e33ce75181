import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The stored certificate text line by line, unchanged and selectable, in a 288-high area that
// scrolls both ways; a long line scrolls sideways, never wraps. Rows are made as they scroll in.
ListView {
    id: raw
    objectName: "certificateRawLines"

    property var lines: []
    // The widest row made so far: what the area scrolls sideways to.
    property real widest: 0

    implicitHeight: 288
    clip: true
    model: raw.lines
    contentWidth: Math.max(widest, width)
    flickableDirection: Flickable.AutoFlickIfNeeded
    boundsBehavior: Flickable.StopAtBounds
    Accessible.name: "Raw Certificate Data"
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

    delegate: TextEdit {
        required property string modelData
        text: modelData
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        font: DesignSystem.fonts.monoCaption
        color: DesignSystem.colors.textPrimary
        selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
        wrapMode: TextEdit.NoWrap
        // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
        // qmllint disable unqualified
        Component.onCompleted: raw.widest = Math.max(raw.widest, implicitWidth)
        // qmllint enable unqualified
    }
}
