import QtQuick
import Kestrow.Design

// A live code as its characters: a rolling digit per decimal digit, plain text for anything
// else, and a gap before the fourth character of a six-character code so it reads as two groups
// of three. Digits turn to the success colour while the code shows as copied; other characters
// keep the accent text colour. One element for assistive technology: "Code" and the code as
// spoken.
Row {
    id: root

    property string code
    property bool copied: false
    property font font: DesignSystem.fonts.code
    property real groupGap: 4
    property string spokenCode
    // The code as one text, for whoever reads the row back.
    readonly property string text: code

    readonly property color digitColor: copied ? DesignSystem.colors.success : DesignSystem.colors.accentText

    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: "Code"
    Accessible.description: spokenCode

    // Qt 6.4's linter does not see the row's id from inside the delegate, which Qt Quick does.
    Repeater {
        model: root.code.length
        delegate: Item {
            id: cell
            required property int index
            readonly property string character: root.code.charAt(index) // qmllint disable unqualified
            readonly property bool isDigit: character >= "0" && character <= "9"
            // A code already grouped for reading ("123 456") keeps its groups as the same gap.
            readonly property bool isSpace: character === " "
            readonly property real gap: root.code.length === 6 && index === 3 ? root.groupGap : 0 // qmllint disable unqualified
            implicitWidth: isSpace ? root.groupGap : gap + (isDigit ? digit.implicitWidth : other.implicitWidth) // qmllint disable unqualified
            implicitHeight: isDigit ? digit.implicitHeight : other.implicitHeight
            RollingDigit {
                id: digit
                x: cell.gap
                visible: cell.isDigit
                digit: cell.isDigit ? Number(cell.character) : 0
                font: root.font // qmllint disable unqualified
                color: root.digitColor // qmllint disable unqualified
            }
            Text {
                id: other
                x: cell.gap
                visible: !cell.isDigit && !cell.isSpace
                text: cell.character
                font: root.font // qmllint disable unqualified
                color: DesignSystem.colors.accentText
                Accessible.ignored: true
            }
        }
    }
}
