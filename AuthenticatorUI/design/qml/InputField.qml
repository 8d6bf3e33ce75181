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
    // The text of the field's visible label, which names it to assistive tools (the placeholder
    // names a field without one). Set this, not `Accessible.name`: a masked field's own name
    // reads empty through Qt Quick.
    property string label: ""
    readonly property string accessibleLabel: label.length > 0 ? label : placeholderText
    // Why the text cannot be saved as it stands (shown beside the field by its form), read as the
    // field's description; empty while there is nothing to mend.
    property string errorText: ""
    Accessible.name: accessibleLabel
    Accessible.description: errorText

    // An assistive tool (any program of the user can be one) reads a field's text through its
    // accessible element and hears of its changes. A field that hides its text behind dots stays
    // out of the tree and, being no text element then, tells of no change (the old and new text
    // of each change would be in it); a password element with the label's name and the field's
    // focus stands in for it, which has no text at all.
    Accessible.ignored: echoMode !== TextInput.Normal
    // The text input makes itself a text element again when accessibility comes on.
    function keepAccessibleRole() {
        const role = echoMode === TextInput.Normal ? Accessible.EditableText : Accessible.Client
        if (Accessible.role !== role)
            Accessible.role = role
    }
    onEchoModeChanged: keepAccessibleRole()
    Accessible.onRoleChanged: keepAccessibleRole()
    Component.onCompleted: keepAccessibleRole()
    MaskedFieldAccessible {
        id: standIn
        objectName: "passwordFieldAccessible"
        anchors.fill: parent
        enabled: control.echoMode !== TextInput.Normal
        label: control.accessibleLabel
        hint: control.errorText.length > 0 ? control.errorText : control.placeholderText
        editable: !control.readOnly
        fieldFocused: control.activeFocus
        Accessible.ignored: !standIn.enabled
    }

    background: Item {
        GlassControl { anchors.fill: parent; active: control.activeFocus }
        FocusRing { target: parent; shown: control.activeFocus }
    }
}
