import QtQuick
import Kestrow.Design

// The frame of every dialog and alert: lighter than the sheet or card it may stand over in dark,
// stroked and rounded. One frame, so an alert over a sheet never comes out darker than the sheet.
Rectangle {
    objectName: "dialogFrame"
    color: DesignSystem.colors.dialogSurface
    radius: DesignSystem.radius.md
    border.color: DesignSystem.colors.borderStrong
}
