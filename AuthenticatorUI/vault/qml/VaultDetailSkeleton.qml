import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The loading placeholder of a detail pane, shaped like the page about to appear: grey bars,
// blocks and a circle under one highlight that sweeps across them every 1.5 s. `layout` picks the
// page: "password" (passwords and API keys), "certificate", "sshKey" or "secureNote". It shows no
// text and takes no input.
Item {
    id: skeleton

    property string layout: "password"
    readonly property color shape: DesignSystem.alpha(DesignSystem.colors.textSecondary, 0.2)

    implicitHeight: column.implicitHeight + 40
    Accessible.ignored: true

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    component Bar: Rectangle {
        property real w: 60
        property real h: 12
        implicitWidth: w
        implicitHeight: h
        radius: DesignSystem.radius.xs
        color: skeleton.shape
    }
    component Block: Rectangle {
        property real h: 80
        Layout.fillWidth: true
        Layout.leftMargin: DesignSystem.spacing.lg
        Layout.rightMargin: DesignSystem.spacing.lg
        implicitHeight: h
        radius: DesignSystem.radius.sm
        color: skeleton.shape
    }
    // qmllint enable unqualified
    component FieldRow: RowLayout {
        property bool withButton: false
        Layout.fillWidth: true
        Layout.margins: DesignSystem.spacing.lg
        ColumnLayout {
            spacing: 2
            Bar { w: 60; h: 10 }
            Bar { w: 120; h: 16 }
        }
        Item { Layout.fillWidth: true }
        Bar { visible: parent.withButton; w: 24; h: 24 }
    }
    component Heading: RowLayout {
        property real barWidth: 80
        property int buttons: 0
        Layout.fillWidth: true
        Layout.leftMargin: DesignSystem.spacing.lg
        Layout.rightMargin: DesignSystem.spacing.lg
        Bar { w: parent.barWidth; h: 12 }
        Item { Layout.fillWidth: true }
        Bar { visible: parent.buttons >= 2; w: 50; h: 24 }
        Bar { visible: parent.buttons >= 1; w: 24; h: 24 }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: DesignSystem.spacing.xl

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            spacing: DesignSystem.spacing.sm
            Rectangle { Layout.alignment: Qt.AlignHCenter; implicitWidth: 70; implicitHeight: 70; radius: 35; color: skeleton.shape }
            Bar { Layout.alignment: Qt.AlignHCenter; w: 150; h: 24 }
        }

        // The field card: three rows (passwords with a button each), or the key card's two.
        GlassSurface {
            visible: skeleton.layout !== "secureNote"
            Layout.fillWidth: true
            Layout.leftMargin: DesignSystem.spacing.lg
            Layout.rightMargin: DesignSystem.spacing.lg
            implicitHeight: fieldColumn.implicitHeight
            ColumnLayout {
                id: fieldColumn
                width: parent.width
                spacing: 0
                Repeater {
                    model: skeleton.layout === "sshKey" ? 2 : 3
                    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                    // qmllint disable unqualified
                    FieldRow { withButton: skeleton.layout === "password" }
                    // qmllint enable unqualified
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            Heading { barWidth: skeleton.layout === "secureNote" ? 60 : 50; buttons: skeleton.layout === "secureNote" || skeleton.layout === "sshKey" ? 1 : 0 }
            Block { h: skeleton.layout === "secureNote" ? 120 : 80 }
        }
        ColumnLayout {
            visible: skeleton.layout === "certificate" || skeleton.layout === "sshKey"
            Layout.fillWidth: true
            spacing: skeleton.layout === "certificate" ? DesignSystem.spacing.md : DesignSystem.spacing.sm
            Heading { barWidth: skeleton.layout === "certificate" ? 100 : 80; buttons: 2 }
            Block { h: skeleton.layout === "certificate" ? 120 : 80 }
        }

        ColumnLayout {
            Layout.leftMargin: DesignSystem.spacing.lg
            spacing: DesignSystem.spacing.xs
            Bar { w: 200; h: 12 }
            Bar { w: 200; h: 12 }
        }
    }

    // The sweep: a soft white band twice the placeholder's width, moving left to right.
    Item {
        anchors.fill: column
        clip: true
        visible: !DesignSystem.reduceMotion
        Rectangle {
            id: band
            property real phase
            width: 2 * parent.width
            height: parent.height
            x: 2 * parent.width * phase - parent.width
            opacity: 0.5
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 0.5; color: DesignSystem.alpha("white", DesignSystem.dark ? 0.12 : 0.3) }
                GradientStop { position: 1; color: "transparent" }
            }
            NumberAnimation on phase {
                from: 0; to: 1
                duration: 1500
                loops: Animation.Infinite
                running: skeleton.visible
            }
        }
    }
}
