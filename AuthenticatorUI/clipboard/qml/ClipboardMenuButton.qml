import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A button that opens a list of entries: each row {label, depth, selectable, checked, kind};
// a "divider" row draws a rule. `picked(row)` reports the chosen row; the popup then closes.
AppButton {
    id: root

    property var rows: []
    property string checkedSymbol: "checkmark"
    property string uncheckedSymbol: "folder"
    signal picked(var row)

    symbol: "chevron.down"
    onClicked: popup.open()

    Popup {
        id: popup
        objectName: root.objectName + "Popup"
        y: root.height + 4
        width: Math.max(root.width, 260)
        padding: DesignSystem.spacing.xs
        focus: true
        background: Rectangle {
            color: DesignSystem.colors.surface
            border.color: DesignSystem.colors.border
            radius: DesignSystem.radius.md
        }
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: root.rows
                delegate: ColumnLayout {
                    id: entry
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    Rectangle {
                        visible: entry.modelData.kind === "divider"
                        Layout.fillWidth: true
                        Layout.topMargin: DesignSystem.spacing.xs
                        Layout.bottomMargin: DesignSystem.spacing.xs
                        implicitHeight: 1
                        color: DesignSystem.colors.border
                    }
                    ItemDelegate {
                        id: choice
                        visible: entry.modelData.kind !== "divider"
                        // Qt 6.4's linter cannot see the button's ids from inside a delegate.
                        objectName: root.objectName + "Entry" + entry.index // qmllint disable unqualified
                        Layout.fillWidth: true
                        enabled: entry.modelData.selectable
                        leftPadding: DesignSystem.spacing.md + 16 * entry.modelData.depth
                        Accessible.name: entry.modelData.label
                        onClicked: {
                            popup.close() // qmllint disable unqualified
                            root.picked(entry.modelData)
                        }
                        contentItem: RowLayout {
                            spacing: DesignSystem.spacing.sm
                            Symbol {
                                name: entry.modelData.checked ? root.checkedSymbol : root.uncheckedSymbol
                                color: entry.modelData.checked ? DesignSystem.colors.accent : DesignSystem.colors.textSecondary
                                size: 14
                            }
                            Text {
                                Layout.fillWidth: true
                                text: entry.modelData.label
                                font: DesignSystem.fonts.body
                                color: entry.modelData.selectable ? DesignSystem.colors.textPrimary
                                                                  : DesignSystem.colors.textSecondary
                                elide: Text.ElideRight
                            }
                        }
                        FocusRing { target: choice; shown: choice.visualFocus }
                    }
                }
            }
        }
    }
}
