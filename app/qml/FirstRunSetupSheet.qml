import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The first-run sheet over the main window: one row per step, its state, its text and its
// action. Rules and texts live in the view model (`setup`).
Popup {
    id: sheet
    objectName: "firstRunSetupSheet"

    required property var setup

    visible: setup.shown
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: 720
    padding: DesignSystem.spacing.xl
    font: DesignSystem.fonts.body
    background: GlassSurface { color: DesignSystem.colors.background }
    Overlay.modal: Rectangle { color: DesignSystem.alpha("black", DesignSystem.dark ? 0.5 : 0.25) }

    contentItem: ColumnLayout {
        objectName: "firstRunSetupContent"
        spacing: DesignSystem.spacing.md

        Label {
            objectName: "firstRunSetupTitle"
            text: sheet.setup.title
            font: DesignSystem.fonts.title
            color: DesignSystem.colors.textPrimary
            Accessible.role: Accessible.Heading
        }
        Label {
            objectName: "firstRunSetupSummary"
            text: sheet.setup.summary
            visible: text.length > 0
            wrapMode: Text.WordWrap
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textSecondary
            Layout.fillWidth: true
        }

        FormCard {
            Repeater {
                model: sheet.setup.steps
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "step-" + modelData.key
                    spacing: DesignSystem.spacing.md
                    Layout.fillWidth: true

                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            objectName: "stepTitle-" + modelData.key
                            text: modelData.title
                            font: DesignSystem.fonts.bodySemibold
                            color: DesignSystem.colors.textPrimary
                        }
                        Label {
                            objectName: "stepMessage-" + modelData.key
                            text: modelData.message
                            wrapMode: Text.WordWrap
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.textSecondary
                            Layout.fillWidth: true
                        }
                    }
                    StatBadge {
                        objectName: "stepState-" + modelData.key
                        text: modelData.stateTitle
                        tone: DesignSystem.colors.info
                    }
                    AppButton {
                        objectName: "stepAction-" + modelData.key
                        text: modelData.actionTitle
                        enabled: !sheet.setup.busy
                        onClicked: sheet.setup.run(modelData.key)
                    }
                }
            }
        }

        RowLayout {
            spacing: DesignSystem.spacing.sm
            Layout.fillWidth: true
            Layout.topMargin: DesignSystem.spacing.sm
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "firstRunSetupClose"
                text: "Not Now"
                enabled: !sheet.setup.busy
                onClicked: sheet.setup.close()
            }
            AppButton {
                objectName: "firstRunSetupFinish"
                kind: "primary"
                text: "Done"
                enabled: !sheet.setup.busy
                onClicked: sheet.setup.finish()
            }
        }
    }
}
