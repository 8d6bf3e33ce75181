pragma Singleton
import QtQuick

// Every colour, size and font of the shell's screens, in one place, so the design system can
// replace it whole.
QtObject {
    readonly property color background: "#f5f6f8"
    readonly property color sidebar: "#eceef2"
    readonly property color textPrimary: "#1c1f24"
    readonly property color textSecondary: "#5d6470"
    readonly property color accent: "#2f6fde"
    readonly property color selection: Qt.rgba(0.18, 0.44, 0.87, 0.14)
    readonly property int sidebarWidth: 320
    readonly property int rowRadius: 16
    readonly property int rowPadding: 12
    readonly property int displaySize: 22
    readonly property int bodySize: 14
}
