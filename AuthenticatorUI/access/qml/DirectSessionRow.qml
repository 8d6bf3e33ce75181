import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One unlocked command-line session: its terminal and whether it is still open, its folder, its
// expiry; "Revoke" ends it.
GlassSurface {
    id: card

    required property var session

    signal revokeRequested(string id)

    implicitHeight: content.implicitHeight + 32
    z: preview.shown ? 1 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: card.session.title

    RowLayout {
        id: content
        anchors { fill: parent; margins: 16 }
        spacing: 12
        VaultItemIconTile {
            symbol: "terminal.fill"
            size: 32
            tone: DesignSystem.colors.success
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Text {
                text: card.session.title
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Repeater {
                model: card.session.lines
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
        AppButton {
            objectName: "revokeSession-" + card.session.id
            kind: "destructive"
            text: "Revoke"
            symbol: "xmark.circle"
            Accessible.name: "Revoke direct CLI session"
            Layout.alignment: Qt.AlignTop
            onClicked: card.revokeRequested(card.session.id)
        }
    }

    AccessInstantPreview {
        id: preview
        text: card.session.preview
    }
}
