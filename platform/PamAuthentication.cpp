/*
 * Runs one PAM login check on a detached worker thread and reports to the owning object by signals
 * on the application's thread. start() launches runPam(); libpam calls converse() for its
 * messages, which posts each prompt through State::toOwner() and blocks in awaitAnswer() until
 * respond(), cancel() or the time bound ends the wait. The result travels back the same queued way
 * as finished(). Worker and object share State through a shared_ptr, so either may go first.
 * start() must be called on the main thread, since it sets owner.
 */
#include "platform/PamAuthentication.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <thread>
#include <unistd.h>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("platform.pam", QStringLiteral("PAM"));
    return logger;
}

void wipe(QByteArray& bytes)
{
    // explicit_bzero is not dropped by the optimiser, as a memset before a clear could be.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

} // namespace

struct PamAuthentication::State {
    QString service;
    QString user;
    std::chrono::milliseconds promptBound;

    // Guards answer and cancelled. The fields above are set in the constructor before the worker
    // exists and not changed after, so they are read without it.
    std::mutex lock;
    std::condition_variable changed;
    std::optional<QByteArray> answer;
    bool cancelled = false;

    QPointer<PamAuthentication> owner; // read and written on the main thread only

    // Runs `work` with the owner on the main thread, if the owner is still there then.
    static void toOwner(const std::shared_ptr<State>& state, std::function<void(PamAuthentication&)> work)
    {
        auto* app = QCoreApplication::instance();
        if (!app)
            return;
        // Queued on the application object, not the owner, because the owner may be destroyed
        // while the call waits; the QPointer is tested only once it runs. Calls arrive in the
        // order they were posted, so prompts come before finished().
        QMetaObject::invokeMethod(
            app,
            [state, work = std::move(work)] {
                if (state->owner)
                    work(*state->owner);
            },
            Qt::QueuedConnection);
    }

    // Waits for respond() or cancel(); nullopt when cancelled or the bound passed.
    std::optional<QByteArray> awaitAnswer()
    {
        std::unique_lock guard(lock);
        // The predicate is checked before waiting, so an answer given early is taken at once, and
        // spurious wakeups do not end the wait.
        changed.wait_for(guard, promptBound, [this] { return cancelled || answer.has_value(); });
        // Nobody answering within the bound counts as walking away from the prompt.
        if (!answer)
            cancelled = true;
        // Cancellation wins even when an answer is present, and it stays set, so later prompts of
        // the same run fail without waiting.
        if (cancelled)
            return std::nullopt;
        // Emptied as it is taken, so a second prompt waits for its own answer.
        return std::exchange(answer, std::nullopt);
    }

    bool isCancelled()
    {
        std::lock_guard guard(lock);
        return cancelled;
    }
};

namespace {

struct Conversation {
    std::shared_ptr<PamAuthentication::State> state;
};

void freeResponses(pam_response* responses, int count)
{
    // Slots not yet filled are null from calloc, so this also serves an array abandoned halfway.
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp) {
            explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

int converse(int count, const pam_message** messages, pam_response** out, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto& state = static_cast<Conversation*>(data)->state;
    // On success the PAM side takes over the array and its strings and releases them with free(),
    // hence calloc and strndup rather than new.
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        const QString text = QString::fromUtf8(message->msg ? message->msg : "");
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON: {
            const bool echo = message->msg_style == PAM_PROMPT_ECHO_ON;
            PamAuthentication::State::toOwner(
                state, [text, echo](PamAuthentication& owner) { Q_EMIT owner.promptRequested(text, echo); });
            std::optional<QByteArray> answer = state->awaitAnswer();
            if (!answer) {
                freeResponses(responses, count);
                return PAM_CONV_ERR;
            }
            responses[i].resp = strndup(answer->constData(), static_cast<size_t>(answer->size()));
            wipe(*answer);
            if (!responses[i].resp) {
                freeResponses(responses, count);
                return PAM_BUF_ERR;
            }
            break;
        }
        // These need no reply: the slot stays zeroed and the worker goes on without waiting.
        case PAM_TEXT_INFO:
        case PAM_ERROR_MSG: {
            const bool isError = message->msg_style == PAM_ERROR_MSG;
            PamAuthentication::State::toOwner(
                state, [text, isError](PamAuthentication& owner) { Q_EMIT owner.messageReceived(text, isError); });
            break;
        }
        default:
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

PamAuthentication::Result runPam(const std::shared_ptr<PamAuthentication::State>& state)
{
    Conversation conversation{state};
    const pam_conv conv{&converse, &conversation};
    pam_handle_t* handle = nullptr;
    const QByteArray service = state->service.toUtf8();
    const QByteArray user = state->user.toUtf8();
    int status = pam_start(service.constData(), user.constData(), &conv, &handle);
    if (status != PAM_SUCCESS) {
        log().warning(QStringLiteral("pam_start for service %1 failed (%2)").arg(state->service).arg(status));
        return PamAuthentication::Result::unavailable;
    }
    status = pam_authenticate(handle, 0);
    // A correct password is not enough: the account check can still refuse, for example an expired
    // account.
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, 0);
    pam_end(handle, status);
    // Asked before the status, since a module may turn the failed conversation into another error
    // code; a cancel that has arrived by now overrides even PAM_SUCCESS.
    if (state->isCancelled())
        return PamAuthentication::Result::cancelled;
    switch (status) {
    case PAM_SUCCESS:
        return PamAuthentication::Result::success;
    case PAM_CONV_ERR:
        return PamAuthentication::Result::cancelled;
    case PAM_AUTHINFO_UNAVAIL:
    case PAM_SYSTEM_ERR:
    case PAM_BUF_ERR:
    case PAM_ABORT:
    case PAM_SERVICE_ERR:
    case PAM_OPEN_ERR:
    case PAM_SYMBOL_ERR:
        log().warning(QStringLiteral("PAM service %1 cannot authenticate (%2)").arg(state->service).arg(status));
        return PamAuthentication::Result::unavailable;
    // Wrong passwords and refused accounts end here, as does any code not listed.
    default:
        return PamAuthentication::Result::failed;
    }
}

} // namespace

PamAuthentication::PamAuthentication(QString service, QString user, QObject* parent,
                                     std::chrono::milliseconds promptBound)
    : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->service = std::move(service);
    m_state->user = std::move(user);
    m_state->promptBound = promptBound;
}

