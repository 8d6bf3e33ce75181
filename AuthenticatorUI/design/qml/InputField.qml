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

    // An assistive tool (any program of the user can be one) reads a field's text through its
    // accessible element and hears of its changes. A field that hides its text behind dots stays
    // out of the tree and, being no text element then, tells of no change (the old and new text
    // of each change would be in it); an element with its name, role and focus stands in for it,
    // whose text is always empty.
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
    Item {
        objectName: "passwordFieldAccessible"
        anchors.fill: parent
        enabled: control.echoMode !== TextInput.Normal
        readonly property string text: ""
        Accessible.ignored: !enabled
        Accessible.role: Accessible.EditableText
        Accessible.passwordEdit: true
        Accessible.editable: !control.readOnly
        Accessible.focusable: true
        Accessible.focused: control.activeFocus
        Accessible.name: control.Accessible.name
        Accessible.description: control.placeholderText
    }

    background: Item {
        GlassControl { anchors.fill: parent; active: control.activeFocus }
        FocusRing { target: parent; shown: control.activeFocus }
    }
}
