import QtQuick
import Kestrow.Design

// The product's one mark, in the accent: the sidebar's head, the setup guide, About and the
// desktop icon all draw this shape.
Symbol {
    objectName: "brandMark"
    name: "kestrow.mark"
    color: DesignSystem.colors.accent
    size: 32
}
