import QtQuick
import Kestrow.Design

// The time left on a code: a track and, from 12 o'clock clockwise, the fraction still left in
// the colour the model chose for it. Passive: it redraws when its owner's values change, easing
// out to each new value unless the desktop asks for reduced motion.
Canvas {
    id: ring

    property real progress: 1
    // What is drawn: follows `progress`, eased.
    property real shownProgress: Math.max(0, Math.min(1, progress))
    property string colorToken: "success"
    property string accessibleValue

    implicitWidth: 24
    implicitHeight: 24
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Time remaining"
    Accessible.description: accessibleValue

    Behavior on shownProgress {
        enabled: !DesignSystem.reduceMotion
        NumberAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.OutQuad }
    }
    onShownProgressChanged: requestPaint()
    onColorTokenChanged: requestPaint()
    Connections {
        target: DesignSystem
        function onSchemeChanged() { ring.requestPaint() }
    }

    onPaint: {
        const ctx = getContext("2d")
        const r = Math.min(width, height) / 2 - 2
        ctx.reset()
        ctx.lineWidth = 3
        ctx.strokeStyle = String(DesignSystem.colors.border)
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.lineCap = "round"
        ctx.strokeStyle = String(DesignSystem.token(colorToken))
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * shownProgress)
        ctx.stroke()
    }
}
