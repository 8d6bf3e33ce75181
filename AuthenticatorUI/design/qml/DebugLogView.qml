import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The in-app debug log, newest entry first: time, then the message in its type's colour.
ListView {
    id: list

    property var logger

    model: logger
    clip: true
    spacing: DesignSystem.spacing.xs
    Accessible.name: "Debug Logs"
    Accessible.role: Accessible.List

    delegate: Row {
        id: entry
        required property string time
        required property string message
        required property string colorToken
        width: ListView.view.width
        spacing: DesignSystem.spacing.sm

        Text { text: entry.time; font: DesignSystem.fonts.captionBold; color: DesignSystem.colors.textSecondary }
        Text {
            width: parent.width - x
            text: entry.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: DesignSystem.fonts.caption
            color: DesignSystem.token(entry.colorToken)
        }
    }
}
