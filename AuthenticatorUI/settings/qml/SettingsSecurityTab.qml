import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The Security tab: App Lock, Sync, CLI Access, CLI Installation and SSH Agent, 20
// points apart.
ScrollView {
    id: root

    required property SettingsViewModel settings
    // The application's Remote Approval section and its view model, where the phone is paired.
    property var remoteApproval: null
    property string remoteApprovalSection

    objectName: "settingsSecurityScroll"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ColumnLayout {
        width: root.availableWidth - 2 * 24
        x: 24
        spacing: 20

        Item { implicitHeight: 4 }

        SettingsSection {
            title: "App Lock"
            SettingsPicker {
                title: "Auto-lock app after inactivity"
                pickerName: "settingsAutoLockPicker"
                labels: root.settings.autoLockLabels
                currentIndex: root.settings.autoLockIndex
                pickerEnabled: !root.settings.awaitingOwner
                onChosen: (index) => root.settings.chooseAutoLock(index)
            }
        }

        SettingsSection {
            title: "Sync"
            SettingsRow {
                label: "Sync Across Devices"
                AppSwitch {
                    objectName: "settingsICloudSyncSwitch"
                    Accessible.name: "Sync Across Devices"
                    checked: root.settings.iCloudSyncEnabled
                    enabled: root.settings.iCloudSyncAvailable
                }
            }
            Text {
                objectName: "settingsICloudSyncUnavailable"
                Layout.fillWidth: true
                visible: !root.settings.iCloudSyncAvailable
                text: root.settings.iCloudSyncUnavailableText
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
        }

        Loader {
            objectName: "settingsRemoteApprovalLoader"
            Layout.fillWidth: true
            active: root.remoteApproval !== null && root.remoteApprovalSection.length > 0
            onActiveChanged: if (active) setSource(root.remoteApprovalSection, { model: root.remoteApproval })
            Component.onCompleted: if (active) setSource(root.remoteApprovalSection, { model: root.remoteApproval })
        }

        SettingsSection {
            title: "CLI Access"
            SettingsRow {
                label: "Allow Command Line Interface to access secrets"
                AppSwitch {
                    objectName: "settingsCLIAccessSwitch"
                    Accessible.name: "Allow Command Line Interface to access secrets"
                    checked: root.settings.cliAccessEnabled
                    enabled: !root.settings.awaitingOwner
                    onToggled: {
                        root.settings.setCLIAccessEnabled(checked)
                        checked = Qt.binding(() => root.settings.cliAccessEnabled)
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            SettingsRow {
                label: "Show Developer Control Center in menu bar"
                AppSwitch {
                    objectName: "settingsControlCenterSwitch"
                    Accessible.name: "Show Developer Control Center in menu bar"
                    checked: root.settings.showDeveloperControlCenter
                    onToggled: {
                        root.settings.setShowDeveloperControlCenter(checked)
                        checked = Qt.binding(() => root.settings.showDeveloperControlCenter)
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            SettingsPicker {
                title: "Session duration"
                pickerName: "settingsCLISessionPicker"
                labels: root.settings.sessionDurationLabels
                currentIndex: root.settings.cliSessionIndex
                pickerEnabled: root.settings.cliAccessEnabled && !root.settings.awaitingOwner
                onChosen: (index) => root.settings.chooseCLISession(index)
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            SettingsPicker {
                title: "SSH approval duration"
                pickerName: "settingsSSHSessionPicker"
                labels: root.settings.sessionDurationLabels
                currentIndex: root.settings.sshSessionIndex
                pickerEnabled: root.settings.cliAccessEnabled && !root.settings.awaitingOwner
                onChosen: (index) => root.settings.chooseSSHSession(index)
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            AbstractButton {
                id: auditLog
                objectName: "settingsViewAuditLog"
                Layout.fillWidth: true
                enabled: root.settings.canViewAuditLog
                focusPolicy: Qt.StrongFocus
                text: "View Audit Log"
                Accessible.role: Accessible.Button
                Accessible.name: text
                onClicked: root.settings.viewAuditLog()
                contentItem: RowLayout {
                    spacing: DesignSystem.spacing.sm
                    opacity: auditLog.enabled ? 1.0 : 0.55
                    Symbol { name: "doc.text"; size: 14; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
                    Text {
                        Layout.fillWidth: true
                        text: auditLog.text
                        font: DesignSystem.fonts.bodyMedium
                        color: DesignSystem.colors.textPrimary
                    }
                    Symbol { name: "chevron.right"; size: 12; Layout.preferredWidth: 12; Layout.preferredHeight: 12 }
                }
                FocusRing { target: auditLog; shown: auditLog.visualFocus }
            }
        }

        SettingsSection {
            title: "CLI Installation"
            // Its rows are actions of their own: no highlight over the card.
            hoverHighlight: false
            SettingsRow {
                label: "Status"
                SettingsStatusText {
                    objectName: "settingsCLIStatus"
                    text: root.settings.cliStatusText
                    tone: root.settings.cliStatusTone
                }
            }
            Rectangle {
                visible: root.settings.cliInstalledPath.length > 0
                Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border
            }
            SettingsRow {
                visible: root.settings.cliInstalledPath.length > 0
                label: "Installation Path"
                PathText {
                    objectName: "settingsCLIInstalledPath"
                    text: root.settings.cliInstalledPath
                    width: Math.min(implicitWidth, 360)
                }
            }
            ColumnLayout {
                visible: root.settings.cliDifferentTarget.length > 0
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: "Points to another Kestrow installation:"
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.warning
                }
                PathText {
                    Layout.fillWidth: true
                    text: root.settings.cliDifferentTarget
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: DesignSystem.spacing.sm
                AppButton {
                    objectName: "settingsInstallCLI"
                    visible: !root.settings.cliInstalled
                    kind: "primary"
                    text: "Install CLI"
                    enabled: !root.settings.isInstallingCLI
                    onClicked: root.settings.installCLI()
                }
                AppButton {
                    objectName: "settingsUpdateCLI"
                    visible: root.settings.cliInstalled
                    kind: "primary"
                    text: "Update CLI"
                    enabled: !root.settings.isInstallingCLI
                    onClicked: root.settings.updateCLI()
                }
                AppButton {
                    objectName: "settingsUninstallCLI"
                    visible: root.settings.cliInstalled && root.settings.canUninstallCLI
                    kind: "destructive"
                    text: "Uninstall CLI"
                    enabled: !root.settings.isInstallingCLI
                    onClicked: root.settings.uninstallCLI()
                }
            }
            Text {
                visible: !root.settings.cliInstalled
                Layout.alignment: Qt.AlignHCenter
                text: root.settings.cliInstallNote
                textFormat: Text.PlainText
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textSecondary
            }
        }

        SettingsSection {
            title: "SSH Agent"
            hoverHighlight: false
            SettingsRow {
                label: "Enable SSH Agent"
                detail: SettingsStatusText {
                    Layout.fillWidth: true
                    wrap: true
                    inlineCode: true
                    text: "Installs a user service so `git`/`ssh` reach Kestrow's keys with the app closed."
                }
                RowLayout {
                    spacing: DesignSystem.spacing.sm
                    // Kept in the row while hidden, so the switch does not move when it shows.
                    AppBusyIndicator {
                        opacity: root.settings.isTogglingSSHAgent ? 1 : 0
                        running: root.settings.isTogglingSSHAgent
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    AppSwitch {
                        id: agentSwitch
                        objectName: "settingsSSHAgentSwitch"
                        checked: root.settings.sshAgentEnabled
                        enabled: root.settings.sshSwitchEnabled
                        Accessible.name: "Enable SSH Agent"
                        onToggled: {
                            root.settings.setSSHAgentEnabled(checked)
                            checked = Qt.binding(() => root.settings.sshAgentEnabled)
                        }
                    }
                }
            }
            SettingsStatusText {
                visible: root.settings.showInstallFirstHint
                Layout.fillWidth: true
                wrap: true
                bold: true
                inlineCode: true
                text: "Install the CLI first — its shell integration is what routes `git`/`ssh` through the Kestrow agent."
            }
            SettingsStatusText {
                objectName: "settingsNoSSHKeys"
                visible: root.settings.sshKeyCount === 0
                Layout.fillWidth: true
                wrap: true
                bold: true
                inlineCode: true
                tone: "warning"
                text: "No SSH keys in your Vault — add one so `git`/`ssh` can authenticate through the agent."
            }
            ColumnLayout {
                visible: root.settings.sshAgentEnabled
                Layout.fillWidth: true
                spacing: 10
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
                SettingsStatusText {
                    Layout.fillWidth: true
                    wrap: true
                    bold: true
                    inlineCode: true
                    text: "Open a new terminal for `git`/`ssh` to pick up the agent."
                }
                SettingsRow {
                    label: "Socket"
                    SettingsStatusText {
                        objectName: "settingsSSHSocketState"
                        text: root.settings.sshSocketAlive ? "Active" : "Missing"
                        tone: root.settings.sshSocketAlive ? "success" : "warning"
                    }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
                SettingsRow {
                    label: "Path"
                    PathText { text: "~/.kestrow/agent.sock" }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
                AppButton {
                    objectName: "settingsRepairSocket"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "primary"
                    text: root.settings.isRepairingSSHSocket ? "Repairing…" : "Repair Socket"
                    enabled: root.settings.sshRepairEnabled
                    onClicked: root.settings.repairSSHSocket()
                }
                SettingsStatusText {
                    objectName: "settingsRepairLine"
                    Layout.fillWidth: true
                    wrap: true
                    bold: true
                    inlineCode: true
                    text: root.settings.sshRepairText
                    tone: root.settings.sshRepairTone
                }
            }
        }

        Item { implicitHeight: 16 }
    }
}
