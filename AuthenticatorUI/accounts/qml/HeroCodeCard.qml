import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The large code card of the account detail: issuer, the code in rolling digits, and a footer
// with the ring and the expiry (time-based) or the copy hint (counter-based). Activating it
// copies the code; the owner decides what "copied" looks like for how long.
AbstractButton {
    id: card

    // The browser's detail of the account shown.
    required property var detail

    signal copyRequested()
    signal nextCodeRequested()

    objectName: "heroCodeCard"
    padding: DesignSystem.spacing.xl
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: card.detail.codeAccessibleName
    Accessible.description: card.detail.spokenCode + ". " + card.detail.codeHint
    onClicked: card.copyRequested()
    scale: pressed ? 0.98 : 1
    Behavior on scale {
        enabled: !DesignSystem.reduceMotion
        NumberAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
    }

    background: GlassSurface {
        radius: DesignSystem.radius.xl
        tint: card.detail.copied ? DesignSystem.alpha(DesignSystem.colors.success, 0.08)
                                 : card.hovered ? DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45) : "transparent"
        FocusRing { target: parent; shown: card.visualFocus; cornerRadius: DesignSystem.radius.xl }
    }
    contentItem: ColumnLayout {
        spacing: DesignSystem.spacing.lg
        RowLayout {
            spacing: DesignSystem.spacing.md
            IssuerIcon { issuer: card.detail.issuer; Layout.preferredWidth: 36; Layout.preferredHeight: 36 }
            Text {
                Layout.fillWidth: true
                text: card.detail.issuer
                font: DesignSystem.fonts.display
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideRight
            }
            Symbol {
                name: card.detail.copied ? "checkmark.circle.fill" : "doc.on.doc"
                color: card.detail.copied ? DesignSystem.colors.success : DesignSystem.colors.textSecondary
            }
        }
        CodeDigits {
            objectName: "heroCode"
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            groupGap: 12
            code: card.detail.code
            spokenCode: card.detail.spokenCode
            copied: card.detail.copied
            font: DesignSystem.fonts.heroCode
        }
        RowLayout {
            spacing: DesignSystem.spacing.sm
            CountdownRing {
                visible: card.detail.showsCountdown
                progress: card.detail.progress
                colorToken: card.detail.countdownColor
                accessibleValue: card.detail.countdownValue
            }
            Text {
                objectName: "heroFooter"
                Layout.fillWidth: true
                text: card.detail.footer
                font: DesignSystem.fonts.monoCaption
                color: card.detail.copied ? DesignSystem.colors.success : DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
            AppButton {
                objectName: "nextCode"
                visible: card.detail.showsNextCode
                text: "Next code"
                symbol: "arrow.clockwise"
                onClicked: card.nextCodeRequested()
            }
        }
    }
}
