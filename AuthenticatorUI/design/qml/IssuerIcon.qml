import QtQuick
import Kestrow.Design

// The tile of an authenticator account's issuer: its compiled-in logo, else a symbol or
// initials on the issuer's colour.
Rectangle {
    id: tile

    property string issuer
    readonly property var style: BrowseRules.issuerStyle(issuer)
    readonly property color tone: style.hasAsset ? "transparent" : DesignSystem.token(style.colorToken)

    implicitWidth: 40
    implicitHeight: 40
    radius: DesignSystem.radius.md
    color: style.hasAsset ? DesignSystem.colors.surface : "transparent"
    gradient: style.hasAsset ? null : fill
    border.width: 1
    border.color: DesignSystem.alpha("white", 0.12)
    Accessible.ignored: true

    Gradient {
        id: fill
        GradientStop { position: 0; color: DesignSystem.alpha(tile.tone, 0.95) }
        GradientStop { position: 1; color: DesignSystem.alpha(tile.tone, 0.62) }
    }
    Image {
        anchors.fill: parent
        anchors.margins: 6
        visible: tile.style.hasAsset
        source: tile.style.assetUrl
        fillMode: Image.PreserveAspectFit
    }
    Symbol {
        anchors.centerIn: parent
        visible: !tile.style.hasAsset && tile.style.systemName.length > 0
        name: tile.style.systemName
        color: DesignSystem.dark && tile.style.colorToken === "textPrimary" ? "black" : "white"
        size: Math.round(tile.width * 0.45)
    }
    Text {
        anchors.centerIn: parent
        visible: !tile.style.hasAsset && tile.style.systemName.length === 0
        text: tile.style.initials
        color: "white"
        font: DesignSystem.fonts.monogram
    }
}
