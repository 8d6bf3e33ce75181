import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The settings window's content, 680 by 560: the tab bar at the top trailing edge over the
// chosen tab. The Security tab re-reads the tool's and the agent's status each time it shows.
// Every rule and text comes from `settings` (a SettingsViewModel), the Data tab's from `dataTab`
// (a SettingsDataTabModel, may be null) and the Updates tab's from `updater` (may be null).
Item {
    id: root

    required property SettingsViewModel settings
    property SettingsDataTabModel dataTab: null
    property var updater: null
    property var remoteApproval: null
    property url remoteApprovalSection

    implicitWidth: 680
    implicitHeight: 560

    WindowBackdrop { anchors.fill: parent }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AppTabBar {
            id: tabBar
            objectName: "settingsTabBar"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 14
            Layout.bottomMargin: 2
            Layout.rightMargin: DesignSystem.spacing.lg
            font: DesignSystem.fonts.caption
            model: Array.from(root.settings.tabTitles).map((title, index) => ({
                title: title, symbol: root.settings.tabSymbols[index], name: "settingsTab" + title
            }))
            current: root.settings.selectedTab
            Accessible.name: "Settings"
            onChosen: (index) => root.settings.selectedTab = index
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.settings.selectedTab

            // Each tab is built when it is first chosen, so the window's first frame holds one.
            Loader {
                active: root.settings.selectedTab === 0 || item !== null
                // Qt 6.4's linter cannot see the ids outside a component or delegate.
                sourceComponent: SettingsGeneralTab { settings: root.settings } // qmllint disable unqualified
            }
            Loader {
                active: root.settings.selectedTab === 1 || item !== null
                sourceComponent: SettingsSecurityTab {
                    settings: root.settings // qmllint disable unqualified
                    remoteApproval: root.remoteApproval // qmllint disable unqualified
                    remoteApprovalSection: root.remoteApprovalSection // qmllint disable unqualified
                    onVisibleChanged: if (visible) root.settings.refreshSecurityStatus() // qmllint disable unqualified
                    Component.onCompleted: if (visible) root.settings.refreshSecurityStatus() // qmllint disable unqualified
                }
            }
            Loader {
                active: root.dataTab !== null && (root.settings.selectedTab === 2 || item !== null)
                sourceComponent: SettingsDataTab { dataTab: root.dataTab } // qmllint disable unqualified
            }
            Loader {
                active: root.settings.selectedTab === 3 || item !== null
                sourceComponent: SettingsUpdatesTab { updater: root.updater } // qmllint disable unqualified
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
