import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A settings row: a title and, at the trailing edge, a 140-point picker of labelled durations,
// drawn in the design system's colours in both schemes, its list included.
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
    spacing: DesignSystem.spacing.md

    Text {
        Layout.fillWidth: true
        text: root.title
        font: DesignSystem.fonts.bodyMedium
        color: DesignSystem.colors.textPrimary
        opacity: picker.enabled ? 1.0 : 0.55
        elide: Text.ElideRight
    }
    ComboBox {
        id: picker
        objectName: root.pickerName
        Layout.preferredWidth: 140
        implicitHeight: 30
        currentIndex: root.currentIndex
        font: DesignSystem.fonts.body
        Accessible.name: root.title
        onActivated: (index) => {
            root.chosen(index)
            currentIndex = Qt.binding(() => root.currentIndex)
        }

        background: Rectangle {
            radius: DesignSystem.radius.sm
            color: picker.hovered && picker.enabled ? DesignSystem.colors.surfaceMuted : DesignSystem.colors.surface
            border.color: DesignSystem.colors.borderStrong
            opacity: picker.enabled ? 1.0 : 0.55
        }
        contentItem: Text {
            leftPadding: 10
            rightPadding: picker.indicator.width + 6
            text: picker.displayText
            font: picker.font
            color: DesignSystem.colors.textPrimary
            opacity: picker.enabled ? 1.0 : 0.55
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: Symbol {
            x: picker.width - width - 10
            y: (picker.height - height) / 2
            name: "chevron.down"
            size: 11
            color: DesignSystem.colors.textSecondary
            opacity: picker.enabled ? 1.0 : 0.55
        }
        delegate: ItemDelegate {
            id: entry
            required property int index
            required property string modelData
            width: ListView.view ? ListView.view.width : implicitWidth
            highlighted: picker.highlightedIndex === index
            text: modelData
            font: picker.font
            contentItem: Text {
                text: entry.text
                font: entry.font
                color: entry.highlighted ? "white" : DesignSystem.colors.textPrimary
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: DesignSystem.radius.sm
                color: entry.highlighted ? DesignSystem.colors.accent : "transparent"
            }
        }
        popup: Popup {
            y: picker.height + 2
            width: picker.width
            implicitHeight: contentItem.implicitHeight + 8
            padding: 4
            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: picker.popup.visible ? picker.delegateModel : null
                currentIndex: picker.highlightedIndex
            }
            background: Rectangle {
                radius: DesignSystem.radius.md
                color: DesignSystem.colors.surface
                border.color: DesignSystem.colors.borderStrong
            }
        }
        FocusRing { target: picker; shown: picker.visualFocus }
    }
}
