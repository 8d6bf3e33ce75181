import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The files the grant's agent touched, newest first.
ColumnLayout {
    id: panel

    required property var sheet

    spacing: DesignSystem.spacing.xs

    Text {
        visible: panel.sheet.files.length === 0
        text: panel.sheet.emptyFiles
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
    }
    Repeater {
        model: panel.sheet.files
        delegate: RowLayout {
            id: file
            required property var modelData
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.action + " " + modelData.path
            Symbol { name: "doc.text"; color: DesignSystem.colors.textSecondary; size: 14 }
            Text {
                text: file.modelData.path
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Text {
                text: file.modelData.action + " · " + file.modelData.status + " · " + file.modelData.time
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
        }
    }
}
