import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A settings row: a title in the settings rows' font and, at the trailing edge, a 140-point
// picker of labelled durations; the title dims while the picker is off.
// `chosen(index)` reports a choice; the picker always shows the stored entry (`currentIndex`),
// so a choice the model does not store yet (or refuses) shows the old entry again.
RowLayout {
    id: root

    property string title
    property alias labels: picker.model
    property int currentIndex: -1
    property alias pickerEnabled: picker.enabled
    property string pickerName
    signal chosen(int index)

    Layout.fillWidth: true
    spacing: DesignSystem.spacing.lg

    Text {
        Layout.fillWidth: true
        text: root.title
        font: DesignSystem.fonts.bodyMedium
        color: DesignSystem.colors.textPrimary
        opacity: picker.enabled ? 1.0 : 0.55
        elide: Text.ElideRight
    }
    AppPicker {
        id: picker
        objectName: root.pickerName
        Layout.preferredWidth: 140
        current: root.currentIndex
        Accessible.name: root.title
        onChosen: (index) => root.chosen(index)
    }
}
