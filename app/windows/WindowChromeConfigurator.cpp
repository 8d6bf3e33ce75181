/*
 * Gives a window its minimum size and an alpha channel, and skips the work when the last call had
 * the same window and size. Only that last pair is remembered, so alternating between two windows
 * applies the chrome on each call.
 */
#include "app/windows/WindowChromeConfigurator.h"

#include <QSurfaceFormat>

namespace kestrow {

void WindowChromeConfigurator::configureIfNeeded(QWindow* window, QSize minimumSize)
{
    if (!window) {
        return;
    }
    if (window == m_configuredWindow && m_configuredMinimumSize == minimumSize) {
        return;
    }
    applyChrome(*window, minimumSize);
    ++m_applications;
    // A QPointer turns null when its window is destroyed, so a new window at the same address is
    // still configured.
    m_configuredWindow = window;
    m_configuredMinimumSize = minimumSize;
}

void WindowChromeConfigurator::applyChrome(QWindow& window, QSize minimumSize)
{
    // The surface format only counts before the window is first shown.
    if (!window.handle()) {
        QSurfaceFormat format = window.requestedFormat();
        // An unset alpha size is -1, so it is raised to 8 too; a larger one is kept.
        if (format.alphaBufferSize() < 8) {
            format.setAlphaBufferSize(8);
            window.setFormat(format);
        }
    }
    if (window.minimumSize() != minimumSize) {
        window.setMinimumSize(minimumSize);
    }
}

} // namespace kestrow
