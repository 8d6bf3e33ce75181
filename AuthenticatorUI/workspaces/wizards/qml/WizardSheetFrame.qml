import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The frame the three wizard sheets share: the title and the project's path with the busy
// mark, the scrolling body, the failure text and the raw output under it, a divider and the
// footer's buttons. While a run is out the sheet cannot be dismissed by Escape, like Cancel.
AppSheet {
    id: frame

    property string title
    property string rootPath
    // Whether the wizard is open: the sheet follows it, and a sheet closed by the window (Escape)
    // reports `dismissed` so the wizard closes too.
    property bool shown: false
    property bool busy: false
    property bool locked: false
    property bool hasError: false
    property string errorText
    property string resultText
    // What the sheet shows between its header and the failure text, and its footer's row.
    default property alias body: bodyHolder.data
    property alias footer: footerHolder.data

    signal dismissed()

    width: 760
    onShownChanged: frame.shown ? frame.open() : frame.close()
    Component.onCompleted: if (frame.shown) frame.open()
    onClosed: if (frame.shown) frame.dismissed()
    padding: 0
    closePolicy: frame.locked ? Popup.NoAutoClose : Popup.CloseOnEscape

    contentItem: ColumnLayout {
        spacing: 0

        ScrollView {
            id: scroller
            objectName: "wizardBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            clip: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: DesignSystem.spacing.lg

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 24
                    Layout.bottomMargin: 0
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: frame.title
                            font: DesignSystem.fonts.bodyMedium
                            color: DesignSystem.colors.textPrimary
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        TextEdit {
                            Layout.fillWidth: true
                            text: frame.rootPath
                            font: DesignSystem.fonts.monoCaption
                            color: DesignSystem.colors.textSecondary
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            activeFocusOnPress: false
                        }
                    }
                    AppBusyIndicator {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        Layout.alignment: Qt.AlignTop
                        running: frame.busy
                        opacity: frame.busy ? 1 : 0
                    }
                }

                ColumnLayout {
                    id: bodyHolder
                    Layout.fillWidth: true
                    // Never wider than the sheet, whatever a row would like: its texts wrap.
                    Layout.maximumWidth: scroller.availableWidth - 48
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    spacing: DesignSystem.spacing.lg
                }

                RowLayout {
                    visible: frame.hasError
                    objectName: "wizardError"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    spacing: DesignSystem.spacing.xs
                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        name: "exclamationmark.triangle.fill"
                        color: DesignSystem.colors.warning
                        size: 12
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        text: frame.errorText
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.warning
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        activeFocusOnPress: false
                    }
                }

                Rectangle {
                    visible: frame.resultText.length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    implicitHeight: output.implicitHeight + 24
                    radius: 8
                    color: DesignSystem.colors.insetBackground
                    TextEdit {
                        id: output
                        x: 12
                        y: 12
                        width: parent.width - 24
                        text: frame.resultText
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textSecondary
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        activeFocusOnPress: false
                    }
                }

                Item { Layout.preferredHeight: 8 }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: DesignSystem.colors.border
        }

        ColumnLayout {
            id: footerHolder
            Layout.fillWidth: true
            Layout.margins: 24
        }
    }
}
