import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A read-only labelled value with its action buttons at the trailing edge. The placeholder stands
// in for an empty value, in the tertiary colour. Prose wraps at word boundaries (a word longer
// than the line alone is broken); a path or an address (`elidesMiddle`) keeps one line and loses
// its middle, with the whole value in its tooltip.
Item {
    id: root

    property string label
    property string value
    property string placeholder: "—"
    property string layout: "stacked"
    property font valueFont: DesignSystem.fonts.bodyMedium
    property color valueColor: "transparent"
    property int valueLineLimit: 0
    property bool elidesMiddle: false
    property real insetTop: DesignSystem.spacing.lg
    property real insetLeading: DesignSystem.spacing.lg
    property real insetBottom: DesignSystem.spacing.lg
    property real insetTrailing: DesignSystem.spacing.lg
    default property alias accessory: accessoryRow.data

    readonly property string shownText: value.length > 0 ? value : placeholder

    implicitHeight: row.implicitHeight + insetTop + insetBottom
    implicitWidth: row.implicitWidth + insetLeading + insetTrailing
    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + shownText

    RowLayout {
        id: row
        anchors { fill: parent; topMargin: root.insetTop; bottomMargin: root.insetBottom; leftMargin: root.insetLeading; rightMargin: root.insetTrailing }
        spacing: DesignSystem.spacing.md

        GridLayout {
            Layout.fillWidth: true
            columns: root.layout === "inline" ? 2 : 1
            rowSpacing: 2
            columnSpacing: DesignSystem.spacing.lg

            Text {
                text: root.label
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            TextEdit {
                Layout.fillWidth: true
                visible: !root.elidesMiddle
                readOnly: true
                selectByMouse: true
                text: root.shownText
                font: root.valueFont
                wrapMode: TextEdit.Wrap
                horizontalAlignment: root.layout === "inline" ? TextEdit.AlignRight : TextEdit.AlignLeft
                color: root.valueColor.a > 0 ? root.valueColor
                       : root.shownText === root.placeholder ? DesignSystem.colors.textTertiary : DesignSystem.colors.textPrimary
                selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
                clip: root.valueLineLimit > 0
                Layout.maximumHeight: root.valueLineLimit > 0 ? root.valueLineLimit * fontMetrics.lineSpacing : -1
                FontMetrics { id: fontMetrics; font: root.valueFont }
            }
            PathText {
                Layout.fillWidth: true
                visible: root.elidesMiddle
                text: root.shownText
                font: root.valueFont
                horizontalAlignment: root.layout === "inline" ? Text.AlignRight : Text.AlignLeft
                color: root.valueColor.a > 0 ? root.valueColor
                       : root.shownText === root.placeholder ? DesignSystem.colors.textTertiary : DesignSystem.colors.textPrimary
            }
        }
        // Without actions the row takes no room, nor the spacing before it: the value then ends
        // at the trailing inset.
        Row {
            id: accessoryRow
            spacing: DesignSystem.spacing.xs
            visible: children.length > 0
        }
    }
}
