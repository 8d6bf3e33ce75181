import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The settings window's content, 680 by 560: the tab bar at the top trailing edge over the
// chosen tab. The Security tab re-reads the tool's and the agent's status each time it shows.
// Every rule and text comes from `settings` (a SettingsViewModel).
Item {
    id: root

    required property var settings

    implicitWidth: 680
    implicitHeight: 560

    WindowBackdrop { anchors.fill: parent }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        GlassControl {
            id: tabBar
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 14
            Layout.bottomMargin: 2
            Layout.rightMargin: 16
            implicitWidth: tabRow.implicitWidth + 8
            implicitHeight: tabRow.implicitHeight + 8
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Settings"

            Row {
                id: tabRow
                anchors.centerIn: parent
                spacing: 4
                Repeater {
                    model: root.settings.tabTitles
                    delegate: AbstractButton {
                        id: tab
                        required property int index
                        required property string modelData
                        readonly property bool selected: root.settings.selectedTab === index
                        objectName: "settingsTab" + modelData
                        text: modelData
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 7
                        bottomPadding: 7
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData
                        Accessible.description: selected ? "Selected" : "Not selected"
                        onClicked: root.settings.selectedTab = index
                        background: GlassControl {
                            tint: DesignSystem.colors.accent
                            active: true
                            opacity: tab.selected ? 1 : 0
                        }
                        contentItem: Text {
                            text: tab.text
                            font: DesignSystem.fonts.caption
                            color: tab.selected ? DesignSystem.colors.textPrimary : DesignSystem.colors.textSecondary
                            horizontalAlignment: Text.AlignHCenter
                        }
                        FocusRing { target: tab; shown: tab.visualFocus }
                    }
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.settings.selectedTab

            Item {}
            SettingsSecurityTab {
                settings: root.settings
                onVisibleChanged: if (visible) root.settings.refreshSecurityStatus()
                Component.onCompleted: if (visible) root.settings.refreshSecurityStatus()
            }
            Item {}
            Item {}
        }
    }

    Dialog {
        objectName: "settingsAlert"
        anchors.centerIn: parent
        width: 360
        modal: true
        visible: root.settings.showAlert
        title: root.settings.alertTitle
        closePolicy: Popup.CloseOnEscape
        padding: 20
        onClosed: root.settings.dismissAlert()
        background: Rectangle {
            color: DesignSystem.colors.surface
            radius: 12
            border.color: DesignSystem.colors.borderStrong
        }
        header: Text {
            text: root.settings.alertTitle
            leftPadding: 20
            rightPadding: 20
            topPadding: 20
            font: DesignSystem.fonts.headline
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        contentItem: Text {
            text: root.settings.alertMessage
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        footer: DialogButtonBox {
            background: null
            AppButton {
                objectName: "settingsAlertOK"
                text: "OK"
                kind: "primary"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onRejected: root.settings.dismissAlert()
    }
}
