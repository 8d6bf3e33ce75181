#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>

namespace kestrow {

// The global hot key Super+Shift+I that opens the clipboard import window. It is grabbed on the
// X11 root window through xcb; elsewhere (Wayland, no display) there is none, and the status
// menu's item remains the way in. A key somebody else holds leaves it unregistered, silently.
class DeveloperControlCenterImportHotKey final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    static constexpr std::uint32_t kKeySymI = 0x0069; // XK_i

    explicit DeveloperControlCenterImportHotKey(std::function<void()> action, QObject* parent = nullptr);
    ~DeveloperControlCenterImportHotKey() override;

    // Grabs the key once; true when it is held (now or already).
    bool registerHotKey();
    bool isRegistered() const { return !m_grabbed.isEmpty(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether a key press of this key code and modifier state is ours: Super and Shift, nothing
    // else, whatever Caps Lock and Num Lock say.
    static bool matches(std::uint8_t keyCode, std::uint16_t state, std::uint8_t ourKeyCode);

private:
    void ungrab();

    std::function<void()> m_action;
    std::uint8_t m_keyCode = 0;
    QList<std::uint16_t> m_grabbed; // modifier sets held on the root window
    std::uint32_t m_root = 0;
};

} // namespace kestrow
