/*
 * Keeps one ready-made font per token for the current text size and rebuilds them all when the
 * size changes.
 */
#include "AuthenticatorUI/design/ThemeFonts.h"

namespace kestrow::design {

ThemeFonts::ThemeFonts(InterfaceTextSize size, QObject* parent) : QObject(parent), m_textSize(size)
{
    refresh();
}

void ThemeFonts::setTextSize(InterfaceTextSize size)
{
    if (size == m_textSize)
        return;
    m_textSize = size;
    // Before the signal: bindings reread the fonts while it is being emitted.
    refresh();
    emit textSizeChanged();
}

QFont ThemeFonts::value(const char* token) const
{
    return m_values.value(QLatin1String(token));
}

void ThemeFonts::refresh()
{
    for (const FontToken& token : DesignSystem::fontTokens())
        m_values.insert(QLatin1String(token.name), DesignSystem::font(token, m_textSize));
}

} // namespace kestrow::design
