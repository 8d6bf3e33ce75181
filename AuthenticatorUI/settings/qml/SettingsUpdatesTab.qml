import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The Updates tab: the Software Updates section over the application's updater view model
// (`updater`, may be null). Kestrow comes from the system's package manager: the automatic check
// and the check button are offered only where an updater can check, which is never on Linux, and
// the note says where updates come from.
ScrollView {
    id: root

    property var updater: null

    objectName: "settingsUpdatesScroll"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ColumnLayout {
        width: root.availableWidth - 2 * 24
        x: 24
        spacing: 20

        Item { implicitHeight: 4 }

        SettingsSection {
            title: "Software Updates"
            AppSwitch {
                objectName: "settingsAutomaticUpdates"
                Layout.fillWidth: true
                text: "Automatically check for updates"
                visible: root.updater ? root.updater.canCheckForUpdates : false
                checked: root.updater ? root.updater.automaticallyChecksForUpdates : false
                enabled: root.updater !== null
                onToggled: {
                    root.updater.automaticallyChecksForUpdates = checked
                    checked = Qt.binding(() => root.updater ? root.updater.automaticallyChecksForUpdates : false)
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: DesignSystem.spacing.xs
                Layout.bottomMargin: DesignSystem.spacing.xs
                implicitHeight: 1
                visible: root.updater ? root.updater.canCheckForUpdates : false
                color: DesignSystem.colors.border
            }
            AppButton {
                objectName: "settingsCheckForUpdates"
                text: "Check for Updates\u2026"
                kind: "primary"
                visible: root.updater ? root.updater.canCheckForUpdates : false
                enabled: visible
                onClicked: root.updater.checkForUpdates()
            }
            Text {
                objectName: "settingsUpdatesNote"
                Layout.fillWidth: true
                Layout.topMargin: DesignSystem.spacing.xs
                text: root.updater ? root.updater.unavailableExplanation : ""
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
        }
    }
}
