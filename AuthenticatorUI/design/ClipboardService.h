#pragma once

#include <QClipboard>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QJSEngine;
class QQmlEngine;

namespace kestrow::design {

// Copies text to the desktop clipboard. A secret carries the password-manager hint
// (x-kde-passwordManagerHint = secret) so clipboard histories leave it out, never goes to the
// X11 primary selection, and is cleared after kSecretLifetime when the clipboard still holds it.
// Other copies (paths, commands) are plain. Every copy says whether it landed: a failure is
// reported through `copyFailed`, never dropped.
class ClipboardService final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr std::chrono::milliseconds kSecretLifetime{30'000};
    static inline const QString kHintFormat = QStringLiteral("x-kde-passwordManagerHint");
    static inline const QByteArray kSecretHint = QByteArrayLiteral("secret");

    // No default constructor: QML would make a second service with it in place of shared(), and
    // the views would then miss the copies the view models make.
    explicit ClipboardService(std::chrono::milliseconds secretLifetime, QObject* parent = nullptr);
    ~ClipboardService() override;

    static ClipboardService& shared();
    static ClipboardService* create(QQmlEngine*, QJSEngine*);

    // True when the clipboard now holds the text; `label` names what was copied in the message.
    Q_INVOKABLE bool copySecret(const QString& text, const QString& label = QString());
    Q_INVOKABLE bool copyText(const QString& text, const QString& label = QString());

    // Clears the clipboard when it still holds exactly `text` (what an import read from it); a
    // newer copy of the user's stays. True when it was cleared.
    bool clearIfHolding(const QString& text);

    bool secretPending() const { return m_clearTimer.isActive(); }

signals:
    void copied(const QString& message);
    void copyFailed(const QString& message);

private:
    bool place(const QString& text, bool secret, const QString& label);
    void clearIfStillHeld();
    void forget();

    QTimer m_clearTimer;
    QString m_heldSecret;
};

} // namespace kestrow::design
