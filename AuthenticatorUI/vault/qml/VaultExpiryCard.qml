import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The expiry card: the switch, then the date (a stepper field of whole days from today) and,
// where the kind has one, the auto-destroy switch.
FormCard {
    id: card

    required property var form
    property string switchTitle: "Set Expiry Date"
    property string dateTitle: "Expiry Date"
    property bool offersAutoDestroy: true

    title: "Expiration"

    VaultFormSwitch {
        objectName: "vaultExpirySwitch"
        text: card.switchTitle
        checked: card.form.hasExpiry
        enabled: !card.form.isLoading
        onToggled: card.form.hasExpiry = checked
    }
    FormRow {
        visible: card.form.hasExpiry
        label: card.dateTitle
        RowLayout {
            spacing: DesignSystem.spacing.xs
            InputField {
                objectName: "vaultExpiryDateField"
                Layout.fillWidth: true
                text: card.form.expiryDateText
                enabled: !card.form.isLoading
                inputMask: "9999-99-99"
                label: card.dateTitle
                errorText: card.form.expiryError
                onEditingFinished: { card.form.expiryDateText = text; text = Qt.binding(() => card.form.expiryDateText) }
                Keys.onUpPressed: card.form.stepExpiryDays(1)
                Keys.onDownPressed: card.form.stepExpiryDays(-1)
            }
            ValueActionIconButton {
                objectName: "vaultExpiryEarlier"
                symbol: "chevron.down"
                accessibleLabel: "One day earlier"
                enabled: !card.form.isLoading
                onClicked: card.form.stepExpiryDays(-1)
            }
            ValueActionIconButton {
                objectName: "vaultExpiryLater"
                symbol: "chevron.up"
                accessibleLabel: "One day later"
                enabled: !card.form.isLoading
                onClicked: card.form.stepExpiryDays(1)
            }
        }
    }
    FieldError {
        objectName: "vaultExpiryError"
        visible: card.form.hasExpiry && text.length > 0
        text: card.form.expiryError
    }
    VaultFormSwitch {
        objectName: "vaultAutoDestroySwitch"
        visible: card.offersAutoDestroy && card.form.hasExpiry
        text: "Auto-Destroy On Expiry"
        checked: card.form.autoDestroyOnExpiry
        enabled: !card.form.isLoading
        onToggled: card.form.autoDestroyOnExpiry = checked
    }
}
