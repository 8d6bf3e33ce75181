/*
 * Puts text on the desktop clipboard and takes secrets off again after a delay. Both copy methods
 * go through place(), which writes, reads back to confirm, and only then replaces the held secret
 * and its countdown. The timer and m_heldSecret belong together: forget() resets both, and a
 * timeout compares the clipboard with the held text before clearing.
 */
#include "AuthenticatorUI/design/ClipboardService.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QMimeData>

namespace kestrow::design {

ClipboardService::ClipboardService(std::chrono::milliseconds secretLifetime, QObject* parent) : QObject(parent)
{
    m_clearTimer.setSingleShot(true);
    m_clearTimer.setInterval(secretLifetime);
    connect(&m_clearTimer, &QTimer::timeout, this, &ClipboardService::clearIfStillHeld);
}

ClipboardService::~ClipboardService()
{
    forget();
}

ClipboardService& ClipboardService::shared()
{
    static ClipboardService* service = new ClipboardService(kSecretLifetime); // as long as the process
    return *service;
}

ClipboardService* ClipboardService::create(QQmlEngine*, QJSEngine*)
{
    ClipboardService* service = &shared();
    // The engine would otherwise own the object returned here and delete it on shutdown, leaving
    // shared() with a dangling reference.
    QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
    return service;
}

bool ClipboardService::copySecret(const QString& text, const QString& label)
{
    return place(text, true, label);
}

bool ClipboardService::copyText(const QString& text, const QString& label)
{
    return place(text, false, label);
}

bool ClipboardService::place(const QString& text, bool secret, const QString& label)
{
    const QString what = label.isEmpty() ? QStringLiteral("Text") : label;
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) {
        emit copyFailed(QStringLiteral("%1 could not be copied: no clipboard is available.").arg(what));
        return false;
    }
    // The clipboard takes ownership in setMimeData, so this is not deleted here.
    auto* data = new QMimeData;
    data->setText(text);
    if (secret)
        data->setData(kHintFormat, kSecretHint);
    // Only the clipboard proper: the primary selection would hand a secret to any middle click.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // setMimeData reports no result, so reading back is the only check. Returning here keeps an
    // earlier secret's countdown running.
    if (clipboard->text(QClipboard::Clipboard) != text) {
        emit copyFailed(QStringLiteral("%1 could not be copied to the clipboard.").arg(what));
        return false;
    }
    // Must come before the new secret is stored, since it empties m_heldSecret. It also ends the
    // countdown when plain text replaces a secret.
    forget();
    if (secret) {
        m_heldSecret = text;
        m_clearTimer.start();
    }
    emit copied(QStringLiteral("%1 copied").arg(what));
    return true;
}

void ClipboardService::clearIfStillHeld()
{
    // The hint must match as well as the text, so the same text copied without the hint stays.
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (clipboard) {
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        // Whatever the user copied since stays; only our own copy of the secret goes.
        if (data && data->data(kHintFormat) == kSecretHint && data->text() == m_heldSecret)
            clipboard->clear(QClipboard::Clipboard);
    }
    forget();
}

bool ClipboardService::clearIfHolding(const QString& text)
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    // The hasText check keeps an empty `text` from matching content that has no text, such as an
    // image.
    if (!data || !data->hasText() || data->text() != text)
        return false;
    clipboard->clear(QClipboard::Clipboard);
    // With the secret already gone, its countdown has nothing left to clear.
    if (m_heldSecret == text)
        forget();
    return true;
}

void ClipboardService::forget()
{
    m_clearTimer.stop();
    // The text itself is overwritten before it is released.
    m_heldSecret.fill(QChar(u'\0'));
    m_heldSecret.clear();
}

} // namespace kestrow::design
