import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One unlocked command-line session: its terminal, folder and expiry; "Revoke" ends it.
GlassSurface {
    id: card

    required property var session

    signal revokeRequested(string id)

    implicitHeight: content.implicitHeight + 2 * DesignSystem.spacing.md
    z: preview.shown ? 1 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: "Direct CLI session " + card.session.title

    RowLayout {
        id: content
        anchors { fill: parent; margins: DesignSystem.spacing.md }
        spacing: DesignSystem.spacing.sm
        VaultItemIconTile { symbol: "terminal.fill"; size: 32 }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Text {
                text: card.session.title
                font: DesignSystem.fonts.mono
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Text {
                text: card.session.directory.length > 0 ? card.session.directory + " · " + card.session.expires : card.session.expires
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }
        AppButton {
            objectName: "revokeSession-" + card.session.id
            kind: "destructive"
            text: "Revoke"
            Accessible.name: "End session " + card.session.title
            onClicked: card.revokeRequested(card.session.id)
        }
    }

    AccessInstantPreview {
        id: preview
        text: card.session.preview
    }
}
