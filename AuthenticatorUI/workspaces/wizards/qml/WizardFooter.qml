import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// Cancel on the left, then the refresh and the main action: the footer of every wizard sheet.
RowLayout {
    id: footer

    property string cancelText
    property bool cancelEnabled: true
    property string refreshText
    property bool refreshEnabled: true
    property string actionText
    property string actionSymbol: "checkmark.circle"
    property string actionKind: "primary"
    property bool actionEnabled: false
    property string namePrefix

    signal cancelClicked()
    signal refreshClicked()
    signal actionClicked()

    spacing: DesignSystem.spacing.sm

    AppButton {
        objectName: footer.namePrefix + "Cancel"
        text: footer.cancelText
        enabled: footer.cancelEnabled
        onClicked: footer.cancelClicked()
    }
    Item { Layout.fillWidth: true }
    AppButton {
        objectName: footer.namePrefix + "Refresh"
        text: footer.refreshText
        symbol: "arrow.clockwise"
        enabled: footer.refreshEnabled
        onClicked: footer.refreshClicked()
    }
    AppButton {
        objectName: footer.namePrefix + "Apply"
        kind: footer.actionKind
        text: footer.actionText
        symbol: footer.actionSymbol
        enabled: footer.actionEnabled
        onClicked: footer.actionClicked()
    }
}
