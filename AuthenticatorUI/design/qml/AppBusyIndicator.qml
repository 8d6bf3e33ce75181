import QtQuick
import QtQuick.Controls
import Kestrow.Design

// Work in progress whose length is unknown: an accent arc turning on a faint track. It turns only
// while running and motion is not reduced (then the arc stands still); it takes its place in the
// layout whether running or not, so starting work never moves the controls beside it.
BusyIndicator {
    id: control

    readonly property color arcColor: DesignSystem.colors.accent
    readonly property color trackColor: DesignSystem.colors.border

    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    Accessible.role: Accessible.Animation
    Accessible.name: "Loading"

    contentItem: Canvas {
        id: ring
        objectName: "busyRing"
        implicitWidth: control.implicitWidth
        implicitHeight: control.implicitHeight
        visible: control.running
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: DesignSystem
            function onSchemeChanged() { ring.requestPaint() }
        }
        onPaint: {
            const ctx = getContext("2d")
            const line = Math.max(2, Math.round(Math.min(width, height) / 8))
            const r = Math.min(width, height) / 2 - line / 2
            ctx.reset()
            ctx.lineWidth = line
            ctx.strokeStyle = String(control.trackColor)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.lineCap = "round"
            ctx.strokeStyle = String(control.arcColor)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI / 4)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            running: control.running && ring.visible && !DesignSystem.reduceMotion
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
