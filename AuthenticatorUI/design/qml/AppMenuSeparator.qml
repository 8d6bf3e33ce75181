import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The line between groups of an AppMenu's entries, in the border colour.
MenuSeparator {
    topPadding: DesignSystem.spacing.xs
    bottomPadding: DesignSystem.spacing.xs
    leftPadding: DesignSystem.spacing.sm
    rightPadding: DesignSystem.spacing.sm
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Rectangle {
        objectName: "menuSeparatorLine"
        implicitWidth: 184
        implicitHeight: 1
        color: DesignSystem.colors.border
    }
    background: null
}