PamAuthentication::~PamAuthentication()
{
    // Wakes a worker waiting at a prompt so its thread can end; nothing joins it, and its late
    // posts find owner null.
    cancel();
}

void PamAuthentication::start()
{
    // One run per object: the exchange makes a second call return without starting another thread.
    if (std::exchange(m_started, true))
        return;
    m_running = true;
    m_state->owner = this;
    // The thread captures this shared copy rather than the object, which may be gone before PAM
    // returns.
    auto state = m_state;
    // Detached: a module may block past our bound (a fingerprint reader); it then finishes
    // alone and nobody waits for it.
    std::thread([state] {
        const Result result = runPam(state);
        State::toOwner(state, [result](PamAuthentication& owner) {
            owner.m_running = false;
            Q_EMIT owner.finished(result);
        });
    }).detach();
}

void PamAuthentication::respond(const QString& answer)
{
    QByteArray bytes = answer.toUtf8();
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->answer)
            wipe(*m_state->answer);
        m_state->answer = bytes;
    }
    wipe(bytes);
    m_state->changed.notify_all();
}

void PamAuthentication::cancel()
{
    {
        std::lock_guard guard(m_state->lock);
        m_state->cancelled = true;
        if (m_state->answer)
            wipe(*m_state->answer);
    }
    m_state->changed.notify_all();
}

const QString& PamAuthentication::user() const
{
    return m_state->user;
}

const QString& PamAuthentication::service() const
{
    return m_state->service;
}

QString PamAuthentication::passwordInstruction(const QString& user, const QString& allowing)
{
    return QStringLiteral("Enter the login password of %1 to allow %2.").arg(user, allowing);
}

QString PamAuthentication::currentUser()
{
    const passwd* entry = getpwuid(getuid());
    // Empty when the uid has no passwd entry.
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString PamAuthentication::serviceName(const std::function<bool(const QString&)>& serviceFileExists)
{
    // Without a caller's check, a file in either PAM directory counts; login is the fallback
    // service.
    const auto exists = serviceFileExists ? serviceFileExists : [](const QString& name) {
        return QFileInfo::exists(QStringLiteral("/etc/pam.d/") + name) ||
               QFileInfo::exists(QStringLiteral("/usr/lib/pam.d/") + name);
    };
    return exists(QStringLiteral("kestrow")) ? QStringLiteral("kestrow") : QStringLiteral("login");
}

QString PamAuthentication::resultName(Result result)
{
    switch (result) {
    case Result::success:
        return QStringLiteral("success");
    case Result::failed:
        return QStringLiteral("failed");
    case Result::cancelled:
        return QStringLiteral("cancelled");
    case Result::unavailable:
        return QStringLiteral("unavailable");
    }
    // Reached only by a value outside the enum, which reads as a failure.
    return QStringLiteral("failed");
}

} // namespace kestrow
