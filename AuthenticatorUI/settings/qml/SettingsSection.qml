import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A settings section: the design system's section header, 8 points above a glass card whose rows
// stack 10 points apart inside 16 points of inset. Under the pointer the card lifts slightly and
// the row beneath the pointer lights up (a pale accent fill behind it), unless `hoverHighlight`
// is off or the section is disabled; the lift is a scale about the centre, so nothing around it
// moves, and the row's fill sits behind the rows, so none of them moves either.
ColumnLayout {
    id: root

    property string title
    property bool hoverHighlight: true
    default property alias content: body.data

    Layout.fillWidth: true
    spacing: DesignSystem.spacing.sm

    SectionHeader {
        Layout.fillWidth: true
        title: root.title
    }
    GlassSurface {
        id: card
        objectName: root.title.length > 0 ? "settingsCard-" + root.title : ""
        readonly property bool highlighted: root.hoverHighlight && root.enabled && hover.hovered
        // The row under the pointer: a visible child of the card's column tall enough to be a
        // row (a divider is not one).
        readonly property Item highlightedRow: highlighted ? rowAt(hover.point.position.y - body.y) : null

        function rowAt(y) {
            for (let i = 0; i < body.children.length; ++i) {
                const row = body.children[i]
                if (row.visible && row.height >= 12 && y >= row.y - body.spacing / 2
                        && y < row.y + row.height + body.spacing / 2)
                    return row
            }
            return null
        }

        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 2 * 16
        scale: highlighted ? 1.005 : 1.0
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

        HoverHandler { id: hover }
        Rectangle {
            objectName: "settingsRowHighlight"
            readonly property Item row: card.highlightedRow
            visible: row !== null
            x: 6
            width: card.width - 12
            y: row ? body.y + row.y - body.spacing / 2 : 0
            height: row ? row.height + body.spacing : 0
            radius: DesignSystem.radius.md
            color: DesignSystem.colors.accentSurface
            Behavior on y {
                enabled: !DesignSystem.reduceMotion
                NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
            }
        }
        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 10
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.width: 1
            border.color: DesignSystem.colors.borderStrong
            opacity: card.highlighted ? 0.24 : 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
    }
}
