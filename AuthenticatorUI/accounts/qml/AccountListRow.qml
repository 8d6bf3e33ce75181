import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One line of the account list: a folder with its count and disclosure, or an account with its
// issuer tile, names, live code and countdown. Clicking an account selects it; its code button
// copies the code.
ItemDelegate {
    id: row

    required property int index
    required property string rowId
    required property string kind
    required property int depth
    required property string title
    required property string subtitle
    required property int itemCount
    required property bool expanded
    required property string accountId
    required property string code
    required property string spokenCode
    required property int seconds
    required property real progress
    required property string countdownColor
    required property bool showsCountdown
    required property bool favorite
    required property bool selected
    required property bool copied
    required property string accessibleName

    readonly property bool isFolder: kind === "folder"

    signal activatedRow()
    signal copyRequested()

    objectName: "accountRow-" + rowId
    height: DesignSystem.accountRowHeight
    leftPadding: DesignSystem.spacing.md + depth * 18
    rightPadding: DesignSystem.spacing.md
    focusPolicy: Qt.StrongFocus
    Accessible.name: accessibleName
    Accessible.role: isFolder ? Accessible.TreeItem : Accessible.ListItem

    background: Rectangle {
        radius: DesignSystem.radius.lg
        color: row.selected ? DesignSystem.alpha(DesignSystem.colors.accent, 0.07)
             : row.hovered ? DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45) : "transparent"
        border.width: 1
        border.color: row.selected ? DesignSystem.alpha(DesignSystem.colors.accent, 0.5) : "transparent"
        FocusRing { target: parent; shown: row.visualFocus; cornerRadius: DesignSystem.radius.lg }
    }

    onClicked: row.activatedRow()
    Keys.onReturnPressed: row.activatedRow()
    Keys.onEnterPressed: row.activatedRow()

    contentItem: RowLayout {
        spacing: DesignSystem.spacing.md

        Symbol {
            visible: row.isFolder
            name: row.expanded ? "chevron.down" : "chevron.right"
            color: DesignSystem.colors.textTertiary
            size: 12
        }
        FolderIconView { visible: row.isFolder; size: 24 }
        IssuerIcon {
            visible: !row.isFolder
            issuer: row.title
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.isFolder ? row.title : (row.title.length > 0 ? row.title : "Untitled")
                font: DesignSystem.fonts.bodySemibold
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: !row.isFolder && row.subtitle.length > 0
                text: row.subtitle
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideRight
            }
        }
        StatBadge {
            visible: row.isFolder
            text: String(row.itemCount)
        }
        Symbol {
            visible: !row.isFolder && row.favorite
            name: "star.fill"
            color: DesignSystem.colors.favorite
            size: 12
        }
        ToolButton {
            id: codeButton
            objectName: "copyCode-" + row.accountId
            visible: !row.isFolder
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Copy code for " + row.accessibleName
            Accessible.description: row.spokenCode
            onClicked: row.copyRequested()
            background: Item {
                FocusRing { target: parent; shown: codeButton.visualFocus }
            }
            contentItem: Text {
                text: row.copied ? "Copied" : row.code
                font: DesignSystem.fonts.code
                color: row.copied ? DesignSystem.colors.success : DesignSystem.colors.accent
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
            }
            Layout.preferredWidth: 110
        }
        CountdownRing {
            visible: !row.isFolder && row.showsCountdown
            progress: row.progress
            colorToken: row.countdownColor
            accessibleValue: row.seconds + " seconds"
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
        }
    }
}
