import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The alert and question frame of every screen: a card lighter than the cards under it, with
// its stroke and rounded corners, the title larger than the body, and the window behind it
// under the same scrim as a sheet's.
// Content and buttons are the caller's (`contentItem`, `footer`); a plain label in the content
// takes the body font, whatever window holds the dialog.
Dialog {
    id: root

    anchors.centerIn: parent
    width: 360
    font: DesignSystem.fonts.body
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    background: DialogFrame {}
    // The caller's button row keeps the content's margins, not the style's narrow ones, and one
    // order on every desktop: Cancel first, the affirmative last.
    function arrangeFooter() {
        if (!footer)
            return
        footer.leftPadding = 20
        footer.rightPadding = 20
        footer.bottomPadding = 16
        if (footer instanceof DialogButtonBox)
            footer.buttonLayout = DialogButtonBox.GnomeLayout
    }
    onFooterChanged: arrangeFooter()
    Component.onCompleted: arrangeFooter()
    Overlay.modal: Rectangle { color: DesignSystem.alpha("black", 0.3) }
    header: Text {
        text: root.title
        visible: text.length > 0
        leftPadding: 20
        rightPadding: 20
        topPadding: 20
        font: DesignSystem.fonts.title
        color: DesignSystem.colors.textPrimary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
