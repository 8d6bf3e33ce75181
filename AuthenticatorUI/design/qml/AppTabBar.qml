import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The tab bar of a sheet or panel whose pages share one place, or (`pages: false`) a segmented
// choice of one value among a few: equal segments on a glass track, the shown page's or chosen
// value's segment filled in the accent colour. The owner keeps which page is shown
// (`current`); a click or a key reports a choice through `chosen(index)` and the bar then shows
// whatever `current` becomes. The bar is one Tab stop: Left and Right (Home and End) move the
// keyboard mark between the segments, Space or Enter chooses the marked one.
Control {
    id: control

    // One entry per page: {title, symbol (optional), name (the segment's object name, optional),
    // accessibleName (what assistive technology hears for the segment, the title when absent)}.
    property var model: []
    // Pages or a segmented choice: what assistive technology is told the bar and its segments are.
    property bool pages: true
    property int current: 0
    // Object name of a segment whose entry gives none: this prefix and the segment's index.
    property string segmentPrefix: ""
    // The segment the keyboard mark is on; it starts on the shown page whenever focus comes in.
    property int marked: current

    signal chosen(int index)

    readonly property int count: segments.count
    readonly property int gap: 2
    // Segments are of one width, so none is wide enough for its label only when all are.
    readonly property real widestSegment: {
        let widest = 0
        for (let i = 0; i < segments.count; ++i) {
            const segment = segments.itemAt(i)
            if (segment)
                widest = Math.max(widest, segment.implicitContentWidth)
        }
        return widest
    }

    function choose(index) {
        if (index >= 0 && index < count && enabled)
            chosen(index)
    }
    function mark(index) {
        marked = Math.max(0, Math.min(count - 1, index))
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 3
    font: DesignSystem.fonts.bodyMedium
    implicitWidth: Math.max(implicitBackgroundWidth,
                            count * widestSegment + Math.max(0, count - 1) * gap + leftPadding + rightPadding)
    implicitHeight: 36
    Accessible.role: pages ? Accessible.PageTabList : Accessible.Grouping
    onActiveFocusChanged: if (activeFocus) marked = current

    Keys.onLeftPressed: mark(marked - 1)
    Keys.onRightPressed: mark(marked + 1)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Home) {
            mark(0)
            event.accepted = true
        } else if (event.key === Qt.Key_End) {
            mark(count - 1)
            event.accepted = true
        } else if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            choose(marked)
            event.accepted = true
        }
    }

    background: GlassControl {
        implicitWidth: 160
        radius: DesignSystem.radius.sm + control.padding
    }

    contentItem: Row {
        spacing: control.gap
        Repeater {
            id: segments
            model: control.model
            // Qt 6.4's linter cannot see the bar's id from inside a delegate or component.
            delegate: AbstractButton {
                id: segment

                required property var modelData
                required property int index
                readonly property bool selected: index === control.current // qmllint disable unqualified
                readonly property string symbol: modelData.symbol !== undefined ? modelData.symbol : ""

                objectName: modelData.name !== undefined ? modelData.name : control.segmentPrefix + index
                width: (control.availableWidth - Math.max(0, control.count - 1) * control.gap) / Math.max(1, control.count) // qmllint disable unqualified
                height: control.availableHeight // qmllint disable unqualified
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                text: modelData.title
                font: control.font // qmllint disable unqualified
                Accessible.role: control.pages ? Accessible.PageTab : Accessible.Button // qmllint disable unqualified
                Accessible.name: modelData.accessibleName !== undefined ? modelData.accessibleName : text
                // Qt Quick gives a button no value: the state is its description too.
                Accessible.description: selected ? "Selected" : "Not selected"
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: control.choose(index) // qmllint disable unqualified

                background: Rectangle {
                    radius: DesignSystem.radius.sm
                    opacity: control.enabled ? 1.0 : 0.45 // qmllint disable unqualified
                    color: segment.selected ? DesignSystem.colors.accentFill
                         : segment.down ? DesignSystem.alpha(DesignSystem.colors.accent, 0.14)
                         : segment.hovered && control.enabled ? DesignSystem.colors.accentSurface // qmllint disable unqualified
                         : "transparent"
                    FocusRing {
                        target: parent
                        shown: control.visualFocus && control.marked === segment.index // qmllint disable unqualified
                        cornerRadius: parent.radius
                    }
                }
                contentItem: Item {
                    implicitWidth: label.implicitWidth + DesignSystem.spacing.md * 2
                    implicitHeight: label.implicitHeight
                    opacity: control.enabled ? 1.0 : 0.55 // qmllint disable unqualified
                    Row {
                        id: label
                        anchors.centerIn: parent
                        spacing: DesignSystem.spacing.xs + 2
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: segment.symbol.length > 0
                            name: segment.symbol
                            size: 14
                            color: segment.selected ? "white" : DesignSystem.colors.textSecondary
                        }
                        Text {
                            objectName: "segmentLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.text
                            font: segment.font
                            color: segment.selected ? "white" : DesignSystem.colors.textPrimary
                        }
                    }
                }
            }
        }
    }
}
