import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One grant: who holds it, what it covers, how it was approved, from which terminal, and its
// state; "Commands" opens its activity, "Revoke" ends it while active.
GlassSurface {
    id: card

    required property var grant

    signal revokeRequested(string id)
    signal activityRequested(string id)

    implicitHeight: content.implicitHeight + 2 * DesignSystem.spacing.md
    z: preview.shown ? 1 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: card.grant.agent + ", " + card.grant.status

    ColumnLayout {
        id: content
        anchors { fill: parent; margins: DesignSystem.spacing.md }
        spacing: DesignSystem.spacing.sm

        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            VaultItemIconTile {
                symbol: "person.crop.circle.badge.checkmark"
                size: 32
                tone: DesignSystem.colors[card.grant.statusColor]
                Layout.alignment: Qt.AlignTop
                Accessible.ignored: true
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Text {
                    text: card.grant.agent
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Repeater {
                    model: card.grant.lines
                    delegate: Text {
                        required property var modelData
                        text: modelData.text
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors[modelData.color]
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: "activity-" + card.grant.id
                text: "Commands"
                symbol: "terminal"
                Accessible.name: card.grant.commandsLabel
                onClicked: card.activityRequested(card.grant.id)
            }
            StatBadge {
                visible: card.grant.flagText.length > 0
                text: card.grant.flagText
                tone: DesignSystem.colors[card.grant.flagColor]
                Accessible.name: card.grant.flagLabel
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            AppButton {
                objectName: "revoke-" + card.grant.id
                enabled: card.grant.canRevoke
                kind: "destructive"
                text: "Revoke"
                symbol: "xmark.circle"
                Accessible.name: card.grant.revokeLabel
                onClicked: card.revokeRequested(card.grant.id)
            }
        }
        Text {
            visible: card.grant.rootWarning.length > 0
            text: card.grant.rootWarning
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.warning
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }

    AccessInstantPreview {
        id: preview
        text: card.grant.preview
    }
}
