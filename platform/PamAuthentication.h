#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrow {

// One check of the current user's identity through the system's PAM stack. PAM runs on a worker
// thread of its own, since its modules may block (a failure delay, a fingerprint reader); each
// question a module asks comes to the main thread as promptRequested and is answered with
// respond() or cancel(). Used on the main thread; every signal arrives there.
class PamAuthentication final : public QObject {
    Q_OBJECT

public:
    enum class Result {
        success,     // authenticated and the account is valid
        failed,      // refused: wrong password, unknown user, expired account
        cancelled,   // cancel() was called, or nobody answered a prompt within the bound
        unavailable, // PAM could not run: no such service, module or authentication data
    };
    Q_ENUM(Result)

    // How long a module's question waits for an answer.
    static constexpr std::chrono::milliseconds kDefaultPromptBound{120'000};

    PamAuthentication(QString service, QString user, QObject* parent = nullptr,
                      std::chrono::milliseconds promptBound = kDefaultPromptBound);
    // Cancels a running check; its worker ends on its own and tells nobody.
    ~PamAuthentication() override;

    // Starts the check once; finished() follows exactly once.
    void start();
    // Answers the module's current question; the bytes handed to PAM are wiped after the copy.
    void respond(const QString& answer);
    void cancel();
    bool isRunning() const { return m_running; }

    // The user whose identity is checked.
    const QString& user() const;
    // The PAM service the check runs.
    const QString& service() const;

    // The login name of the process's real user.
    static QString currentUser();
    // What every password prompt says first, so the user knows whose password is wanted and what
    // it allows: "Enter the login password of <user> to allow <allowing>."
    static QString passwordInstruction(const QString& user, const QString& allowing);
    // The service to use: "kestrow" when its service file is installed, else "login", which
    // every system has. `serviceFileExists` looks for a name in the PAM configuration.
    static QString serviceName(const std::function<bool(const QString&)>& serviceFileExists = {});

    static QString resultName(Result result);

Q_SIGNALS:
    void promptRequested(const QString& text, bool echo);
    void messageReceived(const QString& text, bool isError);
    void finished(kestrow::PamAuthentication::Result result);

public:
    // The state the worker shares with this object; opaque outside the implementation.
    struct State;

private:
    std::shared_ptr<State> m_state;
    bool m_started = false;
    bool m_running = false;
};

} // namespace kestrow
