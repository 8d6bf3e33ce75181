#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include "platform/PamAuthentication.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

#include <functional>
#include <memory>

namespace kestrow {

// The device-owner prompt: asks the user's own password (or whatever the PAM stack asks, such
// as a finger on the reader) and reports one outcome. A wrong password may be tried again up to
// kMaxAttempts times. Reused by every approval that asks the device owner.
class DeviceOwnerAuthenticationViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The device-owner prompt is made by its dialog, not by QML")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString reason READ reason CONSTANT)
    Q_PROPERTY(QString instruction READ instruction NOTIFY instructionChanged)
    Q_PROPERTY(QString promptText READ promptText NOTIFY promptTextChanged)
    Q_PROPERTY(bool echo READ echo NOTIFY echoChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool isMessageError READ isMessageError NOTIFY isMessageErrorChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY isFinishedChanged)
    Q_PROPERTY(QString fieldLabel READ fieldLabel NOTIFY fieldLabelChanged)
    Q_PROPERTY(bool isUnavailable READ isUnavailable NOTIFY isUnavailableChanged)
    Q_PROPERTY(QString dismissTitle READ dismissTitle NOTIFY dismissTitleChanged)

public:
    enum class Outcome { approved, failed, cancelled, unavailable };
    Q_ENUM(Outcome)

    static constexpr int kMaxAttempts = 3;

    // Makes the PAM check of one attempt.
    using CheckFactory = std::function<std::unique_ptr<PamAuthentication>()>;

    DeviceOwnerAuthenticationViewModel(QString reason, CheckFactory makeCheck, QObject* parent = nullptr);
    ~DeviceOwnerAuthenticationViewModel() override;

    // The production check: the current user under the installed service.
    static CheckFactory systemCheck();

    // What the window asks for, as desktop authentication prompts title it.
    QString title() const { return QStringLiteral("Authentication Required"); }
    QString reason() const { return m_reason; }
    // Whose password is wanted and what it allows, once the check knows its user:
    // "Enter the login password of alice to allow this command-line request."
    QString instruction() const { return m_instruction; }
    // What the password allows; "this request" unless set before start().
    void setAllowing(QString allowing) { m_allowing = std::move(allowing); }
    QString promptText() const { return m_promptText; }
    bool echo() const { return m_echo; }
    QString message() const { return m_message; }
    bool isMessageError() const { return m_isMessageError; }
    bool canSubmit() const { return m_awaitingAnswer && !m_finished; }
    bool isFinished() const { return m_finished; }
    // The answer field's label: "Password for <user>", once the check knows its user.
    QString fieldLabel() const { return m_fieldLabel; }
    // The system's password check could not run. The dialog stays up saying why and what to do,
    // so an approval or an unlock never ends without a word; closing it reports `unavailable`.
    bool isUnavailable() const { return m_unavailable; }
    // "Close" once nothing can be tried any more, else "Cancel".
    QString dismissTitle() const { return m_unavailable ? QStringLiteral("Close") : QStringLiteral("Cancel"); }

    // Starts the first attempt.
    void start();
    Q_INVOKABLE void submit(const QString& answer);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    // One signal per property, sent only when its value changed.
    void instructionChanged();
    void promptTextChanged();
    void echoChanged();
    void messageChanged();
    void isMessageErrorChanged();
    void canSubmitChanged();
    void isFinishedChanged();
    void fieldLabelChanged();
    void isUnavailableChanged();
    void dismissTitleChanged();
    void finished(kestrow::DeviceOwnerAuthenticationViewModel::Outcome outcome);

private:
    void startAttempt();
    void attemptFinished(PamAuthentication::Result result);
    void finish(Outcome outcome);
    void showUnavailable();

    QString m_reason;
    QString m_allowing = QStringLiteral("this request");
    QString m_instruction;
    QString m_fieldLabel;
    QString m_service;
    CheckFactory m_makeCheck;
    std::unique_ptr<PamAuthentication> m_check;
    QString m_promptText;
    bool m_echo = false;
    QString m_message;
    bool m_isMessageError = false;
    bool m_awaitingAnswer = false;
    bool m_finished = false;
    bool m_unavailable = false;
    int m_attempts = 0;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
