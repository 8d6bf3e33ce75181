import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The settings window's content, 680 by 560: the tab bar at the top trailing edge over the
// chosen tab. The Security tab re-reads the tool's and the agent's status each time it shows.
// Every rule and text comes from `settings` (a SettingsViewModel), the Data tab's from `dataTab`
// (a SettingsDataTabModel, may be null) and the Updates tab's from `updater` (may be null).
Item {
    id: root

    required property var settings
    property var dataTab: null
    property var updater: null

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

            // Each tab is built when it is first chosen, so the window's first frame holds one.
            Loader {
                active: root.settings.selectedTab === 0 || item !== null
                sourceComponent: SettingsGeneralTab { settings: root.settings }
            }
            Loader {
                active: root.settings.selectedTab === 1 || item !== null
                sourceComponent: SettingsSecurityTab {
                    settings: root.settings
                    onVisibleChanged: if (visible) root.settings.refreshSecurityStatus()
                    Component.onCompleted: if (visible) root.settings.refreshSecurityStatus()
                }
            }
            Loader {
                active: root.dataTab !== null && (root.settings.selectedTab === 2 || item !== null)
                sourceComponent: SettingsDataTab { dataTab: root.dataTab }
            }
            Loader {
                active: root.settings.selectedTab === 3 || item !== null
                sourceComponent: SettingsUpdatesTab { updater: root.updater }
            }
        }
    }

    SettingsAlertDialog {
        objectName: "settingsAlert"
        visible: root.settings.showAlert
        title: root.settings.alertTitle
        message: root.settings.alertMessage
        onDismissed: root.settings.dismissAlert()
    }
}
