/*
 * Takes one key combination from the X server and turns a press of it into a call of the stored
 * action. Registration looks up the key code, grabs it on the root window and then installs the
 * object as a native event filter, which checks incoming presses and queues the action. A
 * non-empty m_grabbed means the key is held, and ungrab reads it with m_keyCode and m_root to undo
 * exactly what was taken.
 */
#include "app/tray/DeveloperControlCenterImportHotKey.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("app", QStringLiteral("HotKey"));
    return logger;
}

constexpr std::uint16_t kModifiers = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock (Mod2 on every common layout) must not stop the key from working.
constexpr std::uint16_t kIgnoredModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_connection_t* x11Connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The first key code that produces the key symbol in any column of the keyboard map.
std::uint8_t keyCodeFor(xcb_connection_t* connection, std::uint32_t keySym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // X key codes lie between 8 and 255, so the widest range gives 255 - 8 + 1 = 248, which still
    // fits the byte the request takes.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    if (!reply) {
        return 0;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    std::uint8_t found = 0;
    // The map is one flat array with perCode symbols per key code. With min_keycode 8 and perCode
    // 7, a hit at i = 219 is key code 8 + 219 / 7 = 39. The perCode test keeps the division from
    // meeting zero.
    for (int i = 0; i < length && perCode > 0; ++i) {
        if (syms[i] == keySym) {
            found = static_cast<std::uint8_t>(setup->min_keycode + i / perCode);
            break;
        }
    }
    std::free(reply);
    return found;
}

} // namespace

DeveloperControlCenterImportHotKey::DeveloperControlCenterImportHotKey(std::function<void()> action, QObject* parent)
    : QObject(parent), m_action(std::move(action))
{}

DeveloperControlCenterImportHotKey::~DeveloperControlCenterImportHotKey()
{
    ungrab();
}

bool DeveloperControlCenterImportHotKey::matches(std::uint8_t keyCode, std::uint16_t state, std::uint8_t ourKeyCode)
{
    // Lock and button bits are masked out before comparing. Super+Shift with both locks on is
    // 0x53, and 0x53 & 0x4d leaves 0x41, which is kModifiers; adding Control gives 0x45 and no
    // match.
    constexpr std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    return ourKeyCode != 0 && keyCode == ourKeyCode && (state & relevant) == kModifiers;
}

bool DeveloperControlCenterImportHotKey::registerHotKey()
{
    if (isRegistered()) {
        return true;
    }
    xcb_connection_t* connection = x11Connection();
    if (!connection) {
        log().info(QStringLiteral("No X11 display: the clipboard hot key is unavailable"));
        return false;
    }
    m_keyCode = keyCodeFor(connection, kKeySymI);
    if (m_keyCode == 0) {
        return false;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // A grab fires only for the exact modifier state, so each lock combination needs its own:
    // 0x41, 0x43, 0x51 and 0x53.
    for (std::uint16_t ignored : kIgnoredModifiers) {
        const auto modifiers = static_cast<std::uint16_t>(kModifiers | ignored);
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_grab_key_checked(connection, 1, m_root, modifiers, m_keyCode,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::free(error);
            log().info(
                QStringLiteral("Super+Shift+I is held by another program: the clipboard hot key is unavailable"));
            // Gives back the combinations taken before the one that failed, so the key is held
            // either in full or not at all.
            ungrab();
            return false;
        }
        m_grabbed << modifiers;
    }
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

void DeveloperControlCenterImportHotKey::ungrab()
{
    if (m_grabbed.isEmpty()) {
        return;
    }
    // The application object may already be gone when the destructor gets here.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    if (xcb_connection_t* connection = x11Connection()) {
        for (std::uint16_t modifiers : m_grabbed) {
            xcb_ungrab_key(connection, m_keyCode, m_root, modifiers);
        }
        xcb_flush(connection);
    }
    m_grabbed.clear();
}

bool DeveloperControlCenterImportHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client, so it is stripped before the type is
    // compared.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
        return false;
    }
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    if (press->root != m_root || !matches(press->detail, press->state, m_keyCode)) {
        return false;
    }
    // The filter only recognises the key; the window opens on the next pass of the loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Being the context object of the queued call, this takes the call with it when
            // destroyed, so the action cannot run on a dead object.
            if (m_action) {
                m_action();
            }
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace kestrow
