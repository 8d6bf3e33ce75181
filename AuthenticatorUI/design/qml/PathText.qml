import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A file or folder path on one line: where it does not fit it loses its middle, so both its
// start and its name stay in view, and the whole path is its tooltip and its accessible name.
Text {
    id: path

    objectName: "pathText"
    font: DesignSystem.fonts.monoCaption
    color: DesignSystem.colors.textSecondary
    elide: Text.ElideMiddle
    maximumLineCount: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && path.truncated
    ToolTip.text: path.text
    ToolTip.delay: 500
}
