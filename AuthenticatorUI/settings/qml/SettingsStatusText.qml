import QtQuick
import Kestrow.Design

// A short state or hint line, coloured by its tone ("success", "warning", "danger" or
// "secondary"), with the symbol the tone carries. A wrapping line takes the width it is given.
Item {
    id: root

    property string text
    property string tone: "secondary"
    property bool bold: false
    property bool wrap: false
    // Spans between backticks drawn as code, as the SSH agent's hints write them.
    property bool inlineCode: false

    readonly property color ink: tone === "success" ? DesignSystem.colors.success
                               : tone === "warning" ? DesignSystem.colors.warning
                               : tone === "danger" ? DesignSystem.colors.danger
                               : DesignSystem.colors.textSecondary
    readonly property real textX: icon.visible ? icon.width + 6 : 0

    // The text as rich text: escaped, each span between backticks in the monospaced font.
    function codeSpans(plain) {
        const escaped = plain.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        return escaped.replace(/`([^`]+)`/g, "<code>$1</code>")
    }

    implicitWidth: textX + (wrap ? 200 : label.implicitWidth)
    implicitHeight: Math.max(label.height, icon.visible ? icon.height : 0)
    Accessible.role: Accessible.StaticText
    // Read out without the backticks that mark the code spans.
    Accessible.name: inlineCode ? text.replace(/`/g, "") : text

    Symbol {
        id: icon
        visible: root.tone !== "secondary"
        name: root.tone === "success" ? "checkmark"
            : root.tone === "danger" ? "xmark.circle.fill" : "exclamationmark.triangle"
        color: root.ink
        size: 12
        y: root.wrap ? 2 : (root.height - height) / 2
    }
    Text {
        id: label
        x: root.textX
        width: root.wrap ? root.width - root.textX : implicitWidth
        text: root.inlineCode ? root.codeSpans(root.text) : root.text
        textFormat: root.inlineCode ? Text.RichText : Text.PlainText
        font: root.bold ? DesignSystem.fonts.captionBold : DesignSystem.fonts.caption
        color: root.ink
        wrapMode: root.wrap ? Text.WordWrap : Text.NoWrap
    }
}
