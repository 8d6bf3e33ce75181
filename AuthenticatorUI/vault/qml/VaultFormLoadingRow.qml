import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// Stands in for a card's secret while an edit sheet reads the item.
RowLayout {
    objectName: "vaultFormLoadingRow"
    spacing: DesignSystem.spacing.sm
    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: "Loading..."

    AppBusyIndicator { running: true; implicitWidth: 20; implicitHeight: 20 }
    Text {
        text: "Loading..."
        font: DesignSystem.fonts.body
        color: DesignSystem.colors.textSecondary
    }
    Item { Layout.fillWidth: true }
}
