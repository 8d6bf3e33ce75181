import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The outcome of one workspace plan: its message, and while the plan waits, its preview.
ColumnLayout {
    id: root

    property string message
    property string title
    property string preview

    spacing: 6

    Text {
        visible: root.message.length > 0
        Layout.fillWidth: true
        text: root.message
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
        wrapMode: Text.WordWrap
    }
    Text {
        visible: root.preview.length > 0
        text: root.title
        font: DesignSystem.fonts.bodyMedium
        color: DesignSystem.colors.textPrimary
    }
    TextArea {
        objectName: root.objectName + "Preview"
        visible: root.preview.length > 0
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        text: root.preview
        font: DesignSystem.fonts.monoCaption
        color: DesignSystem.colors.textSecondary
        wrapMode: TextArea.WrapAnywhere
        padding: 0
        background: null
    }
}
