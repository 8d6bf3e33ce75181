import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings

// The General tab: Setup, Interface, Password Generator and About, 20 points apart. Every control
// stores its setting at once; the rules and texts come from `settings` (a SettingsViewModel).
ScrollView {
    id: root

    required property SettingsViewModel settings

    objectName: "settingsGeneralScroll"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ColumnLayout {
        width: root.availableWidth - 2 * 24
        x: 24
        spacing: 20

        Item { implicitHeight: 4 }

        SettingsSection {
            title: "Setup"
            SettingsRow {
                label: "Setup & Repair"
                subtitle: "Run guided setup for CLI, SSH, starter items, and JIT access"
                AppButton {
                    id: setupButton
                    objectName: "settingsSetupRepair"
                    text: "Open"
                    symbol: "arrow.up.right"
                    font: DesignSystem.fonts.caption
                    enabled: root.settings.canOpenSetupRepair
                    Accessible.name: "Open Setup & Repair"
                    Accessible.description: "Run guided setup for CLI, SSH, starter items, and JIT access"
                    ToolTip.visible: hovered
                    ToolTip.text: "Run guided setup for CLI, SSH, starter items, and JIT access"
                    onClicked: root.settings.openSetupRepair()
                }
            }
        }

        SettingsSection {
            title: "Interface"
            SettingsRow {
                label: "Text Size"
                subtitle: "Adjust app interface text"
                AppTabBar {
                    objectName: "settingsTextSize"
                    pages: false
                    font: DesignSystem.fonts.caption
                    model: Array.from(root.settings.textSizeLabels).map(label => ({
                        title: label, name: "settingsTextSize" + label, accessibleName: "Interface Text Size " + label
                    }))
                    current: root.settings.textSizeIndex
                    Accessible.name: "Interface Text Size"
                    Accessible.description: root.settings.textSizeLabels[root.settings.textSizeIndex]
                    onChosen: (index) => root.settings.chooseTextSize(index)
                }
            }
        }

        SettingsSection {
            title: "Password Generator"
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: "Password Length"
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                }
                Text {
                    objectName: "settingsPasswordLengthValue"
                    text: root.settings.passwordLength
                    font: DesignSystem.fonts.headline
                    color: DesignSystem.colors.accentText
                }
            }
            AppSlider {
                objectName: "settingsPasswordLength"
                Layout.fillWidth: true
                from: 8
                to: 64
                stepSize: 1
                value: root.settings.passwordLength
                Accessible.name: "Password Length"
                onMoved: root.settings.setPasswordLength(Math.round(value))
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            ColumnLayout {
                spacing: DesignSystem.spacing.sm
                Repeater {
                    model: [
                        { key: "uppercase", title: "Uppercase Letters (A-Z)" },
                        { key: "lowercase", title: "Lowercase Letters (a-z)" },
                        { key: "numbers", title: "Numbers (0-9)" },
                        { key: "symbols", title: "Symbols (!@#$%)" }
                    ]
                    delegate: AppCheckBox {
                        required property var modelData
                        readonly property bool stored: modelData.key === "uppercase" ? root.settings.includeUppercase
                                                       : modelData.key === "lowercase" ? root.settings.includeLowercase
                                                       : modelData.key === "numbers" ? root.settings.includeNumbers
                                                       : root.settings.includeSymbols
                        objectName: "settingsInclude-" + modelData.key
                        text: modelData.title
                        checked: stored
                        onToggled: {
                            // Qt 6.4's linter cannot see the ids outside a component or delegate.
                            root.settings.setIncludes(modelData.key, checked) // qmllint disable unqualified
                            checked = Qt.binding(() => stored)
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            RowLayout {
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.md
                AppButton {
                    objectName: "settingsGeneratePreview"
                    text: "Generate Preview"
                    onClicked: root.settings.generatePreview()
                }
                TextEdit {
                    objectName: "settingsPreviewPassword"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    readOnly: true
                    selectByMouse: true
                    text: root.settings.previewPassword
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textSecondary
                    selectionColor: DesignSystem.colors.accent
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    Accessible.name: "Password preview"
                }
            }
        }

        SettingsSection {
            title: "About Kestrow"
            RowLayout {
                spacing: DesignSystem.spacing.lg
                BrandMark {
                    size: 40
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                }
                ColumnLayout {
                    spacing: DesignSystem.spacing.xs
                    Text {
                        text: "Kestrow"
                        font: DesignSystem.fonts.largeTitle
                        color: DesignSystem.colors.textPrimary
                    }
                    Text {
                        objectName: "settingsVersion"
                        text: root.settings.versionText
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                }
            }
        }

        Item { implicitHeight: 8 }
    }
}
