#pragma once

#include <QPointer>
#include <QSize>
#include <QWindow>

#include <optional>

namespace kestrow {

// Applies the windows' chrome once per window and minimum size: the minimum size, and a
// surface with an alpha channel so the design system's translucent backdrop can show where a
// compositor runs. The title bar stays the window manager's: hiding it on X11 would take the
// window's move, resize and close controls with it.
class WindowChromeConfigurator final {
public:
    static constexpr QSize kMainWindowMinimumSize{1180, 620};
    static constexpr QSize kSettingsWindowMinimumSize{560, 620};

    // Nothing without a window; nothing again for the same window and size.
    void configureIfNeeded(QWindow* window, QSize minimumSize);
    static void applyChrome(QWindow& window, QSize minimumSize);

    int applications() const { return m_applications; }

private:
    QPointer<QWindow> m_configuredWindow;
    std::optional<QSize> m_configuredMinimumSize;
    int m_applications = 0;
};

} // namespace kestrow
