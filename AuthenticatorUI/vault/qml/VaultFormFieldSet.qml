import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The cards of an item form, for every kind and for the add form and the edit sheet alike: each
// card and field as the form describes them, each control bound to the form property it names.
ColumnLayout {
    id: fieldSet

    required property VaultItemForm form

    spacing: DesignSystem.spacing.lg
    Layout.fillWidth: true

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    Repeater {
        model: fieldSet.form.cards
        delegate: Loader {
            id: cardLoader
            required property VaultFormCard modelData
            Layout.fillWidth: true
            focus: modelData.holdsFocus
            sourceComponent: modelData.isExpiry ? expiryCard : fieldsCard

            Component {
                id: expiryCard
                VaultExpiryCard {
                    form: fieldSet.form
                    switchTitle: cardLoader.modelData.switchTitle
                    dateTitle: cardLoader.modelData.dateTitle
                    offersAutoDestroy: cardLoader.modelData.offersAutoDestroy
                }
            }
            Component {
                id: fieldsCard
                FormCard {
                    title: cardLoader.modelData.title
                    VaultFormLoadingRow { visible: cardLoader.modelData.holdsSecret && fieldSet.form.isLoading }
                    Repeater {
                        model: cardLoader.modelData.fields
                        delegate: VaultFormFieldRow {
                            form: fieldSet.form
                            hidden: cardLoader.modelData.holdsSecret && fieldSet.form.isLoading
                        }
                    }
                }
            }
        }
    }
    // qmllint enable unqualified
}
