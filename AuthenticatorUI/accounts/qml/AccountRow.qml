import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The compact row of one account, a component for lists beside the browser: the issuer tile,
// names with the favourite star and the command-line chip, and the live code over its
// countdown. A click copies the code (in selection mode it picks the row); always 68 points
// high, with no hover effect and a shorter menu. It takes the browser's account lines as they
// are (folder lines stay hidden), and acts through the browser.
ItemDelegate {
    id: row

    required property string kind
    required property string accountId
    required property string title
    required property string subtitle
    required property string folderPath
    required property string code
    required property int seconds
    required property real progress
    required property string countdownColor
    required property bool showsCountdown
    required property bool favorite
    required property bool cliEnabled
    required property bool copied
    required property bool selecting
    required property bool picked
    required property string accessibleName
    required property string accessibleValue
    required property string compactAccessibleHint
    required property var browser

    // Filled when the menu opens, so it shows the state of that moment.
    property string menuDeleteTitle: "Delete"

    function openMenu() {
        menuDeleteTitle = browser.rowDeleteTitle(accountId)
        menu.popup(row, DesignSystem.spacing.xl, height)
    }

    objectName: "accountCompactRow-" + accountId
    // Over the browser's lines it shows the accounts and leaves the folders out.
    visible: kind === "account"
    height: visible ? 68 : 0
    hoverEnabled: false
    leftPadding: DesignSystem.spacing.lg
    rightPadding: DesignSystem.spacing.lg
    topPadding: DesignSystem.spacing.md
    bottomPadding: DesignSystem.spacing.md
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: accessibleValue + ". " + compactAccessibleHint

    onClicked: selecting ? browser.toggleSelection(accountId) : browser.copyCode(accountId)
    Keys.onMenuPressed: row.openMenu()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            row.openMenu()
            event.accepted = true
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.openMenu()
    }

    background: Rectangle {
        radius: DesignSystem.radius.lg
        color: row.selecting && row.picked ? DesignSystem.alpha(DesignSystem.colors.accent, 0.07) : DesignSystem.colors.surface
        border.width: 1
        border.color: row.selecting && row.picked ? DesignSystem.alpha(DesignSystem.colors.accent, 0.5) : DesignSystem.colors.border
        Behavior on color { enabled: !DesignSystem.reduceMotion; ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        FocusRing { target: parent; shown: row.visualFocus; cornerRadius: DesignSystem.radius.lg }
    }

    contentItem: RowLayout {
        spacing: DesignSystem.spacing.md

        Symbol {
            objectName: "compactSelectionMark"
            visible: row.selecting
            name: row.picked ? "checkmark.circle.fill" : "circle"
            color: row.picked ? DesignSystem.colors.accent : DesignSystem.colors.textSecondary
            size: 18
            Accessible.ignored: false
            Accessible.name: row.picked ? "Selected" : "Not selected"
        }
        IssuerIcon {
            issuer: row.title
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.xs
                Text {
                    Layout.fillWidth: false
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumWidth: 0
                    text: row.title.length > 0 ? row.title : "Untitled"
                    font: DesignSystem.fonts.bodySemibold
                    color: DesignSystem.colors.textPrimary
                    elide: Text.ElideRight
                }
                Symbol {
                    visible: row.favorite
                    name: "star.fill"
                    color: DesignSystem.colors.favorite
                    size: 12
                }
                // Command-line access is on for this account.
                Rectangle {
                    objectName: "cliAccessChip"
                    visible: row.cliEnabled
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: height / 2
                    color: DesignSystem.alpha(DesignSystem.colors.accent, 0.14)
                    border.width: 1
                    border.color: DesignSystem.alpha(DesignSystem.colors.accent, 0.28)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "CLI access enabled"
                    Symbol {
                        anchors.centerIn: parent
                        name: "terminal.fill"
                        color: DesignSystem.colors.accentText
                        size: 11
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                font: DesignSystem.fonts.body
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideRight
            }
        }
        Item { Layout.minimumWidth: 8; Layout.preferredWidth: 8 }
        ColumnLayout {
            spacing: DesignSystem.spacing.xs
            Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
            CodeDigits {
                objectName: "compactCode"
                Layout.alignment: Qt.AlignRight
                code: row.code
                copied: row.copied
            }
            RowLayout {
                visible: row.showsCountdown
                Layout.alignment: Qt.AlignRight
                spacing: DesignSystem.spacing.xs
                CountdownRing {
                    progress: row.progress
                    colorToken: row.countdownColor
                    accessibleValue: row.seconds + " seconds"
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                Text {
                    text: row.seconds + "s"
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textSecondary
                    Accessible.name: "Expires in " + row.seconds + " seconds"
                }
            }
        }
    }

    AppMenu {
        id: menu
        objectName: "accountCompactRowMenu"
        font: DesignSystem.fonts.body

        AppMenuItem {
            objectName: "compactMenuSelectItems"
            visible: !row.selecting
            height: visible ? implicitHeight : 0
            text: "Select Items"
            onTriggered: row.browser.startMultiSelect(row.accountId)
        }
        AppMenuItem {
            objectName: "compactMenuToggleSelection"
            visible: row.selecting
            height: visible ? implicitHeight : 0
            text: row.picked ? "Deselect" : "Select"
            onTriggered: row.browser.toggleSelection(row.accountId)
        }
        AppMenuItem {
            objectName: "compactMenuClearSelection"
            visible: row.selecting && row.browser.selectionCount >= 1
            height: visible ? implicitHeight : 0
            text: "Clear Selection"
            onTriggered: row.browser.clearSelection()
        }
        AppMenuSeparator {}
        MoveToFolderMenu {
            title: "Move to Folder"
            enabled: row.browser.folderPaths.length > 0 || row.folderPath.length > 0
            folderPaths: row.browser.folderPaths
            currentFolderPath: row.folderPath
            onMoved: path => row.browser.moveToFolder(row.accountId, path)
        }
        AppMenuSeparator {}
        AppMenuItem {
            objectName: "compactMenuGenerateCommand"
            visible: !row.selecting
            height: visible ? implicitHeight : 0
            text: "Generate Command..."
            symbol: "terminal"
            onTriggered: row.browser.openCommandGenerator(row.accountId)
        }
        AppMenuSeparator {
            visible: !row.selecting
            height: visible ? implicitHeight : 0
        }
        AppMenuItem {
            objectName: "compactMenuEdit"
            text: "Edit"
            symbol: "pencil"
            onTriggered: row.browser.openEditor(row.accountId)
        }
        AppMenuItem {
            objectName: "compactMenuDelete"
            text: row.menuDeleteTitle
            symbol: "trash"
            destructive: true
            onTriggered: row.browser.requestRowDelete(row.accountId)
        }
    }
}
