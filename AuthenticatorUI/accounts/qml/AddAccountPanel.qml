import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design

// The add-account panel: a QR code from an image file or a dropped image, or a key typed by
// hand. Every rule and message is the form model's; closing the window discards the form.
Window {
    id: panel

    required property var form
    required property var browser

    objectName: "addAccountPanel"
    title: "Add Account"
    width: 440
    height: 700
    minimumWidth: 440
    minimumHeight: 700
    maximumWidth: 440
    maximumHeight: 700
    flags: Qt.Dialog
    color: DesignSystem.colors.background
    visible: true
    // Later: the window goes with the form, so not from inside its own close.
    onClosing: Qt.callLater(panel.browser.closeAddForm)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.xl
        spacing: DesignSystem.spacing.lg

        TabBar {
            id: tabs
            objectName: "addAccountTabs"
            Layout.fillWidth: true
            TabButton { objectName: "scanTab"; text: "Scan Screen" }
            TabButton { objectName: "manualTab"; text: "Manual Entry" }
        }

        Text {
            objectName: "addAccountError"
            Layout.fillWidth: true
            visible: panel.form.error.length > 0
            text: panel.form.error
            wrapMode: Text.WordWrap
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.danger
            Accessible.role: Accessible.AlertMessage
            Accessible.name: "Error: " + text
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            // A QR code from a file or a dropped image.
            DropArea {
                id: drop
                objectName: "scanDropArea"
                onEntered: drag => drag.accepted = panel.browser.acceptsImageDrop(drag.formats, drag.urls)
                onDropped: drop => {
                    if (drop.hasUrls && panel.browser.acceptsImageDrop(drop.formats, drop.urls))
                        panel.browser.dropImageFile(drop.urls[0])
                }
                GlassSurface {
                    anchors.fill: parent
                    tint: drop.containsDrag ? DesignSystem.alpha(DesignSystem.colors.accent, 0.08) : "transparent"
                    ColumnLayout {
                        anchors.centerIn: parent
                        spacing: DesignSystem.spacing.lg
                        Symbol { Layout.alignment: Qt.AlignHCenter; name: "key.viewfinder"; size: 48; color: DesignSystem.colors.accent }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: "Drop an image of a QR code here"
                            font: DesignSystem.fonts.body
                            color: DesignSystem.colors.textSecondary
                        }
                        AppButton {
                            objectName: "importImage"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Import Image…"
                            symbol: "square.and.arrow.down"
                            onClicked: fileDialog.open()
                        }
                    }
                }
                FileDialog {
                    id: fileDialog
                    title: "Import Image"
                    nameFilters: ["Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"]
                    onAccepted: panel.browser.dropImageFile(selectedFile)
                }
            }

            // A key typed by hand.
            ColumnLayout {
                spacing: DesignSystem.spacing.lg
                FormCard {
                    Layout.fillWidth: true
                    title: "Account Details"
                    FormRow {
                        label: "Issuer"
                        InputField { objectName: "issuerField"; placeholderText: "e.g. Google"; text: panel.form.issuer; onTextEdited: panel.form.issuer = text }
                    }
                    FormRow {
                        label: "Label"
                        InputField { objectName: "labelField"; placeholderText: "e.g. email"; text: panel.form.label; onTextEdited: panel.form.label = text }
                    }
                    FormRow {
                        label: "Folder Path (optional)"
                        InputField { objectName: "folderField"; placeholderText: "e.g. Team/API"; text: panel.form.folderPath; onTextEdited: panel.form.folderPath = text }
                    }
                }
                FormCard {
                    Layout.fillWidth: true
                    title: "Secret Key"
                    FormRow {
                        label: "Base32 Key"
                        RowLayout {
                            Layout.fillWidth: true
                            InputField {
                                objectName: "secretField"
                                placeholderText: "Base32 key"
                                font: DesignSystem.fonts.mono
                                echoMode: panel.form.secretRevealed ? TextInput.Normal : TextInput.Password
                                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                text: panel.form.secret
                                onTextEdited: panel.form.secret = text
                            }
                            ValueActionIconButton {
                                objectName: "revealSecret"
                                symbol: "key"
                                accessibleLabel: panel.form.secretRevealed ? "Hide key" : "Show key"
                                checkable: true
                                checked: panel.form.secretRevealed
                                onToggled: panel.form.secretRevealed = checked
                            }
                        }
                    }
                    Text {
                        objectName: "secretWarning"
                        Layout.fillWidth: true
                        visible: panel.form.secretWarning.length > 0
                        text: panel.form.secretWarning
                        wrapMode: Text.WordWrap
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.warning
                    }
                }
                AppButton {
                    objectName: "saveAccount"
                    Layout.fillWidth: true
                    kind: "primary"
                    text: "Save Account"
                    enabled: panel.form.canSave
                    onClicked: panel.form.saveManualEntry()
                }
                Item { Layout.fillHeight: true }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            AppButton { objectName: "cancelAddAccount"; text: "Cancel"; onClicked: Qt.callLater(panel.browser.closeAddForm) }
        }
    }

    Dialog {
        objectName: "duplicateAlert"
        anchors.centerIn: parent
        modal: true
        visible: panel.form.showsDuplicateAlert
        title: panel.form.duplicateTitle
        Label {
            text: panel.form.duplicateMessage
            wrapMode: Text.WordWrap
            width: 320
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            AppButton { objectName: "duplicateCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            AppButton { objectName: "addAnyway"; text: "Add Anyway"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            onAccepted: panel.form.addAnyway()
            onRejected: panel.form.cancelDuplicate()
        }
    }
}
