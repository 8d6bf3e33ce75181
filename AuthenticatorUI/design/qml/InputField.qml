import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A single-line text input on its glass tile.
TextField {
    id: control

    font: DesignSystem.fonts.bodyMedium
    color: DesignSystem.colors.textPrimary
    placeholderTextColor: DesignSystem.colors.textTertiary
    selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
    selectedTextColor: DesignSystem.colors.textPrimary
    leftPadding: 10
    rightPadding: 10
    topPadding: DesignSystem.spacing.sm
    bottomPadding: DesignSystem.spacing.sm
    implicitHeight: Math.max(32, contentHeight + topPadding + bottomPadding)
    Layout.fillWidth: true
    Accessible.name: placeholderText

    background: Item {
        GlassControl { anchors.fill: parent; active: control.activeFocus }
        FocusRing { target: parent; shown: control.activeFocus }
    }
}
