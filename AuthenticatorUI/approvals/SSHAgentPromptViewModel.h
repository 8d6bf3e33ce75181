#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

namespace kestrow {

// One SSH agent prompt: the approval alert ("Allow"/"Deny") or the passphrase prompt with its
// secure field ("Unlock"/"Cancel"). It holds the texts and the rule that the prompt answers once:
// the first accept or reject counts, and a prompt dismissed by the agent (its wait ended) ignores
// every later click.
class SSHAgentPromptViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An SSH agent prompt is made by the agent, not by QML")
    Q_PROPERTY(QString messageText READ messageText CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    Q_PROPERTY(QString acceptButton READ acceptButton CONSTANT)
    Q_PROPERTY(QString rejectButton READ rejectButton CONSTANT)
    Q_PROPERTY(bool hasSecureField READ hasSecureField CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(bool isAnswered READ isAnswered NOTIFY answeredChanged)

public:
    struct Texts {
        QString messageText;
        QString informativeText;
        QString acceptButton;
        QString rejectButton;
        bool hasSecureField = false;
        QString placeholder;
    };

    explicit SSHAgentPromptViewModel(Texts texts, QObject* parent = nullptr);

    QString messageText() const { return m_texts.messageText; }
    QString informativeText() const { return m_texts.informativeText; }
    QString acceptButton() const { return m_texts.acceptButton; }
    QString rejectButton() const { return m_texts.rejectButton; }
    bool hasSecureField() const { return m_texts.hasSecureField; }
    QString placeholder() const { return m_texts.placeholder; }
    bool isAnswered() const { return m_answered; }

    // The first button; `text` is the secure field's content (ignored without one).
    Q_INVOKABLE void accept(const QString& text = QString());
    // The second button, closing the window or Escape.
    Q_INVOKABLE void reject();
    // The agent stopped waiting: nothing is reported any more.
    void dismiss();

Q_SIGNALS:
    // Exactly once per prompt, unless it was dismissed first.
    void answered(bool accepted, const QString& text);
    void answeredChanged();

private:
    void finish(bool accepted, const QString& text);

    Texts m_texts;
    bool m_answered = false;
};

} // namespace kestrow
