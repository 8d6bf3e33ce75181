import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Guide

// The first-run setup and repair guide: a full-window welcome, then a sidebar of the twelve
// steps beside the current step. Every text and rule is the model's (FirstRunGuideViewModel).
// Qt 6.4's linter cannot see this view's ids from inside its step components and delegates; the
// lines that reach them say so to it.
Rectangle {
    id: root

    required property FirstRunGuideViewModel guide
    readonly property var texts: guide.texts
    readonly property bool welcome: guide.currentStep === "welcome"

    // Spans between backticks as inline code; everything else shown as written.
    function formatted(text) {
        const escaped = text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        return escaped.replace(/`([^`]+)`/g, "<code>$1</code>")
    }

    implicitWidth: 900
    implicitHeight: 620
    width: 900
    height: 620
    color: DesignSystem.colors.background
    Accessible.role: Accessible.Pane
    Accessible.name: "Kestrow setup"

    // --- Welcome --------------------------------------------------------------------------
    Rectangle {
        id: welcomeScreen
        objectName: "welcomeScreen"
        anchors.fill: parent
        visible: root.welcome
        color: DesignSystem.dark ? "black" : "white"
        readonly property color ink: DesignSystem.dark ? "white" : "black"
        readonly property color paper: DesignSystem.dark ? "black" : "white"

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 96, 560)
            spacing: DesignSystem.spacing.xxl
            BrandMark {
                Layout.alignment: Qt.AlignHCenter
                size: 44
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: DesignSystem.spacing.md
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.texts.welcomePrefix
                    font: DesignSystem.fonts.headline
                    color: welcomeScreen.ink
                    opacity: 0.56
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.texts.appName
                    font: DesignSystem.fonts.largeTitle
                    color: welcomeScreen.ink
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 520
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.texts.tagline
                    font: DesignSystem.fonts.bodyMedium
                    color: welcomeScreen.ink
                    opacity: 0.72
                }
            }
            AbstractButton {
                id: setUp
                objectName: "setUpKestrow"
                Layout.alignment: Qt.AlignHCenter
                enabled: !root.guide.running
                focus: root.welcome
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: root.texts.setUp
                implicitWidth: setUpLabel.implicitWidth + 64
                implicitHeight: setUpLabel.implicitHeight + 24
                contentItem: Item {
                    Row {
                        id: setUpLabel
                        anchors.centerIn: parent
                        spacing: DesignSystem.spacing.sm
                        Text {
                            text: root.texts.setUp
                            font: DesignSystem.fonts.bodyMedium
                            color: welcomeScreen.paper
                        }
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.forward"
                            color: welcomeScreen.paper
                            size: 14
                        }
                    }
                }
                background: Rectangle {
                    radius: height / 2
                    color: welcomeScreen.ink
                    opacity: setUp.enabled ? (setUp.down ? 0.85 : 1.0) : 0.5
                    FocusRing { target: parent; shown: setUp.visualFocus; cornerRadius: parent.height / 2 }
                }
                onClicked: root.guide.runWelcomeSetup()
                Keys.onReturnPressed: clicked()
            }
        }
    }

    // --- Frame ----------------------------------------------------------------------------
    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: !root.welcome

        Rectangle {
            objectName: "guideSidebar"
            Layout.preferredWidth: 250
            Layout.fillHeight: true
            color: DesignSystem.colors.surfaceMuted
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: DesignSystem.spacing.lg
                anchors.bottomMargin: DesignSystem.spacing.xl
                spacing: DesignSystem.spacing.sm
                RowLayout {
                    spacing: DesignSystem.spacing.md
                    Layout.bottomMargin: DesignSystem.spacing.sm
                    BrandMark { size: 22 }
                    Text {
                        text: root.texts.setupHeader
                        font: DesignSystem.fonts.title
                        color: DesignSystem.colors.textPrimary
                    }
                }
                Repeater {
                    model: root.guide.steps
                    delegate: AbstractButton {
                        id: stepRow
                        required property var modelData
                        objectName: "step-" + modelData.id
                        Layout.fillWidth: true
                        implicitHeight: 30
                        enabled: root.guide.repair && !root.guide.running // qmllint disable unqualified
                        focusPolicy: root.guide.repair ? Qt.StrongFocus : Qt.NoFocus // qmllint disable unqualified
                        hoverEnabled: root.guide.repair // qmllint disable unqualified
                        Accessible.role: root.guide.repair ? Accessible.Button : Accessible.StaticText // qmllint disable unqualified
                        Accessible.name: modelData.title
                        Accessible.description: root.guide.repair ? "Jump to this setup step" : "" // qmllint disable unqualified
                        contentItem: RowLayout {
                            spacing: DesignSystem.spacing.sm
                            Item {
                                Layout.preferredWidth: 22
                                Layout.preferredHeight: 16
                                Symbol {
                                    anchors.centerIn: parent
                                    name: stepRow.modelData.symbol
                                    size: 16
                                    color: stepRow.modelData.tone === "success" ? DesignSystem.colors.success
                                         : stepRow.modelData.tone === "danger" ? DesignSystem.colors.danger
                                         : stepRow.modelData.tone === "accent" ? DesignSystem.colors.accent
                                         : DesignSystem.colors.textSecondary
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: stepRow.modelData.title
                                font: stepRow.modelData.current ? DesignSystem.fonts.captionBold : DesignSystem.fonts.caption
                                // Readable on the pale selection in both schemes: primary ink.
                                color: stepRow.modelData.current ? DesignSystem.colors.textPrimary
                                                                 : DesignSystem.colors.textSecondary
                                elide: Text.ElideRight
                            }
                        }
                        leftPadding: DesignSystem.spacing.sm
                        rightPadding: DesignSystem.spacing.sm
                        background: Rectangle {
                            radius: DesignSystem.radius.sm
                            color: stepRow.modelData.current ? DesignSystem.alpha(DesignSystem.colors.accent, 0.12)
                                 : stepRow.hovered ? DesignSystem.alpha(DesignSystem.colors.accent, 0.06) : "transparent"
                            FocusRing { target: parent; shown: stepRow.visualFocus; cornerRadius: 8 }
                        }
                        onClicked: root.guide.jumpToStep(modelData.id) // qmllint disable unqualified
                    }
                }
                Item { Layout.fillHeight: true }
                Loader { sourceComponent: navigation }
            }
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: DesignSystem.colors.border
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: DesignSystem.spacing.xl
            spacing: DesignSystem.spacing.lg
            Text {
                objectName: "stepTitle"
                text: root.guide.currentTitle
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "statusLine"
                Layout.fillWidth: true
                Layout.rightMargin: 36
                text: root.guide.statusMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DesignSystem.fonts.caption
                color: root.guide.statusIsFailure ? DesignSystem.colors.danger : DesignSystem.colors.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            Loader {
                objectName: "stepContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.welcome ? null : stepContent
            }
        }
    }

    // Back and Exit Setup, the one way out: in the sidebar, and over the welcome screen's
    // bottom-left corner. Back shows only where there is a step to go back to.
    Component {
        id: navigation
        // Side by side on the bottom line the step's own button stands on.
        RowLayout {
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: "back"
                text: "Back"
                symbol: "chevron.left"
                visible: root.guide.canGoBack // qmllint disable unqualified
                onClicked: root.guide.goBack() // qmllint disable unqualified
            }
            AppButton {
                objectName: "exitSetup"
                text: "Exit Setup"
                symbol: "xmark.circle"
                onClicked: root.guide.exit() // qmllint disable unqualified
            }
        }
    }
    Loader {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: DesignSystem.spacing.md
        anchors.bottomMargin: DesignSystem.spacing.xl
        active: root.welcome
        sourceComponent: navigation
    }

    // --- Steps ----------------------------------------------------------------------------
    Component {
        id: stepContent
        Loader {
            sourceComponent: {
                switch (root.guide.currentStep) { // qmllint disable unqualified
                case "cli-install": return cliStep
                case "ssh-agent": return sshStep
                case "secret-path": return secretPathStep
                case "first-password": return passwordStep
                case "try-cli": return tryStep
                case "jit-access": return jitStep
                case "workspace": return workspaceStep
                case "access-center": return lineStep
                case "menu-bar": return lineStep
                case "shortcuts": return shortcutsStep
                case "ready": return readyStep
                }
                return null
            }
        }
    }

    component Description: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
    }
    component ContinueRow: RowLayout {
        property string label: "Continue"
        property string symbol: "arrow.forward"
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "continue"
            kind: "primary"
            text: parent.label
            symbol: parent.symbol
            onClicked: root.guide.continueStep() // qmllint disable unqualified
        }
    }
    component IconLine: RowLayout {
        property string symbol
        property string text
        Layout.fillWidth: true
        spacing: 10
        Symbol { Layout.alignment: Qt.AlignTop; name: parent.symbol; color: DesignSystem.colors.accent; size: 16 }
        Text {
            Layout.fillWidth: true
            text: root.formatted(parent.text) // qmllint disable unqualified
            textFormat: Text.StyledText
            wrapMode: Text.Wrap
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textPrimary
        }
    }

    Component {
        id: cliStep
        ColumnLayout {
            spacing: DesignSystem.spacing.lg
            Description { text: root.texts.cliDescription } // qmllint disable unqualified
            // What the button will write, before it writes it.
            Rectangle {
                objectName: "cliSetupPreview"
                Layout.fillWidth: true
                visible: preview.text.length > 0
                implicitHeight: preview.implicitHeight + 2 * DesignSystem.spacing.md
                radius: DesignSystem.radius.sm
                color: DesignSystem.colors.surface
                border.color: DesignSystem.colors.border
                Text {
                    id: preview
                    anchors { fill: parent; margins: DesignSystem.spacing.md }
                    text: root.guide.cliSetupPreview // qmllint disable unqualified
                    textFormat: Text.PlainText
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.WrapAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "What Set Up CLI writes"
                    Accessible.description: text
                }
            }
            GuideStatusPanel { objectName: "cliStatus"; status: root.guide.cliStatus } // qmllint disable unqualified
            Item { Layout.fillHeight: true }
            RowLayout {
                Item { Layout.fillWidth: true }
                GuideButton {
                    objectName: "setUpCLI"
                    kind: "primary"
                    symbol: "terminal"
                    text: root.guide.cliButtonTitle // qmllint disable unqualified
                    busy: root.guide.running // qmllint disable unqualified
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.runCLISetup() // qmllint disable unqualified
                }
            }
        }
    }
    Component {
        id: sshStep
        ColumnLayout {
            spacing: DesignSystem.spacing.lg
            Description { text: root.texts.sshDescription } // qmllint disable unqualified
            GuideStatusPanel { objectName: "sshStatus"; status: root.guide.sshAgentStatus } // qmllint disable unqualified
            Item { Layout.fillHeight: true }
            RowLayout {
                AppButton {
                    objectName: "skipSSHAgent"
                    text: "Skip"
                    symbol: "forward.fill"
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.skipSSHAgent() // qmllint disable unqualified
                }
                Item { Layout.fillWidth: true }
                GuideButton {
                    objectName: "enableSSHAgent"
                    kind: "primary"
                    symbol: "key.fill"
                    text: root.guide.sshAgentButtonTitle // qmllint disable unqualified
                    busy: root.guide.running // qmllint disable unqualified
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.runSSHAgentSetup() // qmllint disable unqualified
                }
            }
        }
    }
    Component {
        id: secretPathStep
        ColumnLayout {
            spacing: DesignSystem.spacing.lg
            Text {
                Layout.fillWidth: true
                text: root.formatted(root.texts.secretPathDescription) // qmllint disable unqualified
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            FieldLabel { id: folderPathLabel; text: "Folder path"; Layout.bottomMargin: -DesignSystem.spacing.sm }
            InputField {
                objectName: "folderPath"
                Layout.fillWidth: true
                placeholderText: "Personal/Kestrow"
                Accessible.name: folderPathLabel.text
                text: root.guide.secretPath // qmllint disable unqualified
                focus: true
                onTextEdited: root.guide.secretPath = text // qmllint disable unqualified
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Item { Layout.fillWidth: true }
                GuideButton {
                    objectName: "createSecretPath"
                    kind: "primary"
                    symbol: "folder.badge.plus"
                    text: "Create Secret Path"
                    busy: root.guide.running // qmllint disable unqualified
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.submitSecretPath() // qmllint disable unqualified
                }
            }
        }
    }
    Component {
        id: passwordStep
        ColumnLayout {
            spacing: DesignSystem.spacing.md
            FieldLabel { id: passwordNameLabel; text: "Name"; Layout.bottomMargin: -DesignSystem.spacing.sm }
            InputField {
                objectName: "passwordName"
                Layout.fillWidth: true
                placeholderText: "GitHub"
                Accessible.name: passwordNameLabel.text
                text: root.guide.passwordName // qmllint disable unqualified
                focus: true
                onTextEdited: root.guide.passwordName = text // qmllint disable unqualified
            }
            FieldLabel { id: usernameLabel; text: "Username"; Layout.bottomMargin: -DesignSystem.spacing.sm }
            InputField {
                objectName: "username"
                Layout.fillWidth: true
                Accessible.name: usernameLabel.text
                text: root.guide.username // qmllint disable unqualified
                onTextEdited: root.guide.username = text // qmllint disable unqualified
            }
            FieldLabel { id: passwordLabel; text: "Password"; Layout.bottomMargin: -DesignSystem.spacing.sm }
            InputField {
                objectName: "password"
                Layout.fillWidth: true
                label: passwordLabel.text
                echoMode: TextInput.Password
                text: root.guide.password // qmllint disable unqualified
                onTextEdited: root.guide.password = text // qmllint disable unqualified
            }
            AppSwitch {
                objectName: "passwordCLIEnabled"
                text: "Enable CLI access for this password"
                checked: root.guide.passwordCLIEnabled // qmllint disable unqualified
                onToggled: root.guide.passwordCLIEnabled = checked // qmllint disable unqualified
            }
            RowLayout {
                Layout.fillWidth: true
                Text { text: "Auto-destroy"; font: DesignSystem.fonts.bodyMedium; color: DesignSystem.colors.textPrimary }
                Item { Layout.fillWidth: true }
                AppPicker {
                    objectName: "autoDestroy"
                    implicitWidth: 130
                    Accessible.name: "Auto-destroy"
                    model: root.guide.autoDestroyTitles // qmllint disable unqualified
                    current: root.guide.autoDestroyIndex // qmllint disable unqualified
                    onChosen: (index) => root.guide.autoDestroyIndex = index
                }
            }
            Description { text: root.texts.autoDestroyNote } // qmllint disable unqualified
            Item { Layout.fillHeight: true }
            RowLayout {
                Item { Layout.fillWidth: true }
                GuideButton {
                    objectName: "createPassword"
                    kind: "primary"
                    symbol: "key.fill"
                    text: "Create Password"
                    busy: root.guide.running // qmllint disable unqualified
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.submitStarterPassword() // qmllint disable unqualified
                }
            }
        }
    }
    Component {
        id: tryStep
        ColumnLayout {
            spacing: 10
            Description { text: root.texts.tryDescription } // qmllint disable unqualified
            Repeater {
                model: root.guide.tryCommands // qmllint disable unqualified
                delegate: GuideCommandRow {
                    required property var modelData
                    title: modelData.title
                    explanation: modelData.explanation
                    command: modelData.command
                    copyLabel: modelData.copyLabel
                    onCopyRequested: (command) => root.guide.copyCommand(command)
                }
            }
            Item { Layout.fillHeight: true }
            ContinueRow {}
        }
    }
    Component {
        id: jitStep
        ColumnLayout {
            spacing: 10
            Description { text: root.texts.jitDescription } // qmllint disable unqualified
            Repeater {
                model: root.texts.approvalModes // qmllint disable unqualified
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: card.implicitHeight + 20
                    radius: DesignSystem.radius.lg
                    color: DesignSystem.colors.surface
                    border.width: 1
                    border.color: DesignSystem.colors.border
                    RowLayout {
                        id: card
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 10
                        Symbol { Layout.alignment: Qt.AlignTop; name: modelData.symbol; color: DesignSystem.colors.accent; size: 18 } // qmllint disable unqualified
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { text: modelData.title; font: DesignSystem.fonts.bodySemibold; color: DesignSystem.colors.textPrimary } // qmllint disable unqualified
                            Description { text: modelData.text } // qmllint disable unqualified
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
            ContinueRow {}
        }
    }
    Component {
        id: workspaceStep
        ColumnLayout {
            spacing: DesignSystem.spacing.md
            Description { text: root.texts.workspaceDescription } // qmllint disable unqualified
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: checklist.implicitHeight + 20
                radius: DesignSystem.radius.lg
                color: DesignSystem.colors.surface
                border.width: 1
                border.color: DesignSystem.colors.border
                ColumnLayout {
                    id: checklist
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: DesignSystem.spacing.xs
                    RowLayout {
                        Symbol { name: "checkmark.seal"; color: DesignSystem.colors.textPrimary; size: 15 }
                        Text { text: "Effective environment"; font: DesignSystem.fonts.bodySemibold; color: DesignSystem.colors.textPrimary }
                    }
                    Repeater {
                        model: root.texts.environmentLines // qmllint disable unqualified
                        delegate: Description { required property string modelData; text: modelData }
                    }
                }
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                AppButton {
                    objectName: "openWorkspace"
                    text: "Open Workspace"
                    symbol: "folder.badge.gearshape"
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.openWorkspace() // qmllint disable unqualified
                }
                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "continue"
                    kind: "primary"
                    text: "Continue"
                    symbol: "arrow.forward"
                    enabled: !root.guide.running // qmllint disable unqualified
                    onClicked: root.guide.continueStep() // qmllint disable unqualified
                }
            }
        }
    }
    Component {
        id: lineStep
        ColumnLayout {
            readonly property bool center: root.guide.currentStep === "access-center" // qmllint disable unqualified
            spacing: DesignSystem.spacing.lg
            Description { text: parent.center ? root.texts.accessCenterDescription : root.texts.menuBarDescription } // qmllint disable unqualified
            IconLine {
                symbol: parent.center ? "person.crop.circle.badge.checkmark" : "lock.shield"
                text: parent.center ? root.texts.accessCenterLine : root.texts.menuBarLine // qmllint disable unqualified
            }
            Item { Layout.fillHeight: true }
            ContinueRow {}
        }
    }
    Component {
        id: shortcutsStep
        ColumnLayout {
            spacing: DesignSystem.spacing.md
            Repeater {
                model: root.texts.shortcuts // qmllint disable unqualified
                delegate: IconLine { required property var modelData; symbol: modelData.symbol; text: modelData.text }
            }
            Item { Layout.fillHeight: true }
            ContinueRow { label: "Finish Guide"; symbol: "checkmark.circle.fill" }
        }
    }
    Component {
        id: readyStep
        ColumnLayout {
            spacing: DesignSystem.spacing.lg
            Item { Layout.fillHeight: true }
            Symbol { Layout.alignment: Qt.AlignHCenter; name: "checkmark.circle.fill"; color: DesignSystem.colors.success; size: 64 }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Kestrow is ready"
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
            }
            Description {
                horizontalAlignment: Text.AlignHCenter
                text: root.texts.readyText // qmllint disable unqualified
            }
            Item { Layout.fillHeight: true }
            AppButton {
                objectName: "finish"
                Layout.alignment: Qt.AlignHCenter
                kind: "primary"
                text: "Finish"
                onClicked: root.guide.finish() // qmllint disable unqualified
            }
        }
    }
}
