import QtQuick
import QtQuick.Controls
import Kestrow.Design

// One choice of a set that excludes the others, in the design system's colours in both schemes.
// Put the choices of one question in one ButtonGroup: the arrow keys then move to the previous or
// next choice and take it, as a keyboard user expects of a radio group.
RadioButton {
    id: control

    font: DesignSystem.fonts.body
    spacing: text.length > 0 ? DesignSystem.spacing.sm : 0
    Accessible.role: Accessible.RadioButton
    Accessible.name: text

    // The choice `step` places away in this button's group, in reading order (top to bottom, then
    // leading to trailing: the group lists its buttons in no order of its own), skipping those that
    // cannot be taken; null at either end.
    function neighbour(step) {
        const group = control.ButtonGroup.group
        if (!group)
            return null
        const buttons = []
        for (let j = 0; j < group.buttons.length; ++j)
            buttons.push(group.buttons[j])
        const placeOf = (button) => button.mapToItem(null, 0, 0)
        buttons.sort((a, b) => {
            const pa = placeOf(a)
            const pb = placeOf(b)
            return pa.y !== pb.y ? pa.y - pb.y : pa.x - pb.x
        })
        const at = buttons.indexOf(control)
        for (let i = at + step; at >= 0 && i >= 0 && i < buttons.length; i += step) {
            if (buttons[i].enabled && buttons[i].visible)
                return buttons[i]
        }
        return null
    }
    function moveTo(step) {
        const next = neighbour(step)
        if (!next)
            return
        next.forceActiveFocus(Qt.TabFocusReason)
        // As a click does: through the control, so the owner's binding of `checked` stays.
        if (!next.checked) {
            next.toggle()
            next.toggled()
        }
    }
    Keys.onUpPressed: moveTo(-1)
    Keys.onLeftPressed: moveTo(-1)
    Keys.onDownPressed: moveTo(1)
    Keys.onRightPressed: moveTo(1)

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        color: control.checked ? DesignSystem.colors.accent
                               : control.hovered && control.enabled ? DesignSystem.colors.accentSurface
                                                                    : DesignSystem.colors.surface
        // An empty circle is only its outline, so the outline takes the tertiary text colour.
        border.color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.textTertiary
        opacity: control.enabled ? 1.0 : 0.45
        Rectangle {
            objectName: "radioDot"
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: width / 2
            color: "white"
            visible: control.checked
            scale: control.down ? 0.75 : 1.0
        }
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: DesignSystem.colors.textPrimary
        opacity: control.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
