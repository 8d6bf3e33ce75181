import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A multi-line editor on its tile, at least `minHeight` high.
Item {
    id: tile

    property alias text: area.text
    property alias font: area.font
    property alias editorName: area.objectName
    property string accessibleName
    // Why the text cannot be saved as it stands, read as the editor's description.
    property string errorText: ""
    property real minHeight: 120

    signal edited(string text)

    Layout.fillWidth: true
    implicitHeight: Math.max(minHeight, area.implicitHeight)

    GlassControl { anchors.fill: parent; active: area.activeFocus }
    FocusRing { target: tile; shown: area.activeFocus }
    ScrollView {
        anchors.fill: parent
        clip: true
        TextArea {
            id: area
            leftPadding: 10
            rightPadding: 10
            topPadding: DesignSystem.spacing.sm
            bottomPadding: DesignSystem.spacing.sm
            wrapMode: TextEdit.WrapAnywhere
            // A sheet is a popup of a plain window, which passes no font on: the body's is set here.
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textPrimary
            selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
            selectedTextColor: DesignSystem.colors.textPrimary
            background: null
            Accessible.name: tile.accessibleName
            Accessible.description: tile.errorText
            onTextChanged: if (activeFocus) tile.edited(text)
            // Keys and notes need no tab characters: Tab moves on, so the editor is no trap.
            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
        }
    }
}
