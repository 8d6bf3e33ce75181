import QtQuick
import Kestrow.Design
import Kestrow.Audit

// The audit log viewer in a window of its own; its rules and texts live in the view model.
AppWindow {
    id: window
    objectName: "auditLogWindow"

    required property var model

    title: "Audit Log"
    width: 720
    height: 640
    minimumWidth: 560
    minimumHeight: 420
    color: DesignSystem.colors.background
    font: DesignSystem.fonts.body

    AuditLogView {
        anchors.fill: parent
        model: window.model
        onDone: window.close()
    }
}
