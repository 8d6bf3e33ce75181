/*
 * Tracks whether the desktop wants a dark or light scheme and whether it wants less motion. The
 * constructor subscribes to the settings portal, reads the current values with blocking calls,
 * then watches the application for palette changes. Portal signals and palette events both end in
 * update(), which recomputes the scheme from m_portalValue and the palette and emits only on a
 * real change. Motion settings take a separate path through takeMotionSetting(), used by the first
 * read and by later signals alike.
 */
#include "AuthenticatorUI/design/ColorSchemeMonitor.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <utility>

namespace kestrow::design {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kReducedMotion = QStringLiteral("reduced-motion");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

// Loops because the depth varies: a Read reply nests one variant in another, while a change signal
// carries a single one.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Read answers a variant inside a variant; unwrap until the value itself.
std::optional<uint> schemeValue(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // Only 0, 1 and 2 are accepted. A 3, or a value that is no number, becomes nullopt, and the
    // palette then decides.
    if (!ok || number > 2)
        return std::nullopt;
    return number;
}

} // namespace

ColorSchemeMonitor::ColorSchemeMonitor(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    // Subscribing before reading leaves no gap in which a change could go unnoticed.
    if (m_bus.isConnected()) {
        // Any sender: the portal's name may be taken only after this process started.
        m_bus.connect(QString(), kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QDBusMessage)));
        readPortal();
    }
    // Set directly instead of through update(), so construction emits no schemeChanged.
    m_scheme = schemeFor(m_portalValue, paletteScheme());
    if (QGuiApplication* app = qGuiApp)
        app->installEventFilter(this);
}

ColorScheme ColorSchemeMonitor::schemeFor(std::optional<uint> portalValue, ColorScheme palette)
{
    if (portalValue == 1u)
        return ColorScheme::dark;
    if (portalValue == 2u)
        return ColorScheme::light;
    // Reached for 0, which states no preference, and for nullopt, when the portal gave no usable
    // answer.
    return palette;
}

ColorScheme ColorSchemeMonitor::paletteScheme()
{
    if (!qGuiApp)
        return ColorScheme::light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so a window colour of #202020 (32) counts as dark and #f0f0f0
    // (240) as light.
    return window.lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

std::optional<QVariant> ColorSchemeMonitor::readSetting(const QString& settingNamespace, const QString& key)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    call << settingNamespace << key;
    // Only a running portal answers; starting one on demand would hold the first frame.
    call.setAutoStartService(false);
    // Blocks the calling thread until the reply or the timeout. An error reply has another message
    // type and yields nullopt, like an empty one.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kPortalReadTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

void ColorSchemeMonitor::readPortal()
{
    const std::optional<QVariant> scheme = readSetting(kAppearance, kColorScheme);
    if (!scheme)
        return; // no portal: no motion setting either, and no second wait for one
    m_portalValue = schemeValue(*scheme);
    // Each motion setting is optional: one that gets no answer leaves its flag untouched.
    for (const auto& [settingNamespace, key] :
         {std::pair{kAppearance, kReducedMotion}, std::pair{kGnomeInterface, kEnableAnimations}})
        if (const std::optional<QVariant> value = readSetting(settingNamespace, key))
            takeMotionSetting(settingNamespace, key, *value);
}

// True means the key was a motion setting, even when its value was unusable; the caller then looks
// no further. The exact type is checked because QVariant would also convert a string such as "1".
// A value of the wrong type switches that flag off.
bool ColorSchemeMonitor::takeMotionSetting(const QString& settingNamespace, const QString& key, const QVariant& value)
{
    const QVariant plain = unwrapped(value);
    if (settingNamespace == kAppearance && key == kReducedMotion) {
        // 1 asks for less motion; 0 states no preference. Anything else is no answer.
        m_reducedMotion = plain.userType() == QMetaType::UInt && plain.toUInt() == 1;
        return true;
    }
    if (settingNamespace == kGnomeInterface && key == kEnableAnimations) {
        m_animationsOff = plain.userType() == QMetaType::Bool && !plain.toBool();
        return true;
    }
    return false;
}

void ColorSchemeMonitor::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // The signal carries namespace, key and new value, in that order.
    if (arguments.size() != 3)
        return;
    const QString settingNamespace = arguments[0].toString();
    const QString key = arguments[1].toString();
    // Taken before the flags change, so a setting that leaves the overall answer as it was emits
    // nothing.
    const bool before = reduceMotion();
    if (takeMotionSetting(settingNamespace, key, arguments[2])) {
        if (reduceMotion() != before)
            emit reduceMotionChanged(reduceMotion());
        return;
    }
    if (settingNamespace != kAppearance || key != kColorScheme)
        return;
    m_portalValue = schemeValue(arguments[2]);
    update();
}

bool ColorSchemeMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees events for other objects too, hence the check on
    // `watched`. The event is passed on, not consumed.
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void ColorSchemeMonitor::update()
{
    const ColorScheme next = schemeFor(m_portalValue, paletteScheme());
    if (next == m_scheme)
        return;
    // Stored before the signal, so a slot that leads back into update() finds nothing changed and
    // does not emit again.
    m_scheme = next;
    emit schemeChanged(m_scheme);
}

} // namespace kestrow::design
