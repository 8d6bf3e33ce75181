import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A picker whose shown entry is always the model's (`current`): a choice is reported through
// `chosen` and the picker then follows the model again.
ComboBox {
    id: picker

    property int current: -1
    signal chosen(int index)

    currentIndex: current
    font: DesignSystem.fonts.body
    onActivated: (index) => {
        picker.chosen(index)
        currentIndex = Qt.binding(() => picker.current)
    }
    contentItem: Text {
        leftPadding: DesignSystem.spacing.sm
        rightPadding: picker.indicator.width + DesignSystem.spacing.xs
        text: picker.displayText
        font: picker.font
        color: DesignSystem.colors.textPrimary
        opacity: picker.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 30
        radius: DesignSystem.radius.sm
        color: DesignSystem.colors.surface
        border.color: DesignSystem.colors.border
    }
    FocusRing { target: picker; shown: picker.visualFocus }
}
