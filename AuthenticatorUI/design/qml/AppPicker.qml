import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The menu picker of every screen, drawn in the design system's colours in both schemes, its
// list included. It always shows the model's entry (`current`): a choice is reported through
// `chosen(index)` and the picker then follows `current` again, so a choice the model does not
// take (or has not stored yet) shows the old entry. The model is a list of texts, or of records
// whose `textRole` member is shown, with the symbol named by their `symbolRole` member beside it.
ComboBox {
    id: control

    property int current: -1
    property string symbolRole
    signal chosen(int index)

    function entryText(entry) {
        return textRole.length > 0 && entry !== null && typeof entry === "object" ? String(entry[textRole]) : String(entry)
    }
    function entrySymbol(entry) {
        return symbolRole.length > 0 && entry !== null && typeof entry === "object" && entry[symbolRole] !== undefined
            ? String(entry[symbolRole]) : ""
    }
    readonly property string currentSymbol: currentIndex >= 0 && model && currentIndex < count
                                            ? entrySymbol(model[currentIndex]) : ""

    currentIndex: current
    font: DesignSystem.fonts.body
    // Qt 6.4 gives a combo box no accessible value: the entry it shows is said after its name.
    Accessible.description: displayText
    onActivated: (index) => {
        control.chosen(index)
        currentIndex = Qt.binding(() => control.current)
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 30
        radius: DesignSystem.radius.sm
        color: control.hovered && control.enabled ? DesignSystem.colors.surfaceMuted : DesignSystem.colors.surface
        border.color: DesignSystem.colors.borderStrong
        opacity: control.enabled ? 1.0 : 0.55
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }
    contentItem: Text {
        leftPadding: shownSymbol.visible ? shownSymbol.x + shownSymbol.width + 6 : 10
        rightPadding: control.indicator.width + 6
        text: control.displayText
        font: control.font
        color: DesignSystem.colors.textPrimary
        opacity: control.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Symbol {
            id: shownSymbol
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: control.currentSymbol.length > 0
            name: control.currentSymbol
            size: 14
            color: DesignSystem.colors.textSecondary
        }
    }
    indicator: Symbol {
        x: control.width - width - 10
        y: (control.height - height) / 2
        name: "chevron.down"
        size: 11
        color: DesignSystem.colors.textSecondary
        opacity: control.enabled ? 1.0 : 0.55
    }
    // Qt 6.4's linter cannot see the picker's id from inside a delegate or component.
    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var modelData
        readonly property string symbol: control.entrySymbol(modelData) // qmllint disable unqualified
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: control.highlightedIndex === index // qmllint disable unqualified
        text: control.entryText(modelData) // qmllint disable unqualified
        font: control.font // qmllint disable unqualified
        contentItem: Row {
            spacing: 6
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: entry.symbol.length > 0
                name: entry.symbol
                size: 14
                color: entry.highlighted ? "white" : DesignSystem.colors.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                font: entry.font
                color: entry.highlighted ? "white" : DesignSystem.colors.textPrimary
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            radius: DesignSystem.radius.sm
            color: entry.highlighted ? DesignSystem.colors.accentFill : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 2
        width: control.width
        implicitHeight: contentItem.implicitHeight + 8
        padding: DesignSystem.spacing.xs
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            radius: DesignSystem.radius.md
            color: DesignSystem.colors.surface
            border.color: DesignSystem.colors.borderStrong
        }
    }
}
