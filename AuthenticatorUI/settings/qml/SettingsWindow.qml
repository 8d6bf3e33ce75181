import QtQuick

// The settings window as it opens, 680 by 560: its size and, set by its loader, the scheme's
// background, and nothing else, so its first frame costs what a bare window's does. Its content
// (SettingsWindowBody.qml) is made in it whole right after that frame (createSettingsWindow).
Window {
    objectName: "settingsWindow"

    // The content, once it is in.
    property Item content: null
    readonly property bool contentReady: content !== null

    title: "Settings"
    width: 680
    height: 560
    minimumWidth: 680
    minimumHeight: 560
    maximumWidth: 680
    maximumHeight: 560
}
