import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The stored certificate text line by line, unchanged and selectable, in a 288-high area that
// scrolls both ways; a long line scrolls sideways, never wraps. Rows are made as they scroll in.
ScrollView {
    id: raw

    property var lines: []

    implicitHeight: 288
    clip: true
    Accessible.name: "Raw Certificate Data"
    ScrollBar.horizontal.policy: ScrollBar.AsNeeded
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    contentWidth: Math.max(list.contentItem.childrenRect.width, availableWidth)

    ListView {
        id: list
        objectName: "certificateRawLines"
        model: raw.lines
        boundsBehavior: Flickable.StopAtBounds
        delegate: TextEdit {
            required property string modelData
            text: modelData
            readOnly: true
            selectByMouse: true
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors.textPrimary
            selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
            wrapMode: TextEdit.NoWrap
        }
    }
}
