import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrow.Design
import Kestrow.Vault

// The detail pane of the selected vault item, for all five kinds: header with edit and delete,
// the kind's content with reveal and copy, tags and access cards, the loading placeholder and the
// error view with "Retry". Every rule and text comes from `detail`; this file lays them out.
Item {
    id: pane
    objectName: "vaultItemDetail"

    required property VaultListViewModel vault
    required property string itemId
    readonly property alias detail: detail

    // The item is gone (deleted or converted).
    signal closed()
    // The kind's edit sheet is wanted; whoever opens it calls detail.load() when it closes.
    signal editRequested(string itemId, int kind)

    readonly property var kindTones: [DesignSystem.colors.password, DesignSystem.colors.apiKey,
        DesignSystem.colors.certificate, DesignSystem.colors.secureNote, DesignSystem.colors.sshKey]
    readonly property var skeletonLayouts: ["password", "password", "certificate", "secureNote", "sshKey"]

    VaultItemDetailViewModel {
        id: detail
        vault: pane.vault
        itemId: pane.itemId
        onDeleted: pane.closed()
        onEditRequested: function (id, kind) { pane.editRequested(id, kind) }
    }

    // The first load runs after the first frame, so a new pane is drawn in its loading state and
    // the placeholder appears only if the load outlasts its delay.
    Timer {
        interval: 0
        running: true
        onTriggered: detail.load()
    }

    // A hidden window shows nothing in clear when it comes back.
    Connections {
        target: pane.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() { if (pane.Window.window && !pane.Window.window.visible) detail.resetReveals() }
        function onActiveChanged() { if (pane.Window.window && !pane.Window.window.visible) detail.resetReveals() }
    }

    component Section: Text {
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
        Layout.leftMargin: DesignSystem.spacing.lg
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: column
            width: scroll.availableWidth
            spacing: DesignSystem.spacing.xl

            // Header: the kind's tile and the item's title, Edit and Delete below them, so a
            // narrow pane never pushes a button out of sight.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: DesignSystem.spacing.xl
                Layout.bottomMargin: 0
                spacing: DesignSystem.spacing.md
                RowLayout {
                    Layout.fillWidth: true
                    spacing: DesignSystem.spacing.lg
                    VaultItemIconTile {
                        symbol: detail.headerSymbol
                        tone: pane.kindTones[detail.kind]
                        size: 56
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "detailTitle"
                            Layout.fillWidth: true
                            text: detail.headerTitle
                            textFormat: Text.PlainText
                            font: DesignSystem.fonts.title
                            color: DesignSystem.colors.textPrimary
                            // A title too long for the pane keeps its start and its end, cut in the
                            // middle, and shows whole on hover.
                            elide: Text.ElideMiddle
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            HoverHandler { id: titleHover }
                            ToolTip.visible: titleHover.hovered && truncated
                            ToolTip.text: text
                        }
                        Text {
                            text: detail.navigationTitle
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.textSecondary
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: DesignSystem.spacing.sm
                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "detailEdit"
                        text: "Edit"
                        symbol: "pencil"
                        enabled: !detail.editDisabled
                        Accessible.name: "Edit item"
                        onClicked: detail.requestEdit()
                    }
                    AppButton {
                        objectName: "detailDelete"
                        text: "Delete"
                        symbol: "trash"
                        kind: "destructive"
                        enabled: !detail.deleteDisabled
                        Accessible.name: "Delete item"
                        Accessible.description: "Permanently removes this item after confirmation"
                        onClicked: deleteAlert.open()
                    }
                }
            }

            RowLayout {
                visible: detail.isAdopted
                Layout.leftMargin: DesignSystem.spacing.xl
                VaultBadge { objectName: "adoptedBadge" }
                Item { Layout.fillWidth: true }
            }

            // A certificate's stored issuer, subject and expiry show before the item is loaded.
            GlassSurface {
                objectName: "certificateInfoCard"
                visible: detail.kind === VaultKind.Certificate && (detail.certificateInfo.length > 0 || detail.expiryText.length > 0)
                Layout.fillWidth: true
                Layout.leftMargin: DesignSystem.spacing.lg
                Layout.rightMargin: DesignSystem.spacing.lg
                implicitHeight: infoColumn.implicitHeight
                ColumnLayout {
                    id: infoColumn
                    width: parent.width
                    spacing: 0
                    Repeater {
                        model: detail.certificateInfo
                        ValueFieldRow {
                            required property var modelData
                            label: modelData.label
                            value: modelData.value
                        }
                    }
                    RowLayout {
                        visible: detail.expiryText.length > 0
                        Layout.fillWidth: true
                        Layout.margins: DesignSystem.spacing.lg
                        ColumnLayout {
                            spacing: 2
                            Text { text: "Expires"; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
                            Text {
                                objectName: "certificateExpiry"
                                text: detail.expiryText
                                font: DesignSystem.fonts.bodyMedium
                                color: detail.expiryState === "expired" ? DesignSystem.colors.danger
                                       : detail.expiryState === "soon" ? DesignSystem.colors.warning : DesignSystem.colors.textPrimary
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "expiredBadge"
                            visible: detail.expiryState === "expired"
                            text: "Expired"
                            font: DesignSystem.fonts.captionBold
                            color: "white"
                            leftPadding: DesignSystem.spacing.sm; rightPadding: DesignSystem.spacing.sm; topPadding: DesignSystem.spacing.xs; bottomPadding: DesignSystem.spacing.xs
                            Rectangle { z: -1; anchors.fill: parent; radius: height / 2; color: DesignSystem.colors.danger }
                        }
                    }
                }
            }

            DelayedLoadingSkeleton {
                objectName: "detailSkeleton"
                visible: detail.isLoading
                Layout.fillWidth: true
                VaultDetailSkeleton {
                    width: column.width
                    layout: pane.skeletonLayouts[detail.kind]
                }
            }

            // The loaded content.
            ColumnLayout {
                objectName: "detailContent"
                visible: detail.hasItem && !detail.isLoading
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.xl
                opacity: visible ? 1 : 0
                Behavior on opacity {
                    enabled: !DesignSystem.reduceMotion
                    NumberAnimation { duration: DesignSystem.motion.normal; easing.type: Easing.InOutQuad }
                }

                GlassSurface {
                    visible: detail.fields.length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: DesignSystem.spacing.lg
                    Layout.rightMargin: DesignSystem.spacing.lg
                    implicitHeight: fieldColumn.implicitHeight
                    ColumnLayout {
                        id: fieldColumn
                        width: parent.width
                        spacing: 0
                        // Keyed by position, so a reveal updates the rows in place and the button
                        // just pressed keeps its focus.
                        Repeater {
                            model: detail.fields.length
                            // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                            // qmllint disable unqualified
                            ColumnLayout {
                                id: fieldRow
                                required property int index
                                readonly property var modelData: detail.fields[index] || ({})
                                Layout.fillWidth: true
                                spacing: 0
                                Rectangle {
                                    visible: fieldRow.index > 0
                                    Layout.fillWidth: true
                                    Layout.leftMargin: DesignSystem.spacing.lg
                                    Layout.rightMargin: DesignSystem.spacing.lg
                                    implicitHeight: 1
                                    color: DesignSystem.colors.border
                                }
                                ValueFieldRow {
                                    objectName: "detailField-" + fieldRow.modelData.id
                                    label: fieldRow.modelData.label
                                    value: fieldRow.modelData.value
                                    valueFont: fieldRow.modelData.mono ? DesignSystem.fonts.mono : DesignSystem.fonts.bodyMedium
                                    elidesMiddle: fieldRow.modelData.elidesMiddle === true
                                    Accessible.name: fieldRow.modelData.label + ": " + fieldRow.modelData.accessibleValue

                                    ValueActionIconButton {
                                        objectName: "reveal-" + fieldRow.modelData.id
                                        visible: fieldRow.modelData.revealable
                                        symbol: fieldRow.modelData.revealed ? "eye.slash" : "eye"
                                        accessibleLabel: fieldRow.modelData.revealLabel
                                        onClicked: detail.toggleReveal(fieldRow.modelData.id)
                                    }
                                    ValueActionIconButton {
                                        objectName: "open-" + fieldRow.modelData.id
                                        visible: fieldRow.modelData.opensLink
                                        symbol: "arrow.up.right.square"
                                        accessibleLabel: "Open Website"
                                        accessibleHint: "Opens the website in your browser"
                                        onClicked: detail.openWebsite()
                                    }
                                    ValueActionIconButton {
                                        objectName: "copy-" + fieldRow.modelData.id
                                        visible: fieldRow.modelData.copyLabel.length > 0
                                        symbol: "doc.on.doc"
                                        accessibleLabel: fieldRow.modelData.copyLabel
                                        accessibleHint: fieldRow.modelData.copyHint
                                        onClicked: detail.copyField(fieldRow.modelData.id)
                                    }
                                }
                            }
                            // qmllint enable unqualified
                        }
                    }
                }

                // Key texts and note content: a titled block each, with its own buttons.
                Repeater {
                    model: detail.blocks.length
                    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                    // qmllint disable unqualified
                    ColumnLayout {
                        id: block
                        required property int index
                        readonly property var modelData: detail.blocks[index] || ({})
                        Layout.fillWidth: true
                        Layout.leftMargin: DesignSystem.spacing.lg
                        Layout.rightMargin: DesignSystem.spacing.lg
                        spacing: DesignSystem.spacing.sm
                        RowLayout {
                            Layout.leftMargin: DesignSystem.spacing.lg
                            Layout.rightMargin: DesignSystem.spacing.lg
                            Text { text: block.modelData.label; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
                            Item { Layout.fillWidth: true }
                            AppButton {
                                objectName: "revealText-" + block.modelData.id
                                visible: block.modelData.revealable && block.modelData.revealStyle === "text"
                                text: block.modelData.revealTitle || ""
                                Accessible.name: block.modelData.revealLabel
                                onClicked: detail.toggleReveal(block.modelData.id)
                            }
                            ValueActionIconButton {
                                objectName: "reveal-" + block.modelData.id
                                visible: block.modelData.revealable && block.modelData.revealStyle === "icon"
                                symbol: block.modelData.revealed ? "eye.slash" : "eye"
                                accessibleLabel: block.modelData.revealLabel
                                onClicked: detail.toggleReveal(block.modelData.id)
                            }
                            ValueActionIconButton {
                                objectName: "copy-" + block.modelData.id
                                symbol: "doc.on.doc"
                                accessibleLabel: block.modelData.copyLabel
                                accessibleHint: block.modelData.copyHint
                                onClicked: detail.copyField(block.modelData.id)
                            }
                        }
                        GlassSurface {
                            Layout.fillWidth: true
                            implicitHeight: blockText.implicitHeight + 2 * DesignSystem.spacing.lg
                            TextEdit {
                                id: blockText
                                objectName: "blockText-" + block.modelData.id
                                anchors { fill: parent; margins: DesignSystem.spacing.lg }
                                readOnly: true
                                selectByMouse: true
                                text: block.modelData.value
                                font: block.modelData.mono ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.bodyMedium
                                color: DesignSystem.colors.textPrimary
                                selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
                                wrapMode: TextEdit.WrapAnywhere
                                Accessible.role: Accessible.StaticText
                                Accessible.name: block.modelData.label
                                Accessible.description: block.modelData.accessibleValue
                            }
                        }
                    }
                    // qmllint enable unqualified
                }

                // A certificate's data: a hint, the raw text or the decoded summary.
                ColumnLayout {
                    visible: detail.kind === VaultKind.Certificate
                    Layout.fillWidth: true
                    Layout.leftMargin: DesignSystem.spacing.lg
                    Layout.rightMargin: DesignSystem.spacing.lg
                    spacing: DesignSystem.spacing.md
                    Text {
                        Layout.leftMargin: DesignSystem.spacing.lg
                        text: "Certificate Data"
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                    RowLayout {
                        Layout.leftMargin: DesignSystem.spacing.lg
                        Layout.rightMargin: DesignSystem.spacing.lg
                        spacing: DesignSystem.spacing.sm
                        AppButton {
                            objectName: "certificateRawButton"
                            text: "Raw"
                            symbol: detail.dataMode === 1 ? "doc.text.fill" : "doc.text"
                            checkable: true
                            checked: detail.dataMode === 1
                            onClicked: detail.toggleRawData()
                        }
                        AppButton {
                            objectName: "certificateDecodedButton"
                            text: "Decoded"
                            symbol: detail.dataMode === 2 ? "checkmark.seal.fill" : "checkmark.seal"
                            checkable: true
                            checked: detail.dataMode === 2
                            onClicked: detail.toggleDecodedData()
                        }
                    }
                    GlassSurface {
                        Layout.fillWidth: true
                        implicitHeight: dataColumn.implicitHeight + 2 * DesignSystem.spacing.lg
                        ColumnLayout {
                            id: dataColumn
                            anchors { fill: parent; margins: DesignSystem.spacing.lg }
                            spacing: DesignSystem.spacing.md
                            Text {
                                objectName: "certificateHint"
                                visible: detail.dataMode === 0
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: "Click Raw or Decoded to view certificate details"
                                font: DesignSystem.fonts.caption
                                color: DesignSystem.colors.textSecondary
                                wrapMode: Text.WordWrap
                            }
                            RowLayout {
                                visible: detail.dataMode === 1
                                Item { Layout.fillWidth: true }
                                ValueActionIconButton {
                                    objectName: "copy-certificateData"
                                    symbol: "doc.on.doc"
                                    accessibleLabel: "Copy Certificate Data"
                                    accessibleHint: "Double-click to copy to clipboard"
                                    onClicked: detail.copyField("certificateData")
                                }
                            }
                            CertificateRawDataView {
                                visible: detail.dataMode === 1
                                Layout.fillWidth: true
                                Layout.preferredHeight: 288
                                lines: detail.rawLines
                            }
                            Repeater {
                                model: detail.dataMode === 2 ? detail.decodedFields : []
                                // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                                // qmllint disable unqualified
                                ColumnLayout {
                                    required property var modelData
                                    Layout.fillWidth: true
                                    spacing: DesignSystem.spacing.xs
                                    Text { text: modelData.label; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
                                    TextEdit {
                                        Layout.fillWidth: true
                                        readOnly: true
                                        selectByMouse: true
                                        text: modelData.value
                                        font: DesignSystem.fonts.mono
                                        color: DesignSystem.colors.textPrimary
                                        wrapMode: TextEdit.Wrap
                                    }
                                }
                                // qmllint enable unqualified
                            }
                            Text {
                                objectName: "certificateUndecodable"
                                visible: detail.dataMode === 2 && detail.decodedFields.length === 0
                                text: "Unable to decode certificate"
                                font.italic: true
                                color: DesignSystem.colors.textSecondary
                            }
                        }
                    }
                }

                ColumnLayout {
                    visible: detail.notes.length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: DesignSystem.spacing.lg
                    Layout.rightMargin: DesignSystem.spacing.lg
                    spacing: DesignSystem.spacing.sm
                    Section { text: "Notes" }
                    GlassSurface {
                        Layout.fillWidth: true
                        implicitHeight: notesText.implicitHeight + 2 * DesignSystem.spacing.lg
                        TextEdit {
                            id: notesText
                            objectName: "detailNotes"
                            anchors { fill: parent; margins: DesignSystem.spacing.lg }
                            readOnly: true
                            selectByMouse: true
                            text: detail.notes
                            textFormat: TextEdit.PlainText
                            font: DesignSystem.fonts.bodyMedium
                            color: DesignSystem.colors.textPrimary
                            wrapMode: TextEdit.Wrap
                        }
                    }
                }

                VaultEnvironmentTagsCard { environments: detail.environments }
                VaultItemAccessCards { detail: detail }
            }

            // The dates; a certificate shows its stored ones before it is loaded.
            ColumnLayout {
                visible: detail.createdText.length > 0 && !detail.isLoading
                Layout.fillWidth: true
                Layout.leftMargin: DesignSystem.spacing.xl
                Layout.rightMargin: DesignSystem.spacing.xl
                spacing: DesignSystem.spacing.sm
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
                // Wraps rather than widening a narrow pane.
                Flow {
                    Layout.fillWidth: true
                    spacing: DesignSystem.spacing.xl
                    Text { objectName: "detailCreated"; text: "Created " + detail.createdText; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
                    Text { text: "Updated " + detail.modifiedText; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
                    Text {
                        visible: detail.expiresText.length > 0
                        text: "Expires " + detail.expiresText
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                }
            }

            AppButton {
                objectName: "convertToAPIKey"
                visible: detail.showsConvert
                enabled: detail.convertEnabled
                Layout.alignment: Qt.AlignHCenter
                text: "Convert to API Key"
                symbol: "key.horizontal.fill"
                onClicked: convertAlert.open()
            }

            ColumnLayout {
                visible: detail.error.length > 0
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 40
                spacing: DesignSystem.spacing.sm
                Text {
                    objectName: "detailError"
                    Layout.alignment: Qt.AlignHCenter
                    text: detail.error
                    textFormat: Text.PlainText
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.danger
                }
                AppButton {
                    objectName: "detailRetry"
                    visible: detail.showsRetry
                    Layout.alignment: Qt.AlignHCenter
                    text: "Retry"
                    symbol: "arrow.clockwise"
                    Accessible.name: "Retry"
                    onClicked: detail.load()
                }
            }

            Item { Layout.preferredHeight: 40 }
        }
    }

    // Where the cards continue below the pane's edge, the edge fades and a chevron says so.
    Item {
        id: scrollCue
        objectName: "detailScrollCue"
        readonly property T.ScrollBar bar: scroll.ScrollBar.vertical
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 40
        visible: bar !== null && bar.size < 1 && bar.position + bar.size < 0.995
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: DesignSystem.alpha(DesignSystem.colors.background, 0) }
                GradientStop { position: 1; color: DesignSystem.alpha(DesignSystem.colors.background, 0.9) }
            }
        }
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: DesignSystem.spacing.xs
            name: "chevron.down"
            size: 12
            color: DesignSystem.colors.textSecondary
        }
    }

    VaultAlert {
        id: deleteAlert
        objectName: "detailDeleteDialog"
        title: detail.deleteTitle
        message: detail.deleteMessage
        confirmTitle: "Delete"
        destructive: true
        onConfirmed: detail.deleteItem()
    }

    VaultAlert {
        id: convertAlert
        objectName: "detailConvertDialog"
        title: "Convert to API Key?"
        message: detail.convertMessage
        confirmTitle: "Convert"
        destructive: true
        onConfirmed: detail.convertToAPIKey()
    }
}
