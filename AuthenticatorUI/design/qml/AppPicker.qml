import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The menu picker of every screen, drawn in the design system's colours in both schemes, its
// list included. It always shows the model's entry (`current`): a choice is reported through
// `chosen(index)` and the picker then follows `current` again, so a choice the model does not
// take (or has not stored yet) shows the old entry.
ComboBox {
    id: control

    property int current: -1
    signal chosen(int index)

    currentIndex: current
    font: DesignSystem.fonts.body
    onActivated: (index) => {
        control.chosen(index)
        currentIndex = Qt.binding(() => control.current)
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 30
        radius: DesignSystem.radius.sm
        color: control.hovered && control.enabled ? DesignSystem.colors.surfaceMuted : DesignSystem.colors.surface
        border.color: DesignSystem.colors.borderStrong
        opacity: control.enabled ? 1.0 : 0.55
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }
    contentItem: Text {
        leftPadding: 10
        rightPadding: control.indicator.width + 6
        text: control.displayText
        font: control.font
        color: DesignSystem.colors.textPrimary
        opacity: control.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Symbol {
        x: control.width - width - 10
        y: (control.height - height) / 2
        name: "chevron.down"
        size: 11
        color: DesignSystem.colors.textSecondary
        opacity: control.enabled ? 1.0 : 0.55
    }
    delegate: ItemDelegate {
        id: entry
        required property int index
        required property string modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: control.highlightedIndex === index
        text: modelData
        font: control.font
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
        y: control.height + 2
        width: control.width
        implicitHeight: contentItem.implicitHeight + 8
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            radius: DesignSystem.radius.md
            color: DesignSystem.colors.surface
            border.color: DesignSystem.colors.borderStrong
        }
    }
}
