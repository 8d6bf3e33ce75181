import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A settings row as the desktop lays one out: the label and, under it, a subtitle on the left,
// wrapping at word boundaries (or, in `detail`, a line of its own, such as one with code spans);
// the control (a switch, a picker, a button) on the right, centred on the text beside it.
// The geometry is bindings, not a layout pass: a label that wraps makes the row taller, and the
// control follows the row's height whenever it settles, however the width arrived.
Item {
    id: row

    property string label
    property string subtitle
    default property alias control: controlSlot.data
    // Shown under the label in place of a plain subtitle; its items fill the column's width.
    property alias detail: detailSlot.data
    readonly property real spacing: DesignSystem.spacing.lg

    Layout.fillWidth: true
    // The natural width, unwrapped: it never depends on the width the row is given.
    implicitWidth: Math.max(labelText.implicitWidth, subtitleText.visible ? subtitleText.implicitWidth : 0)
                   + spacing + controlSlot.implicitWidth
    implicitHeight: Math.max(texts.implicitHeight, controlSlot.implicitHeight)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, row.width - controlSlot.width - row.spacing)
        spacing: 2
        Text {
            id: labelText
            objectName: "settingsRowLabel"
            width: parent.width
            text: row.label
            font: DesignSystem.fonts.bodyMedium
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.WordWrap
        }
        Text {
            id: subtitleText
            objectName: "settingsRowSubtitle"
            width: parent.width
            visible: row.subtitle.length > 0
            text: row.subtitle
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            wrapMode: Text.WordWrap
        }
        ColumnLayout {
            id: detailSlot
            width: parent.width
            visible: children.length > 0
            spacing: 2
        }
    }
    Item {
        id: controlSlot
        objectName: "settingsRowControl"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        width: implicitWidth
        height: implicitHeight
    }
}
