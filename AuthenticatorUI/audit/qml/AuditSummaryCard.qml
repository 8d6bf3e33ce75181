import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The list's summary: how many events, from when to when, what the host's verifier found of the
// chain and how many lines could not be read. Only a checked, intact chain gets the success mark.
GlassSurface {
    id: card

    required property var model

    implicitHeight: content.implicitHeight + 24
    Accessible.role: Accessible.Grouping
    Accessible.name: card.model.summaryTitle
    Accessible.description: card.model.chainText

    RowLayout {
        id: content
        anchors { fill: parent; margins: 12 }
        spacing: DesignSystem.spacing.md
        VaultItemIconTile {
            objectName: "chainTile"
            symbol: card.model.chainSymbol
            tone: DesignSystem.colors[card.model.chainColor]
            size: 44
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "summaryTitle"
                text: card.model.summaryTitle
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
            }
            Text {
                text: card.model.dateRangeText
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textSecondary
            }
            Text {
                objectName: "chainText"
                Layout.fillWidth: true
                text: card.model.chainText
                font: DesignSystem.fonts.captionBold
                color: card.model.chainIntact ? DesignSystem.colors.success : DesignSystem.colors[card.model.chainColor]
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "undecodedText"
                visible: text.length > 0
                text: card.model.undecodedText
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.warning
            }
        }
        Text {
            Layout.alignment: Qt.AlignVCenter
            textFormat: Text.StyledText
            text: "To verify chain integrity, run<br><tt>kestrow audit verify</tt>"
            font: DesignSystem.fonts.captionBold
            color: DesignSystem.colors.textSecondary
            horizontalAlignment: Text.AlignRight
        }
    }
}
