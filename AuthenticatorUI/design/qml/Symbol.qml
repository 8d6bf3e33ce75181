import QtQuick
import Kestrow.Design

// A bundled symbol drawn in one colour; an unknown name draws nothing.
Image {
    id: symbol

    property string name
    property color color: DesignSystem.colors.textPrimary
    property int size: 16

    width: size
    height: size
    sourceSize.width: size * 2
    sourceSize.height: size * 2
    source: name.length > 0 ? "image://symbol/" + name + "@" + String(color).substring(1) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
