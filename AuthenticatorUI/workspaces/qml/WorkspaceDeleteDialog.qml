import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces

// "Delete workspace?": what the delete does to the project, the dry run's warning about env files
// that cannot be restored, Cancel and the destructive confirmation.
AppDialog {
    id: dialog

    required property WorkspaceCenterViewModel model

    objectName: "workspaceDeleteDialog"
    title: "Delete workspace?"
    width: 420
    visible: dialog.model.deleteDialogOpen
    onRejected: dialog.model.cancelDeletion()
    onAccepted: dialog.model.confirmWorkspaceDeletion()

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: dialog.model.deleteDialogMessage
            wrapMode: Text.Wrap
            color: DesignSystem.colors.textPrimary
        }
        Label {
            visible: dialog.model.deletePreviewLoading
            text: "Checking which env files can be restored..."
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
        }
        Rectangle {
            objectName: "deleteRestoreWarning"
            visible: dialog.model.deleteRestoreWarning.title !== undefined
            Layout.fillWidth: true
            implicitHeight: warning.implicitHeight + 24
            radius: 12
            color: DesignSystem.alpha(DesignSystem.colors.warning, 0.12)
            ColumnLayout {
                id: warning
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: dialog.model.deleteRestoreWarning.title ?? ""
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    text: dialog.model.deleteRestoreWarning.message ?? ""
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    text: dialog.model.deleteRestoreWarning.advice ?? ""
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            objectName: "deleteCancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
        AppButton {
            objectName: "deleteConfirm"
            text: "Delete workspace"
            kind: "destructive"
            enabled: !dialog.model.deletePreviewLoading
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
        }
    }
}
