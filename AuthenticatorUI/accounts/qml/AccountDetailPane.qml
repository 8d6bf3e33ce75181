import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The selected account: its header with the favourite star, the large code card (activating it
// copies the code), the details and the edit and delete actions. Everything shown comes from
// the browser's `detail`.
ScrollView {
    id: pane

    required property var detail

    signal copyRequested()
    signal favoriteToggled()
    signal nextCodeRequested()
    signal deleteRequested()
    signal editRequested()

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: pane.availableWidth
        spacing: DesignSystem.spacing.xxxl

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: DesignSystem.spacing.xl
            spacing: DesignSystem.spacing.lg
            IssuerIcon {
                issuer: pane.detail.issuer
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "detailIssuer"
                    Layout.fillWidth: true
                    text: pane.detail.title
                    font: DesignSystem.fonts.largeTitle
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: DesignSystem.fonts.title.pixelSize
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    visible: pane.detail.label.length > 0
                    text: pane.detail.label
                    font: DesignSystem.fonts.title
                    color: DesignSystem.colors.textSecondary
                    // A label longer than the pane (an address is one word) shrinks to fit rather
                    // than being cut.
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: DesignSystem.fonts.caption.pixelSize
                    elide: Text.ElideRight
                }
            }
            AppToolButton {
                id: favorite
                objectName: "detailFavorite"
                glass: "none"
                symbol: "star.fill"
                symbolSize: 20
                ink: pane.detail.favorite ? DesignSystem.colors.favorite : DesignSystem.colors.textTertiary
                Accessible.name: pane.detail.favoriteLabel
                onClicked: pane.favoriteToggled()
            }
        }

        HeroCodeCard {
            Layout.fillWidth: true
            Layout.leftMargin: DesignSystem.spacing.xl
            Layout.rightMargin: DesignSystem.spacing.xl
            detail: pane.detail
            onCopyRequested: pane.copyRequested()
            onNextCodeRequested: pane.nextCodeRequested()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: DesignSystem.spacing.xl
            Layout.rightMargin: DesignSystem.spacing.xl
            spacing: DesignSystem.spacing.sm
            SectionHeader { title: "Details" }
            GlassSurface {
                Layout.fillWidth: true
                implicitHeight: detailRows.implicitHeight + 2 * DesignSystem.spacing.lg
                ColumnLayout {
                    id: detailRows
                    anchors { fill: parent; margins: DesignSystem.spacing.lg }
                    spacing: 0
                    Repeater {
                        model: pane.detail.rows
                        delegate: ValueFieldRow {
                            required property var modelData
                            Layout.fillWidth: true
                            label: modelData.label
                            value: modelData.value
                            layout: "inline"
                            valueLineLimit: 2
                            insetTop: DesignSystem.spacing.sm
                            insetBottom: DesignSystem.spacing.sm
                            insetLeading: 0
                            insetTrailing: 0
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: DesignSystem.spacing.xl
            Layout.rightMargin: DesignSystem.spacing.xl
            Layout.bottomMargin: DesignSystem.spacing.xl
            spacing: DesignSystem.spacing.md
            AppButton {
                objectName: "detailEdit"
                Layout.fillWidth: true
                text: "Edit"
                symbol: "pencil"
                Accessible.name: "Edit account"
                onClicked: pane.editRequested()
            }
            AppButton {
                objectName: "detailDelete"
                Layout.fillWidth: true
                kind: "destructive"
                text: "Delete"
                symbol: "trash"
                Accessible.name: "Delete account"
                Accessible.description: "Permanently removes this account"
                onClicked: pane.deleteRequested()
            }
        }
    }
}
