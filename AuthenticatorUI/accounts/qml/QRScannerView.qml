import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// Where a camera scanner would sit: this desktop scans with no camera, so the view says so and
// offers a sample code instead. Accounts come from the screen or an image file in the add form.
// A host may drop it in where a camera scanner would go; it holds no state of its own.
Rectangle {
    id: scanner

    // The host's camera-refusal flag; kept as the host gave it.
    property bool permissionDenied: false
    // The sample a "scan" finds: a time-based account of the issuer Example.
    readonly property string sampleUri: "otpauth://totp/Example:alex@example.com?secret=QWERTZ7UVPLKM3NB&issuer=Example"

    signal codeFound(string text)

    objectName: "qrScannerView"
    color: DesignSystem.colors.background
    implicitWidth: card.implicitWidth + 2 * DesignSystem.spacing.xl
    implicitHeight: card.implicitHeight + 2 * DesignSystem.spacing.xl

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * DesignSystem.spacing.xl)
        implicitWidth: content.implicitWidth + 2 * DesignSystem.spacing.xl
        implicitHeight: content.implicitHeight + 2 * DesignSystem.spacing.xl
        radius: DesignSystem.radius.xl
        color: DesignSystem.colors.surface
        border.color: DesignSystem.colors.border

        ColumnLayout {
            id: content
            anchors.centerIn: parent
            width: parent.width - 2 * DesignSystem.spacing.xl
            spacing: DesignSystem.spacing.lg
            VaultItemIconTile { Layout.alignment: Qt.AlignHCenter; symbol: "qrcode.viewfinder"; size: 64 }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                text: "Camera scanning is not supported on this desktop"
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            AppButton {
                objectName: "simulateScan"
                Layout.alignment: Qt.AlignHCenter
                kind: "primary"
                text: "Simulate Scan"
                onClicked: scanner.codeFound(scanner.sampleUri)
            }
        }
    }
}
