import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One row of the panel's sections: a 175-point label column, trailing-aligned, then the control,
// so every section's controls line up. A row without a label keeps the empty column.
RowLayout {
    id: root

    property string label
    default property alias content: slot.data

    Layout.fillWidth: true
    spacing: 10

    Text {
        Layout.preferredWidth: 175
        Layout.minimumWidth: 175
        horizontalAlignment: Text.AlignRight
        text: root.label
        font: DesignSystem.fonts.bodyMedium
        color: DesignSystem.colors.textSecondary
        wrapMode: Text.WordWrap
    }
    RowLayout {
        id: slot
        Layout.fillWidth: true
        spacing: DesignSystem.spacing.sm
    }
}
