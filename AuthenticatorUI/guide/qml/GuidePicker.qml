import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A narrow menu picker drawn with the design tokens (its list included), so it reads in both
// schemes.
ComboBox {
    id: control

    implicitWidth: 130
    font: DesignSystem.fonts.bodyMedium

    contentItem: Text {
        leftPadding: 10
        rightPadding: control.indicator.width + 6
        text: control.displayText
        font: control.font
        color: DesignSystem.colors.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Symbol {
        x: control.width - width - 8
        y: (control.height - height) / 2
        name: "chevron.down"
        size: 12
        color: DesignSystem.colors.textSecondary
    }
    background: Item {
        implicitHeight: 32
        GlassControl { anchors.fill: parent; active: control.hovered || control.pressed }
        FocusRing { target: parent; shown: control.visualFocus }
    }
    delegate: ItemDelegate {
        id: choice
        required property int index
        required property string modelData
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: choice.modelData
            font: control.font
            color: DesignSystem.colors.textPrimary
        }
        background: Rectangle {
            color: choice.highlighted ? DesignSystem.alpha(DesignSystem.colors.accent, 0.16) : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 2
        width: control.width
        padding: 4
        implicitHeight: contentItem.implicitHeight + 8
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            radius: DesignSystem.radius.md
            color: DesignSystem.colors.surface
            border.width: 1
            border.color: DesignSystem.colors.border
        }
    }
}
