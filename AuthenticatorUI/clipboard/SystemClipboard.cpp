/*
 * Passes the panel's copies on to the design system's clipboard service, text and label unchanged.
 */
#include "AuthenticatorUI/clipboard/SystemClipboard.h"

#include "AuthenticatorUI/design/ClipboardService.h"

namespace kestrow {

void DesktopSystemClipboard::copyText(const QString& text, const QString& label)
{
    m_service.copyText(text, label);
}

} // namespace kestrow
