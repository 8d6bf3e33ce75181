import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design

// The add-account panel: a QR code captured from the screen, from an image file or a dropped
// image, or a key typed by hand. Every rule and message is the form model's; closing the window
// discards the form.
Window {
    id: panel

    required property var form
    required property var browser
    // The page shown: 0 scans a QR code, 1 takes a key typed by hand.
    property int selection: 0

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

        AppTabBar {
            id: tabs
            objectName: "addAccountTabs"
            Layout.fillWidth: true
            model: [{ title: "Scan Screen", symbol: "qrcode.viewfinder", name: "scanTab" },
                    { title: "Manual Entry", symbol: "keyboard", name: "manualTab" }]
            current: panel.selection
            Accessible.name: "Add account by"
            onChosen: (index) => panel.selection = index
        }

        // The form's one message, in words; a click on it (or its button) puts it away.
        Rectangle {
            id: errorBanner
            objectName: "addAccountErrorBanner"
            Layout.fillWidth: true
            visible: panel.form.error.length > 0
            implicitHeight: errorRow.implicitHeight + 2 * DesignSystem.spacing.sm
            radius: DesignSystem.radius.sm
            color: DesignSystem.alpha(DesignSystem.colors.danger, 0.08)
            border.color: DesignSystem.alpha(DesignSystem.colors.danger, 0.3)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: "Error: " + panel.form.error
            Accessible.description: "Click to dismiss"
            TapHandler { onTapped: panel.form.dismissError() }
            RowLayout {
                id: errorRow
                anchors { fill: parent; margins: DesignSystem.spacing.sm }
                spacing: DesignSystem.spacing.sm
                Symbol { name: "exclamationmark.triangle.fill"; color: DesignSystem.colors.danger; size: 14 }
                Text {
                    objectName: "addAccountError"
                    Layout.fillWidth: true
                    text: panel.form.error
                    wrapMode: Text.WordWrap
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.danger
                }
                AppToolButton {
                    objectName: "dismissAddAccountError"
                    glass: "none"
                    symbol: "xmark"
                    Accessible.name: "Dismiss"
                    onClicked: panel.form.dismissError()
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.current

            // The viewfinder, or a QR code from a file or a dropped image.
            DropArea {
                id: drop
                objectName: "scanDropArea"
                readonly property var scanner: panel.form.scanner
                onEntered: drag => drag.accepted = panel.browser.acceptsImageDrop(drag.formats, drag.urls)
                onDropped: drop => {
                    if (!panel.browser.acceptsImageDrop(drop.formats, drop.urls))
                        return
                    const imageFormat = drop.formats.find(format => format.startsWith("image/"))
                    if (drop.hasUrls)
                        panel.browser.dropImageFile(drop.urls[0])
                    else if (imageFormat)
                        panel.form.dropImageData(drop.getDataAsArrayBuffer(imageFormat))
                }
                onScannerChanged: if (scanner) scanner.attach(viewfinder)
                Component.onCompleted: if (scanner) scanner.attach(viewfinder)
                // Leaving the tab ends the preview, as closing the panel does.
                onVisibleChanged: if (!visible && scanner) scanner.stop()

                ColumnLayout {
                    anchors.fill: parent
                    spacing: DesignSystem.spacing.lg

                    // On X11 this area is a hole in the window while the preview runs: what the
                    // user sees through it is what "Capture QR" decodes.
                    Item {
                        id: viewfinder
                        objectName: "viewfinderArea"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 280
                        Accessible.role: Accessible.Graphic
                        Accessible.name: drop.scanner.state === "live" ? "Live preview of the screen" : drop.scanner.placeholderTitle

                        Image {
                            objectName: "viewfinderFrame"
                            anchors.fill: parent
                            visible: drop.scanner.hasFrame
                            source: drop.scanner.frameSource
                            cache: false
                            fillMode: Image.PreserveAspectFit
                        }
                        // The outline sits just outside the area, so it stays visible around the hole.
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -2
                            visible: drop.scanner.isStreaming
                            color: "transparent"
                            radius: DesignSystem.radius.sm
                            border.width: 2
                            border.color: DesignSystem.alpha(DesignSystem.colors.accent, 0.5)
                        }
                        ColumnLayout {
                            objectName: "viewfinderLoading"
                            anchors.centerIn: parent
                            visible: drop.scanner.state === "waiting"
                            spacing: DesignSystem.spacing.sm
                            AppBusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible; implicitWidth: 28; implicitHeight: 28 }
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: drop.scanner.loadingText
                                font: DesignSystem.fonts.caption
                                color: DesignSystem.colors.textSecondary
                            }
                        }
                        Rectangle {
                            objectName: "viewfinderPlaceholder"
                            anchors.fill: parent
                            visible: !drop.scanner.isStreaming
                            radius: DesignSystem.radius.lg
                            color: DesignSystem.colors.surface
                            border.width: 1
                            border.color: DesignSystem.colors.border
                            ColumnLayout {
                                anchors.centerIn: parent
                                width: parent.width - 2 * DesignSystem.spacing.xl
                                spacing: DesignSystem.spacing.md
                                VaultItemIconTile { Layout.alignment: Qt.AlignHCenter; symbol: "key.viewfinder"; size: 64 }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: drop.scanner.placeholderTitle
                                    font: DesignSystem.fonts.title
                                    color: DesignSystem.colors.textPrimary
                                }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: drop.scanner.placeholderHint
                                    font: DesignSystem.fonts.caption
                                    color: DesignSystem.colors.textSecondary
                                }
                                Text {
                                    objectName: "viewfinderNotice"
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: drop.scanner.notice
                                    wrapMode: Text.WordWrap
                                    horizontalAlignment: Text.AlignHCenter
                                    font: DesignSystem.fonts.caption
                                    color: DesignSystem.colors.warning
                                }
                            }
                        }
                    }

                    // Room for two lines is kept, so a message does not push the buttons about.
                    Text {
                        objectName: "viewfinderError"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 2 * fontMetrics.height
                        text: drop.scanner.error
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.danger
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                        FontMetrics { id: fontMetrics; font: DesignSystem.fonts.caption }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: DesignSystem.spacing.lg
                        AppButton {
                            objectName: "startPreview"
                            Layout.fillWidth: true
                            visible: drop.scanner.liveAvailable && !drop.scanner.isStreaming
                            kind: "primary"
                            text: "Start Preview"
                            symbol: "play.circle"
                            onClicked: drop.scanner.startPreview()
                        }
                        AppButton {
                            objectName: "captureQR"
                            Layout.fillWidth: true
                            visible: drop.scanner.isStreaming
                            enabled: drop.scanner.hasFrame
                            kind: "primary"
                            text: "Capture QR"
                            symbol: "key.viewfinder"
                            onClicked: drop.scanner.captureQR()
                        }
                        AppButton {
                            objectName: "stopPreview"
                            visible: drop.scanner.isStreaming
                            text: "Stop"
                            symbol: "pause.circle"
                            onClicked: drop.scanner.stop()
                        }
                        AppButton {
                            objectName: "captureScreen"
                            Layout.fillWidth: true
                            visible: !drop.scanner.liveAvailable
                            enabled: !drop.scanner.isCapturing
                            kind: "primary"
                            text: drop.scanner.isCapturing ? "Waiting for the desktop…" : "Capture Screen"
                            symbol: "key.viewfinder"
                            onClicked: drop.scanner.captureScreen()
                        }
                    }

                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }

                    Rectangle {
                        objectName: "scanDropZone"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        radius: DesignSystem.radius.lg
                        color: drop.containsDrag ? DesignSystem.alpha(DesignSystem.colors.accent, 0.12) : DesignSystem.colors.insetBackground
                        border.width: 1
                        border.color: drop.containsDrag ? DesignSystem.colors.accent : DesignSystem.colors.border
                        ColumnLayout {
                            anchors.centerIn: parent
                            spacing: DesignSystem.spacing.sm
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: "Or Drag & Drop Image Here"
                                font: DesignSystem.fonts.caption
                                color: DesignSystem.colors.textSecondary
                            }
                            AppButton {
                                objectName: "importImage"
                                Layout.alignment: Qt.AlignHCenter
                                text: "Import File"
                                symbol: "folder"
                                onClicked: fileDialog.open()
                            }
                        }
                    }
                }
                FileDialog {
                    id: fileDialog
                    objectName: "importDialog"
                    title: "Import Image"
                    nameFilters: ["Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"]
                    onAccepted: panel.browser.dropImageFile(selectedFile)
                }
            }

            // A key typed by hand, with what else the account holds; it scrolls where the
            // panel is shorter than its cards.
            ColumnLayout {
                spacing: DesignSystem.spacing.lg
            ScrollView {
                id: manualScroll
                objectName: "manualEntryScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true
            ColumnLayout {
                width: manualScroll.availableWidth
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
                FormCard {
                    Layout.fillWidth: true
                    title: "Code"
                    FormRow {
                        label: "Type"
                        AppTabBar {
                            objectName: "manualTypePicker"
                            Layout.fillWidth: true
                            model: [{ title: "Time-based (TOTP)", name: "manualTotp" },
                                    { title: "Counter-based (HOTP)", name: "manualHotp" }]
                            current: panel.form.counterBased ? 1 : 0
                            Accessible.name: "Code type"
                            onChosen: (index) => panel.form.counterBased = index === 1
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: DesignSystem.spacing.md
                        FormRow {
                            label: "Algorithm"
                            AppPicker {
                                objectName: "manualAlgorithm"
                                Layout.fillWidth: true
                                model: panel.form.algorithmTitles
                                current: panel.form.algorithmIndex
                                Accessible.name: "Algorithm"
                                onChosen: (index) => panel.form.algorithmIndex = index
                            }
                        }
                        FormRow {
                            label: "Digits"
                            AppPicker {
                                objectName: "manualDigits"
                                Layout.fillWidth: true
                                model: panel.form.digitChoices
                                current: panel.form.digitsIndex
                                Accessible.name: "Digits"
                                onChosen: (index) => panel.form.digitsIndex = index
                            }
                        }
                    }
                    FormRow {
                        label: "Period (seconds)"
                        visible: !panel.form.counterBased
                        InputField {
                            objectName: "manualPeriod"
                            placeholderText: "30"
                            inputMethodHints: Qt.ImhDigitsOnly
                            text: panel.form.period
                            onTextEdited: panel.form.period = text
                            Accessible.description: panel.form.periodError
                        }
                        // Beside its field, not in an alert; Save stays off meanwhile.
                        Text {
                            objectName: "manualPeriodError"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: panel.form.periodError
                            wrapMode: Text.WordWrap
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.danger
                        }
                    }
                }
                FormCard {
                    Layout.fillWidth: true
                    title: "CLI Access"
                    AppSwitch {
                        id: cliSwitch
                        objectName: "manualCliAccess"
                        Layout.fillWidth: true
                        text: "Allow CLI Access"
                        checked: panel.form.cliEnabled
                        onToggled: panel.form.cliEnabled = checked
                        Accessible.name: text
                        contentItem: Text {
                            leftPadding: cliSwitch.indicator.width + cliSwitch.spacing
                            text: cliSwitch.text
                            font: DesignSystem.fonts.body
                            color: DesignSystem.colors.textPrimary
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "The kestrow tool may read this account's codes."
                        wrapMode: Text.WordWrap
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                }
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
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            AppButton { objectName: "cancelAddAccount"; text: "Cancel"; onClicked: Qt.callLater(panel.browser.closeAddForm) }
        }
    }

    AppDialog {
        objectName: "duplicateAlert"
        visible: panel.form.showsDuplicateAlert
        title: panel.form.duplicateTitle
        Label {
            text: panel.form.duplicateMessage
            wrapMode: Text.WordWrap
            width: 320
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            background: null
            // Qt 6.4's linter does not know DialogButtonBox's button roles, which Qt Quick does.
            AppButton { objectName: "duplicateCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole } // qmllint disable type
            AppButton { objectName: "addAnyway"; text: "Add Anyway"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole } // qmllint disable type
            onAccepted: panel.form.addAnyway()
            onRejected: panel.form.cancelDuplicate()
        }
    }
}
