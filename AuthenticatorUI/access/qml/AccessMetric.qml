import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One figure of the insights card: the number large, its caption under it.
ColumnLayout {
    id: metric

    required property string value
    required property string caption

    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: metric.caption + ": " + metric.value

    Text {
        text: metric.value
        font: DesignSystem.fonts.title
        color: DesignSystem.colors.textPrimary
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    Text {
        text: metric.caption
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
}
