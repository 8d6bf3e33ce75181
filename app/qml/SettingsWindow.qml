import Kestrow.Design

// The settings window, 680 by 560: it opens at once in the scheme's background and shows its
// content (SettingsWindowBody.qml) whole right after that first frame.
AppWindow {
    id: window
    objectName: "settingsWindow"

    required property var settings
    property var dataTab: null
    property var updater: null
    property var appLock: null
    // True once the content is in the window.
    readonly property bool contentReady: body.ready

    title: "Settings"
    width: 680
    height: 560
    minimumWidth: 680
    minimumHeight: 560
    maximumWidth: 680
    maximumHeight: 560

    WindowContent {
        id: body
        objectName: "settingsWindowContent"
        content: Qt.resolvedUrl("SettingsWindowBody.qml")
        contentProperties: ({ settings: window.settings, dataTab: window.dataTab, updater: window.updater,
                              appLock: window.appLock })
    }
}
