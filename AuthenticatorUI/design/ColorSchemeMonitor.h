#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

namespace kestrow::design {

// Follows the desktop's light or dark preference: the settings portal's
// org.freedesktop.appearance color-scheme (1 prefers dark, 2 prefers light), read once at start
// and followed on SettingChanged. Where no portal answers, or it states no preference (0), the
// application palette's window colour decides: a dark window means the dark scheme.
//
// It also follows the desktop's wish for less motion, from the same portal: the appearance
// namespace's reduced-motion (1 asks for less) or, where the desktop publishes GNOME's settings,
// org.gnome.desktop.interface enable-animations turned off. Either one asking is enough.
class ColorSchemeMonitor final : public QObject {
    Q_OBJECT

public:
    // How long the start-up read may wait for a portal before the palette decides.
    static constexpr int kPortalReadTimeoutMs = 300;

    explicit ColorSchemeMonitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    ColorScheme scheme() const { return m_scheme; }
    bool reduceMotion() const { return m_reducedMotion || m_animationsOff; }
    // The portal's last answer: 0 no preference, 1 dark, 2 light; none while no portal answered.
    std::optional<uint> portalValue() const { return m_portalValue; }

    // What a portal value means, with the palette's answer where it states no preference.
    static ColorScheme schemeFor(std::optional<uint> portalValue, ColorScheme paletteScheme);
    static ColorScheme paletteScheme();

signals:
    void schemeChanged(kestrow::design::ColorScheme scheme);
    void reduceMotionChanged(bool reduce);

private slots:
    // SettingChanged(namespace, key, value)
    void onSettingChanged(const QDBusMessage& message);

protected:
    // A palette change matters where the portal states no preference.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readPortal();
    std::optional<QVariant> readSetting(const QString& settingNamespace, const QString& key);
    // Takes a motion setting's new value; false when the pair is no motion setting.
    bool takeMotionSetting(const QString& settingNamespace, const QString& key, const QVariant& value);
    void update();

    QDBusConnection m_bus;
    std::optional<uint> m_portalValue;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reducedMotion = false;
    bool m_animationsOff = false;
};

} // namespace kestrow::design
