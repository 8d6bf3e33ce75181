import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The browsers' search field: a magnifier, the text and, while there is text, a clear button.
FocusScope {
    id: root

    property alias text: input.text
    property string prompt

    implicitWidth: 320
    implicitHeight: 36

    GlassControl {
        anchors.fill: parent
        active: input.text.length > 0
    }
    FocusRing { target: root; shown: input.activeFocus }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: DesignSystem.spacing.md
        anchors.rightMargin: DesignSystem.spacing.sm
        spacing: 6

        Symbol {
            name: "magnifyingglass"
            color: DesignSystem.colors.textTertiary
            size: 14
        }
        TextField {
            id: input
            objectName: "searchFieldInput"
            Layout.fillWidth: true
            focus: true
            placeholderText: root.prompt
            placeholderTextColor: DesignSystem.colors.textTertiary
            color: DesignSystem.colors.textPrimary
            font: DesignSystem.fonts.bodyMedium
            background: null
            leftPadding: 0
            rightPadding: 0
            Accessible.name: root.prompt
        }
        AppToolButton {
            objectName: "searchFieldClear"
            visible: input.text.length > 0
            implicitWidth: 24
            implicitHeight: 24
            glass: "none"
            symbol: "xmark.circle.fill"
            ink: DesignSystem.colors.textTertiary
            Accessible.name: "Clear search"
            onClicked: input.text = ""
        }
    }
}
