import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings
import Kestrow.Shell

// The Remote Approval section of the Security tab: the pairing of one phone, in one of four
// states (no phone, the QR code to scan, the code to compare, the paired phone), with a countdown
// while a code is valid and the view model's failure sentence under it. Every rule and text but
// the layout's own labels is the view model's.
ColumnLayout {
    id: root

    required property RemoteApprovalViewModel model

    objectName: "remoteApprovalSection"
    Layout.fillWidth: true
    spacing: DesignSystem.spacing.sm

    Component.onCompleted: root.model.refresh()

    Text {
        text: "WebDAV Account"
        visible: root.model.account !== null
        font: DesignSystem.fonts.headline
        color: DesignSystem.colors.accent
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    GlassSurface {
        visible: root.model.account !== null
        Layout.fillWidth: true
        implicitHeight: accountCard.implicitHeight + 2 * 16

        ColumnLayout {
            id: accountCard
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 10

            Text {
                Layout.fillWidth: true
                text: "Requests travel through a WebDAV collection the phone reads too (Nextcloud, ownCloud, a NAS)."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
            InputField {
                id: urlField
                objectName: "remoteApprovalURLField"
                placeholderText: "Collection URL, e.g. https://cloud.example.com/remote.php/dav/files/me/kestrow/"
                text: root.model.account ? root.model.account.collectionURL : ""
                Accessible.name: "WebDAV collection URL"
            }
            InputField {
                id: userField
                objectName: "remoteApprovalUserField"
                placeholderText: "User name"
                text: root.model.account ? root.model.account.userName : ""
                Accessible.name: "WebDAV user name"
            }
            InputField {
                id: passwordField
                objectName: "remoteApprovalPasswordField"
                placeholderText: root.model.account && root.model.account.hasPassword ? "Password (stored in the keychain)" : "Password"
                echoMode: TextInput.Password
                label: "WebDAV password"
            }
            Text {
                objectName: "remoteApprovalAccountProblem"
                visible: root.model.account !== null && root.model.account.problem.length > 0
                Layout.fillWidth: true
                text: root.model.account ? root.model.account.problem : ""
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.danger
                wrapMode: Text.WordWrap
            }
            AppButton {
                objectName: "remoteApprovalSaveAccountButton"
                text: "Save Account"
                onClicked: if (root.model.account.save(urlField.text, userField.text, passwordField.text)) passwordField.clear()
            }
        }
    }

    Text {
        text: "Remote Approval"
        font: DesignSystem.fonts.headline
        color: DesignSystem.colors.accent
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    GlassSurface {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 2 * 16

        ColumnLayout {
            id: card
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 12

            // No phone paired.
            Text {
                visible: root.model.stage === RemoteApprovalViewModel.Unpaired
                Layout.fillWidth: true
                text: root.model.isRemoteApprovalEnabled
                      ? "Pair one phone to approve a single JIT request while Kestrow is open."
                      : "Remote approval needs the WebDAV account the phone shares with this computer."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
            AppButton {
                objectName: "remoteApprovalPairButton"
                visible: root.model.stage === RemoteApprovalViewModel.Unpaired
                kind: "primary"
                text: "Pair Phone"
                enabled: !root.model.isWorking
                onClicked: root.model.beginPairing()
            }

            // The QR code to scan.
            Text {
                visible: root.model.stage === RemoteApprovalViewModel.Challenge
                Layout.fillWidth: true
                text: "Scan this code with Kestrow on the phone. It expires after five minutes."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
            Rectangle {
                visible: root.model.stage === RemoteApprovalViewModel.Challenge && qr.valid
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 240 + 2 * 12
                implicitHeight: 240 + 2 * 12
                color: "white"
                RemoteApprovalQRCode {
                    id: qr
                    objectName: "remoteApprovalQRCode"
                    anchors.fill: parent
                    anchors.margins: 12
                    text: root.model.qrPayload
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Remote approval pairing QR code"
                }
            }
            AppButton {
                objectName: "remoteApprovalCopyButton"
                visible: root.model.stage === RemoteApprovalViewModel.Challenge
                text: "Copy Pairing Payload"
                onClicked: root.model.copyPairingPayload()
            }
            RowLayout {
                visible: root.model.stage === RemoteApprovalViewModel.Challenge && root.model.payloadCopied
                spacing: DesignSystem.spacing.xs
                Symbol { name: "checkmark.circle.fill"; color: DesignSystem.colors.success; size: 14 }
                Text {
                    text: "Pairing payload copied"
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.success
                }
            }
            Text {
                visible: root.model.stage === RemoteApprovalViewModel.Challenge && !qr.valid
                text: "QR code unavailable"
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.danger
            }

            // The code to compare.
            Text {
                visible: root.model.stage === RemoteApprovalViewModel.Verification
                Layout.fillWidth: true
                text: "Confirm that this code matches the code on your phone."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
            TextEdit {
                objectName: "remoteApprovalCode"
                visible: root.model.stage === RemoteApprovalViewModel.Verification
                text: root.model.code
                readOnly: true
                selectByMouse: true
                font: DesignSystem.fonts.heroCode
                color: DesignSystem.colors.textPrimary
                Accessible.name: "Pairing confirmation code"
                Accessible.description: text
            }

            // The countdown and the second row of the challenge and the code.
            Text {
                objectName: "remoteApprovalCountdown"
                visible: root.model.stage === RemoteApprovalViewModel.Challenge
                         || root.model.stage === RemoteApprovalViewModel.Verification
                text: root.model.remainingText
                font: DesignSystem.fonts.monoCaption
                color: root.model.remainingSeconds < 1 ? DesignSystem.colors.danger : DesignSystem.colors.textSecondary
                Accessible.name: "Pairing time remaining"
                Accessible.description: root.model.remainingSeconds + " seconds"
            }
            RowLayout {
                visible: root.model.remainingSeconds >= 1
                         && (root.model.stage === RemoteApprovalViewModel.Challenge
                             || (root.model.stage === RemoteApprovalViewModel.Verification && root.model.didConfirmPairing))
                spacing: DesignSystem.spacing.sm
                Accessible.role: Accessible.StaticText
                Accessible.name: waiting.text
                AppBusyIndicator { implicitWidth: 16; implicitHeight: 16; running: parent.visible }
                Text {
                    id: waiting
                    text: root.model.stage === RemoteApprovalViewModel.Challenge ? "Waiting for the phone…"
                                                                                  : "Waiting for the phone to finish…"
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
            }
            AppButton {
                objectName: "remoteApprovalConfirmButton"
                visible: root.model.stage === RemoteApprovalViewModel.Verification && !root.model.didConfirmPairing
                kind: "primary"
                text: "Confirm Pairing"
                enabled: root.model.remainingSeconds > 0 && !root.model.isWorking
                onClicked: root.model.confirmPairing()
            }
            AppButton {
                objectName: "remoteApprovalCancelButton"
                visible: root.model.stage === RemoteApprovalViewModel.Challenge
                         || root.model.stage === RemoteApprovalViewModel.Verification
                kind: "destructive"
                text: "Cancel Pairing"
                enabled: !root.model.isWorking
                onClicked: root.model.forgetPairing()
            }

            // The paired phone.
            RowLayout {
                visible: root.model.stage === RemoteApprovalViewModel.Paired
                spacing: DesignSystem.spacing.sm
                Symbol { name: "checkmark.seal.fill"; color: DesignSystem.colors.success; size: 16 }
                Text {
                    objectName: "remoteApprovalPairedLabel"
                    text: root.model.pairedText
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.success
                }
            }
            Text {
                visible: root.model.stage === RemoteApprovalViewModel.Paired
                text: "Fingerprint"
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            TextEdit {
                objectName: "remoteApprovalFingerprint"
                visible: root.model.stage === RemoteApprovalViewModel.Paired
                Layout.fillWidth: true
                text: root.model.fingerprint
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textPrimary
                Accessible.name: "Paired phone fingerprint"
            }
            Text {
                objectName: "remoteApprovalStuckRevocation"
                visible: root.model.stage === RemoteApprovalViewModel.Paired && root.model.stuckRevocation
                Layout.fillWidth: true
                text: "The phone left a revocation notice this computer cannot read, so requests are not sent to it. Forget the phone and pair again."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.danger
                wrapMode: Text.WordWrap
            }
            AppButton {
                objectName: "remoteApprovalForgetButton"
                visible: root.model.stage === RemoteApprovalViewModel.Paired
                kind: "destructive"
                text: "Forget Phone"
                enabled: !root.model.isWorking
                onClicked: forgetDialog.open()
            }

            Text {
                objectName: "remoteApprovalError"
                visible: root.model.errorMessage.length > 0
                Layout.fillWidth: true
                text: "⚠ " + root.model.errorMessage
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.danger
                wrapMode: Text.WordWrap
                Accessible.name: root.model.errorMessage
            }
        }
    }

    SettingsConfirmDialog {
        id: forgetDialog
        objectName: "remoteApprovalForgetDialog"
        title: "Forget paired phone?"
        message: "The phone will no longer be able to approve requests from this computer."
        confirmText: "Forget Phone"
        onAccepted: root.model.forgetPairing()
    }
}
