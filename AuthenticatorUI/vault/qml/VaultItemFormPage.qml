import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// One item form as a scrolling page: the kind's cards, the tags and CLI access (the sheet's
// header holds Save); its failures in the "Error" alert.
ScrollView {
    id: page

    required property var form

    // Keeps the field that takes the keyboard focus in view.
    function reveal(item) {
        var flick = page.contentItem as Flickable
        if (!item || !flick || !flick.contentItem)
            return
        for (var p = item; p && p !== flick.contentItem; p = p.parent) {}
        if (!p)
            return
        var at = item.mapToItem(flick.contentItem, 0, 0)
        if (at.y < flick.contentY)
            flick.contentY = Math.max(0, at.y - DesignSystem.spacing.lg)
        else if (at.y + item.height > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, at.y + item.height - flick.height + DesignSystem.spacing.lg)
    }

    clip: true
    contentWidth: availableWidth

    ColumnLayout {
        width: page.availableWidth
        spacing: DesignSystem.spacing.lg

        VaultFormFieldSet {
            Layout.fillWidth: true
            form: page.form
        }
        VaultEnvironmentEditor { form: page.form }
        FormCard {
            title: "CLI Access"
            VaultFormSwitch {
                objectName: "vaultCliSwitch"
                text: "Allow CLI Access"
                checked: page.form.isCliEnabled
                enabled: !page.form.isLoading
                onToggled: page.form.isCliEnabled = checked
            }
        }
        Item { Layout.preferredHeight: DesignSystem.spacing.md }
    }

    VaultAlert {
        id: errorAlert
        objectName: "vaultFormErrorAlert"
        parent: Overlay.overlay
        title: "Error"
        message: page.form.errorMessage
        showsCancel: false
        onClosed: page.form.dismissError()
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() { page.reveal(page.Window.activeFocusItem) }
    }
    Connections {
        target: page.form
        function onShowErrorChanged() {
            if (page.form.showError && !errorAlert.opened)
                errorAlert.open()
        }
    }
}
