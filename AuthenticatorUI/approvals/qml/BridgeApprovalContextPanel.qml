import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Approvals

// The approval context panel's content; `viewModel` holds every text and the accent, the design
// system everything else.
Rectangle {
    id: panel
    objectName: "approvalContextPanel"
    required property BridgeApprovalContextPanelViewModel viewModel
    width: 480
    implicitHeight: row.implicitHeight + 2 * DesignSystem.spacing.xl
    height: implicitHeight
    radius: DesignSystem.radius.lg
    color: DesignSystem.alpha(DesignSystem.colors.surface, 0.94)
    border.color: DesignSystem.alpha(viewModel.accentColor, 0.35)

    Accessible.role: Accessible.StaticText
    Accessible.name: viewModel.title
    Accessible.description: viewModel.accessibleDescription

    NumberAnimation on opacity { from: 0; to: 1; duration: DesignSystem.motion.slow; easing.type: Easing.OutCubic }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: DesignSystem.alpha(panel.viewModel.accentColor, 0.06)
    }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: DesignSystem.spacing.xl }
        spacing: DesignSystem.spacing.lg

        Rectangle {
            objectName: "approvalContextIcon"
            Layout.alignment: Qt.AlignTop
            width: DesignSystem.spacing.xxxl; height: DesignSystem.spacing.xxxl; radius: DesignSystem.radius.xl
            color: DesignSystem.alpha(panel.viewModel.accentColor, 0.16)
            // A symbol of the map, not an emoji a desktop's fonts may lack.
            Symbol {
                objectName: "approvalContextSymbol"
                anchors.centerIn: parent
                name: panel.viewModel.symbol
                color: panel.viewModel.accentColor
                size: 24
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm

            Text {
                objectName: "approvalContextTitle"
                text: panel.viewModel.title
                color: DesignSystem.colors.textPrimary
                font: DesignSystem.fonts.bodySemibold
            }
            Text {
                objectName: "approvalContextSubtitle"
                Layout.fillWidth: true
                text: panel.viewModel.subtitle
                color: DesignSystem.colors.textSecondary
                font: DesignSystem.fonts.body
                wrapMode: Text.WordWrap
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: DesignSystem.spacing.xs
                radius: DesignSystem.radius.md
                color: DesignSystem.alpha(panel.viewModel.accentColor, 0.1)
                implicitHeight: box.implicitHeight + 2 * DesignSystem.spacing.md

                ColumnLayout {
                    id: box
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: DesignSystem.spacing.md }
                    spacing: DesignSystem.spacing.sm
                    Text {
                        text: panel.viewModel.requestedAccessLabel
                        color: panel.viewModel.accentColor
                        font: DesignSystem.fonts.captionBold
                    }
                    Repeater {
                        model: panel.viewModel.promptSentences
                        delegate: RowLayout {
                            id: sentenceRow
                            required property string modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: DesignSystem.spacing.sm
                            Rectangle {
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: (DesignSystem.fonts.bodyMedium.pixelSize * 1.2 - height) / 2
                                width: DesignSystem.spacing.xs; height: DesignSystem.spacing.xs; radius: DesignSystem.radius.xs / 2
                                // Qt 6.4's linter does not follow an id from inside a delegate.
                                color: panel.viewModel.accentColor // qmllint disable unqualified
                            }
                            Text {
                                objectName: "approvalContextSentence" + sentenceRow.index
                                Layout.fillWidth: true
                                text: sentenceRow.modelData
                                color: DesignSystem.colors.textPrimary
                                font: DesignSystem.fonts.bodyMedium
                                wrapMode: Text.WordWrap
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "approvalContextConfirmLabel"
                Layout.topMargin: DesignSystem.spacing.xs
                text: panel.viewModel.confirmLabel
                color: panel.viewModel.accentColor
                font: DesignSystem.fonts.caption
            }
        }
    }
}
