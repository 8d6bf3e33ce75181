/*
 * Fills a name-to-colour table for the scheme in effect and serves the getters from it, refilling
 * it before a scheme change is announced.
 */
#include "AuthenticatorUI/design/ThemeColors.h"

namespace kestrow::design {

ThemeColors::ThemeColors(ColorScheme scheme, QObject* parent) : QObject(parent), m_scheme(scheme)
{
    refresh();
}

void ThemeColors::setScheme(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    refresh();
    emit schemeChanged();
}

QColor ThemeColors::value(const char* token) const
{
    return value(QLatin1String(token));
}

QColor ThemeColors::value(const QString& token) const
{
    return m_values.value(token);
}

void ThemeColors::refresh()
{
    for (const ColorToken& token : DesignSystem::colorTokens()) {
        const QString name = QString::fromLatin1(token.name);
        // A token without a value in this scheme becomes opaque black, as fromRgb drops the alpha:
        // a valid colour, unlike an unknown name.
        m_values.insert(name, QColor::fromRgb(DesignSystem::colorValue(name, m_scheme).value_or(0)));
    }
}

} // namespace kestrow::design
