import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The clipboard import window. Its texts and rules live in the view model (`panel`).
ApplicationWindow {
    id: window
    objectName: "clipboardImportWindow"

    required property var panel

    title: panel.title
    width: 620
    height: 620
    minimumWidth: 620
    minimumHeight: 620
    color: DesignSystem.colors.background
    font: DesignSystem.fonts.body

    WindowBackdrop {}

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.xxl
        spacing: DesignSystem.spacing.md

        RowLayout {
            spacing: DesignSystem.spacing.md
            VaultItemIconTile { symbol: "square.and.arrow.down"; size: 40 }
            Label {
                objectName: "clipboardImportTitle"
                text: window.panel.title
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
            }
        }
        FormCard {
            Layout.topMargin: DesignSystem.spacing.sm
            Label {
                objectName: "clipboardImportSummary"
                text: window.panel.summary
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "clipboardImportPlaceholder"
                text: window.panel.placeholder
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        Item { Layout.fillHeight: true }
        AppButton {
            objectName: "clipboardImportCancel"
            text: "Cancel"
            Layout.alignment: Qt.AlignRight
            onClicked: window.panel.cancel()
        }
    }
}
