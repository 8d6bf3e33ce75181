import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One grant: the agent, its state, what it may reach and do, its activity; "Revoke" while active.
GlassSurface {
    id: card

    required property var grant

    signal revokeRequested(string id)
    signal activityRequested(string id)

    implicitHeight: content.implicitHeight + 2 * DesignSystem.spacing.md
    z: preview.shown ? 1 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: card.grant.agent + ", " + card.grant.status + ", " + card.grant.scope

    ColumnLayout {
        id: content
        anchors { fill: parent; margins: DesignSystem.spacing.md }
        spacing: DesignSystem.spacing.xs

        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            VaultItemIconTile { symbol: "terminal"; size: 32 }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Text {
                    text: card.grant.agent
                    font: DesignSystem.fonts.bodySemibold
                    color: DesignSystem.colors.textPrimary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    text: card.grant.scope + " · " + card.grant.capabilities
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            StatBadge { text: card.grant.status; tone: DesignSystem.colors[card.grant.statusColor] }
        }
        Text {
            text: card.grant.items
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            text: [card.grant.expires, card.grant.lastUsed, card.grant.activity].join(" · ")
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            visible: card.grant.terminal.length > 0
            text: card.grant.terminal
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "activity-" + card.grant.id
                text: "Activity"
                symbol: "list.bullet"
                onClicked: card.activityRequested(card.grant.id)
            }
            AppButton {
                objectName: "revoke-" + card.grant.id
                visible: card.grant.canRevoke
                kind: "destructive"
                text: "Revoke"
                Accessible.name: "Revoke " + card.grant.agent
                onClicked: card.revokeRequested(card.grant.id)
            }
        }
    }

    AccessInstantPreview {
        id: preview
        text: card.grant.preview
    }
}
