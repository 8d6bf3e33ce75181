import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The "Generate Command" sheet: the kind and the action as segments, the exact command line,
// and Copy (Return) or Cancel (Escape). The model holds every rule and text; the frame is the
// AppSheet's it is shown in.
FocusScope {
    id: sheet

    required property KestrowCommandGeneratorSheetModel model

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 48
    Accessible.role: Accessible.Dialog
    Accessible.name: model.title
    Keys.onReturnPressed: model.copy()
    Keys.onEnterPressed: model.copy()
    Keys.onEscapePressed: model.cancel()

    component Segments: Row {
        id: segments
        property var titles: []
        property int current: -1
        property string label
        property string namePrefix
        signal picked(int index)
        spacing: 0
        Accessible.role: Accessible.PageTabList
        Accessible.name: label
        Repeater {
            model: segments.titles
            // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
            // qmllint disable unqualified
            delegate: AbstractButton {
                id: segment
                required property int index
                required property string modelData
                objectName: segments.namePrefix + modelData
                checkable: true
                checked: index === segments.current
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                implicitWidth: label.implicitWidth + 24
                implicitHeight: 28
                contentItem: Text {
                    id: label
                    text: segment.modelData
                    font: DesignSystem.fonts.caption
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: segment.checked ? "white" : DesignSystem.colors.textPrimary
                }
                background: Rectangle {
                    radius: DesignSystem.radius.sm
                    color: segment.checked ? DesignSystem.colors.accent
                         : segment.hovered ? DesignSystem.alpha(DesignSystem.colors.accent, 0.1) : DesignSystem.colors.surfaceMuted
                    border.width: 1
                    border.color: segment.checked ? DesignSystem.colors.accent : DesignSystem.colors.border
                    FocusRing { target: parent; shown: segment.visualFocus; cornerRadius: DesignSystem.radius.sm }
                }
                onClicked: segments.picked(index)
            }
            // qmllint enable unqualified
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.xl
        spacing: DesignSystem.spacing.lg
        Text {
            text: sheet.model.title
            font: DesignSystem.fonts.headline
            color: DesignSystem.colors.textPrimary
        }
        ColumnLayout {
            spacing: DesignSystem.spacing.md
            RowLayout {
                visible: sheet.model.showsTypePicker
                spacing: 10
                Text { text: "Type"; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary; Layout.preferredWidth: 44 }
                Segments {
                    label: "Type"
                    namePrefix: "type-"
                    titles: sheet.model.typeTitles
                    current: sheet.model.typeIndex
                    onPicked: (index) => sheet.model.typeIndex = index
                }
            }
            RowLayout {
                spacing: 10
                Text { text: "Action"; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary; Layout.preferredWidth: 44 }
                Segments {
                    label: "Action"
                    namePrefix: "action-"
                    titles: sheet.model.actionTitles
                    current: sheet.model.actionIndex
                    onPicked: (index) => sheet.model.actionIndex = index
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            Text { text: "Preview"; font: DesignSystem.fonts.bodyMedium; color: DesignSystem.colors.textSecondary }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: preview.implicitHeight + 24
                radius: DesignSystem.radius.md
                color: DesignSystem.colors.surfaceMuted
                border.width: 1
                border.color: DesignSystem.colors.border
                TextEdit {
                    id: preview
                    objectName: "commandPreview"
                    anchors.fill: parent
                    anchors.margins: DesignSystem.spacing.md
                    text: sheet.model.preview
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: DesignSystem.fonts.mono
                    color: DesignSystem.colors.textPrimary
                    selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
                    Accessible.name: "Preview"
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "cancel"
                text: "Cancel"
                onClicked: sheet.model.cancel()
            }
            AppButton {
                objectName: "copy"
                kind: "primary"
                text: "Copy"
                symbol: "doc.on.doc"
                onClicked: sheet.model.copy()
            }
        }
    }
}
