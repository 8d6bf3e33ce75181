#pragma once

#include "BridgeHost/approval/BiometricAuthenticating.h"
#include "platform/PamAuthentication.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace kestrow {

// The device owner asked on the caller's terminal, when no dialog can be shown. Main thread only;
// one prompt per request id.
class TerminalAuthenticating {
public:
    using Completion = BiometricAuthenticating::Completion;

    virtual ~TerminalAuthenticating() = default;

    // Asks on `terminal` (a device path such as /dev/pts/3): shows the request's `prompt`, then
    // whose password is wanted and that it allows `allowing`, then the authentication stack's
    // own questions. `completion` runs exactly once on the main thread, possibly before this
    // returns; `unavailable` when the terminal cannot be used.
    virtual void authenticate(const QString& terminal, const QString& prompt, const QString& allowing,
                              const QUuid& requestID, Completion completion) = 0;
    // Ends the running prompt of `requestID` with `cancelled`; nothing when there is none.
    virtual void cancelAuthentication(const QUuid& requestID) = 0;
};

// The terminal prompt as sudo asks: this host opens the caller's terminal itself (a character
// device of the user's), writes the question, turns echo off for a secret and holds the PAM
// conversation there, up to kMaxAttempts tries. The calling tool only waits for the host's reply,
// so neither the tool nor a program driving its terminal can answer for the user without the
// user's password, and no "yes" of theirs is ever taken. Input typed before the question is
// discarded; the terminal's settings are put back however the prompt ends.
class TerminalPamAuthenticator final : public TerminalAuthenticating {
public:
    using CheckFactory = std::function<std::unique_ptr<PamAuthentication>()>;

    static constexpr int kMaxAttempts = 3;
    // The longest answer line kept; a longer one is cut and cannot match a password.
    static constexpr int kMaxAnswerBytes = 512;

    explicit TerminalPamAuthenticator(CheckFactory makeCheck = systemCheck());
    ~TerminalPamAuthenticator() override;

    // The current user under the installed service ("kestrow", else "login").
    static CheckFactory systemCheck();

    void authenticate(const QString& terminal, const QString& prompt, const QString& allowing, const QUuid& requestID,
                      Completion completion) override;
    void cancelAuthentication(const QUuid& requestID) override;

    // A descriptor of the terminal at `path` opened for the prompt: a terminal device owned by
    // this user, never made our controlling terminal; -1 otherwise.
    static int openTerminal(const QString& path);
    // Text safe to write to a terminal: every control character shown as \xNN, at most
    // 200 characters.
    static QString shownText(const QString& text);

    class Prompt;

private:
    CheckFactory m_makeCheck;
    QHash<QUuid, std::shared_ptr<Prompt>> m_prompts;
};

} // namespace kestrow
