import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Clipboard

// The panel's results: what was stored, what failed, and the workspace patch and bindings with
// their previews, in which no secret value appears.
ColumnLayout {
    id: root

    required property ClipboardSecretImportViewModel model

    spacing: DesignSystem.spacing.md

    RowLayout {
        spacing: DesignSystem.spacing.sm
        Symbol {
            name: root.model.resultsSucceeded ? "checkmark.seal.fill" : "exclamationmark.triangle.fill"
            color: root.model.resultsSucceeded ? DesignSystem.colors.success : DesignSystem.colors.warning
            size: 18
        }
        Text {
            objectName: "clipboardResultsHeader"
            text: root.model.resultsHeader
            font: DesignSystem.fonts.bodyMedium
            color: root.model.resultsSucceeded ? DesignSystem.colors.success : DesignSystem.colors.warning
            Accessible.role: Accessible.Heading
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        ColumnLayout {
            visible: root.model.failureLines.length > 0
            Layout.fillWidth: true
            spacing: 6
            Text { text: "Failed to store"; font: DesignSystem.fonts.bodyMedium; color: DesignSystem.colors.warning }
            Repeater {
                model: root.model.failureLines
                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
        }

        Repeater {
            model: root.model.savedReferences
            delegate: RowLayout {
                id: reference
                required property var modelData
                required property int index
                Layout.fillWidth: true
                Layout.topMargin: DesignSystem.spacing.xs
                Layout.bottomMargin: DesignSystem.spacing.xs
                spacing: 10
                ColumnLayout {
                    id: referenceText
                    Layout.fillWidth: true
                    spacing: DesignSystem.spacing.xs
                    Text {
                        text: reference.modelData.name
                        font: DesignSystem.fonts.bodySemibold
                        color: DesignSystem.colors.textPrimary
                    }
                    // One line, whatever its length: "Copy path" copies it whole.
                    Text {
                        objectName: "clipboardReferenceUri" + reference.index
                        Layout.fillWidth: true
                        text: reference.modelData.uri
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textSecondary
                        elide: Text.ElideMiddle
                    }
                    Text {
                        visible: reference.modelData.environmentText.length > 0
                        text: reference.modelData.environmentText
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                }
                AppButton {
                    id: copyButton
                    objectName: "clipboardCopyPath" + reference.index
                    text: "Copy path"
                    Layout.alignment: Qt.AlignTop
                    // Qt 6.4's linter cannot see the results' id from inside a delegate.
                    onClicked: root.model.copyReferencePath(reference.index) // qmllint disable unqualified
                }
            }
        }

        ClipboardPlanOutcome {
            Layout.fillWidth: true
            objectName: "clipboardPatchOutcome"
            message: root.model.envPatchMessage
            title: "Workspace env patch"
            preview: root.model.hasEnvPatchPlan ? root.model.envPatchPreview : ""
        }
        ClipboardPlanOutcome {
            Layout.fillWidth: true
            objectName: "clipboardBindingOutcome"
            message: root.model.envBindingMessage
            title: "Workspace env bindings"
            preview: root.model.hasEnvBindingPlan ? root.model.envBindingPreview : ""
        }
    }
}
