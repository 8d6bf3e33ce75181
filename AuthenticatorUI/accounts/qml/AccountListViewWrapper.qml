import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The account browser behind one turn of "Loading...": the first frame shows the indicator, the
// next the browser, and once shown the browser stays (the wrapper never shows "Loading..."
// again). The browser loads its accounts itself.
Item {
    id: wrapper

    required property var browser
    property bool locked: false
    // False until the wrapper has been on screen once.
    property bool ready: false

    objectName: "accountListViewWrapper"

    ColumnLayout {
        objectName: "accountListLoading"
        anchors.centerIn: parent
        visible: !wrapper.ready
        spacing: DesignSystem.spacing.sm
        AppBusyIndicator { Layout.alignment: Qt.AlignHCenter; running: !wrapper.ready }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Loading..."
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textSecondary
        }
    }
    // Shown once the indicator's frame is out.
    Component.onCompleted: Qt.callLater(() => { wrapper.ready = true }) // qmllint disable type

    Loader {
        id: screenLoader
        anchors.fill: parent
        active: wrapper.ready
        sourceComponent: AccountListScreen {
            browser: wrapper.browser // qmllint disable unqualified
            locked: wrapper.locked // qmllint disable unqualified
        }
    }
}
