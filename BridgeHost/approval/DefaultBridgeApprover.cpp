/*
 * Turns one approval question into one outcome. approve guards the completion, offers an agent
 * preflight with remote requests to the remote coordinator if there is one, and asks on this
 * machine otherwise or when the coordinator returns null. A local approval puts up its record,
 * request id and panel, asks the device-owner dialog, turns to the caller's terminal if that
 * dialog is unavailable, and takes all three down before it reports. In a race a wrapper holds a
 * local denial back for a while. The callbacks handed out keep these objects and the shared
 * dependencies alive.
 */
#include "BridgeHost/approval/DefaultBridgeApprover.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridgehost.approval", QStringLiteral("Approval"));
    return logger;
}

// Every path to the requester's completion goes through one of these, so it runs once whatever
// a seam does wrong.
BridgeApprover::Completion once(BridgeApprover::Completion completion)
{
    // The flag is on the heap because copying a std::function copies its captures: approve gives
    // one copy to the coordinator and may give another to the local approval, and both must see
    // the same flag.
    auto called = std::make_shared<bool>(false);
    return [called, completion = std::move(completion)](RemoteJITApprovalOutcome outcome) {
        if (std::exchange(*called, true)) {
            log().warning(QStringLiteral("An approval outcome arrived twice; the later one is dropped"));
            return;
        }
        completion(std::move(outcome));
    };
}

// Queued even when called on the main thread, so the work runs from the event loop and not inside
// the caller's own call.
void onMainThreadLater(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

// The dependencies with their defaults filled in. The two raw pointers are not owned, so the
// center and the id set must outlive each running approval.
struct DefaultBridgeApprover::Shared {
    std::shared_ptr<BiometricAuthenticating> biometric;
    std::shared_ptr<TerminalAuthenticating> terminal;
    std::shared_ptr<BridgeApprovalContextPresenting> contextPresenter;
    BridgePendingApprovalCenter* pendingApprovalCenter;
    std::shared_ptr<RemoteApprovalCoordinating> remoteCoordinator;
    QSet<QUuid>* activeRequestIDs;
    Clock clock;
    std::chrono::milliseconds raceDenialWait;
};

// One approval asked on this machine, from the published record to its outcome.
class DefaultBridgeApprover::LocalApproval final : public BridgeApprovalTicket,
                                                   public std::enable_shared_from_this<LocalApproval> {
public:
    LocalApproval(std::shared_ptr<Shared> shared, const QUuid& requestID, BridgeApprovalQuestion question,
                  Completion completion)
        : m_shared(std::move(shared)),
          m_requestID(requestID),
          m_question(std::move(question)),
          m_context(presentationContext(m_question.command, m_question.prompt)),
          m_completion(std::move(completion))
    {}

    // Needs an object already held by a shared_ptr, since it hands out shared_from_this. The
    // approval may be over when this returns: with no dialog and no usable terminal it is denied
    // inside this call.
    void start()
    {
        m_record = BridgeApprovalRequest{QUuid::createUuid(),  m_question.command, m_question.prompt,
                                         m_question.itemLabel, m_question.field,   m_shared->clock()};
        // Record, id and panel go up before anybody is asked, because every ending, even an
        // immediate refusal, runs through finish, which takes them down.
        m_shared->pendingApprovalCenter->publish(m_record);
        m_shared->activeRequestIDs->insert(m_requestID);
        m_shared->contextPresenter->present(m_context, m_requestID);
        if (!m_shared->biometric->canAuthenticate()) {
            askOnTerminalOrRefuse();
            return;
        }
        // Set before the call: an answer given inside authenticate would otherwise fail the step
        // check in biometricDone and be dropped.
        m_step = Step::biometric;
        m_shared->biometric->authenticate(
            confirmationText(m_context.visualKind), allowingText(m_context.visualKind, m_question.prompt), m_requestID,
            [self = shared_from_this()](BiometricAuthenticationResult result) { self->biometricDone(result); });
    }

    void cancel() override
    {
        if (m_step == Step::done || m_cancelled)
            return;
        // Set before the dialog or terminal is told, so that whatever it answers from here on,
        // even an approval, is reported as superseded.
        m_cancelled = true;
        // A seam may answer its cancellation at once, and its completion may hold the last other
        // reference to this approval: it must outlive the calls below.
        const std::shared_ptr<LocalApproval> self = shared_from_this();
        // In the starting step nobody has been asked yet, and the queued finish alone ends the
        // approval. If the answer came first, that finish finds the step done and does nothing.
        const Step running = m_step;
        if (running == Step::biometric)
            m_shared->biometric->cancelAuthentication(m_requestID);
        else if (running == Step::terminal)
            m_shared->terminal->cancelAuthentication(m_requestID);
        // A seam that does not answer its cancellation cannot hold the requester.
        onMainThreadLater([self] { self->finish(RemoteJITApprovalOutcome::superseded()); });
    }

private:
    // Moves forward only. A dialog that turns out unavailable gives starting, biometric, terminal,
    // done; one that cannot be tried gives starting, terminal, done; a refusal without asking goes
    // from starting or biometric straight to done.
    enum class Step { starting, biometric, terminal, done };

    void biometricDone(BiometricAuthenticationResult result)
    {
        // Drops a second or late dialog answer, for example one that arrives while the terminal is
        // already asking.
        if (m_step != Step::biometric)
            return;
        if (m_cancelled) {
            finish(RemoteJITApprovalOutcome::superseded());
            return;
        }
        switch (result) {
        case BiometricAuthenticationResult::approved:
            finish(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
            return;
        case BiometricAuthenticationResult::failed:
        case BiometricAuthenticationResult::cancelled:
            // The device owner was asked and said no (or could not prove it): the requester's own
            // prompt must not overrule that.
            finish(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric()));
            return;
        case BiometricAuthenticationResult::unavailable:
            askOnTerminalOrRefuse();
            return;
        }
    }

    // The device-owner dialog could not be shown at all.
    void askOnTerminalOrRefuse()
    {
        // biometricDone has already checked this; on the way from start it catches a cancel made
        // while the record was published or the panel presented.
        if (m_cancelled) {
            finish(RemoteJITApprovalOutcome::superseded());
            return;
        }
        // Nobody else can be asked: an agent or an automation credential would be asked on its
        // own terminal, where it could type for the user; a request without one has none.
        if (!mayAskOnTerminal(m_shared->terminal, m_question)) {
            // The source is the panel, not the dialog, because nobody was asked for a password or
            // fingerprint.
            finish(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()));
            return;
        }
        // Set before the call for the same reason as with the dialog: TerminalPamAuthenticator
        // answers unavailable inside authenticate when it cannot open the terminal.
        m_step = Step::terminal;
        m_shared->terminal->authenticate(
            *m_question.callerTerminal, m_question.prompt, allowingText(m_context.visualKind), m_requestID,
            [self = shared_from_this()](BiometricAuthenticationResult result) { self->terminalDone(result); });
    }

    // The terminal is the last resort, so unavailable counts as a denial here, unlike in
    // biometricDone. Both outcomes carry the same source as the dialog's.
    void terminalDone(BiometricAuthenticationResult result)
    {
        if (m_step != Step::terminal)
            return;
        if (m_cancelled)
            finish(RemoteJITApprovalOutcome::superseded());
        else if (result == BiometricAuthenticationResult::approved)
            finish(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
        else
            finish(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric()));
    }

    void finish(RemoteJITApprovalOutcome outcome)
    {
        if (m_step == Step::done)
            return;
        // Comes first, so that a cancel or a late answer triggered by the steps below finds the
        // approval ended.
        m_step = Step::done;
        m_shared->contextPresenter->dismiss(m_requestID);
        m_shared->activeRequestIDs->remove(m_requestID);
        m_shared->pendingApprovalCenter->clear(m_record.id);
        // Taken out of the member before the call. In a race the completion holds the
        // RaceLocalSide, which may hold this ticket; emptying the member breaks that circle.
        auto completion = std::exchange(m_completion, nullptr);
        completion(std::move(outcome));
    }

    std::shared_ptr<Shared> m_shared;
    QUuid m_requestID;
    BridgeApprovalQuestion m_question;
    // Must stay declared after m_question, because the constructor builds it from that member once
    // the argument has been moved away.
    BridgeApprovalPresentationContext m_context;
    Completion m_completion;
    BridgeApprovalRequest m_record;
    Step m_step = Step::starting;
    bool m_cancelled = false;
};

namespace {

// The local side of a race with the phone: a local denial (the dialog refused, cancelled or not
// shown; the calling tool is never asked) leaves the phone its chance until the wait ends, then
// gives way.
class RaceLocalSide final : public BridgeApprovalTicket, public std::enable_shared_from_this<RaceLocalSide> {
public:
    RaceLocalSide(std::chrono::milliseconds wait, BridgeApprover::Completion completion)
        : m_wait(wait), m_completion(std::move(completion))
    {}

    // A finished ticket must not be stored: cancel would pass the call to it, the ended approval
    // would ignore it, and the race would go on until the timer fires.
    void setLocal(std::shared_ptr<BridgeApprovalTicket> local)
    {
        if (!m_localFinished) // it may have ended inside its own start
            m_local = std::move(local);
    }

    void localDone(RemoteJITApprovalOutcome outcome)
    {
        m_localFinished = true;
        // From here on cancel ends the race directly instead of going through the local approval.
        m_local.reset();
        if (m_done)
            return;
        if (outcome.kind != RemoteJITApprovalOutcome::Kind::denied) {
            complete(std::move(outcome));
            return;
        }
        // The denial itself is not reported. With the default wait of 120000 ms, a denial 10 s
        // into the prompt becomes superseded at about 130 s, unless cancel ends the race sooner.
        m_timer = new QTimer(QCoreApplication::instance());
        m_timer->setSingleShot(true);
        // The captured self keeps this side alive while it waits, even if the ticket's holder lets
        // go.
        QObject::connect(m_timer, &QTimer::timeout, m_timer,
                         [self = shared_from_this()] { self->complete(RemoteJITApprovalOutcome::superseded()); });
        m_timer->start(m_wait);
    }

    void cancel() override
    {
        if (m_done)
            return;
        // Works on a copy, because localDone resets m_local while the local cancel may still be
        // running.
        if (auto local = m_local) {
            local->cancel(); // its outcome, superseded, comes back through localDone
            return;
        }
        complete(RemoteJITApprovalOutcome::superseded());
    }

private:
    void complete(RemoteJITApprovalOutcome outcome)
    {
        if (std::exchange(m_done, true))
            return;
        if (m_timer) {
            m_timer->stop();
            // complete can run inside this timer's own timeout signal, so the timer is deleted
            // later; its deletion also frees the captured self.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
        std::exchange(m_completion, nullptr)(std::move(outcome));
    }

    std::chrono::milliseconds m_wait;
    BridgeApprover::Completion m_completion;
    std::shared_ptr<BridgeApprovalTicket> m_local;
    bool m_localFinished = false;
    // The application object is the timer's parent, so this turns null by itself if the
    // application deletes the timer first.
    QPointer<QTimer> m_timer;
    bool m_done = false;
};

} // namespace

// The initialisers are positional and must follow the field order of Shared. A null terminal or
// remoteCoordinator stays null and is tested where it is used.
DefaultBridgeApprover::DefaultBridgeApprover(Dependencies dependencies)
    : m_shared(std::make_shared<Shared>(Shared{
          std::move(dependencies.biometric), std::move(dependencies.terminal), std::move(dependencies.contextPresenter),
          dependencies.pendingApprovalCenter ? dependencies.pendingApprovalCenter
                                             : &BridgePendingApprovalCenter::shared(),
          std::move(dependencies.remoteCoordinator),
          dependencies.activeRequestIDs ? dependencies.activeRequestIDs : &activeBridgeApprovalRequestIDs(),
          dependencies.clock ? std::move(dependencies.clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }),
          dependencies.raceDenialWait}))
{
    // Lets the code call the biometric seam without a null check. The context presenter has no
    // such substitute and must be given.
    if (!m_shared->biometric)
        m_shared->biometric = std::make_shared<UnavailableBiometricAuthenticator>();
    Q_ASSERT(m_shared->contextPresenter);
}

// Running prompts are not cancelled: each holds its own reference to the shared dependencies and
// still reports its outcome.
DefaultBridgeApprover::~DefaultBridgeApprover() = default;

// Used by canAsk and by the local approval alike, so that the forecast and the actual question
// follow one rule.
bool DefaultBridgeApprover::mayAskOnTerminal(const std::shared_ptr<TerminalAuthenticating>& terminal,
                                             const BridgeApprovalQuestion& question)
{
    return terminal && question.callerTerminal &&
           presentationContext(question.command, question.prompt).visualKind == BridgeApprovalVisualKind::directCLI;
}

// The last alternative repeats the condition in approve, so change both together. It does not mean
// the coordinator will take the batch; if it declines, approve asks on this machine.
bool DefaultBridgeApprover::canAsk(const BridgeApprovalQuestion& question)
{
    return m_shared->biometric->canAuthenticate() || mayAskOnTerminal(m_shared->terminal, question) ||
           (question.command == BridgeRequestType::agentJITPreflight && !question.remoteRequests.isEmpty() &&
            m_shared->remoteCoordinator);
}

// There is no default label, so a compiler can warn about a kind left out. A value that matches no
// case gets the direct CLI text.
QString DefaultBridgeApprover::allowingText(BridgeApprovalVisualKind kind)
{
    switch (kind) {
    case BridgeApprovalVisualKind::directCLI:
        return QStringLiteral("this command-line request");
    case BridgeApprovalVisualKind::agentJIT:
        return QStringLiteral("this coding agent's temporary grant");
    case BridgeApprovalVisualKind::accessCredential:
        return QStringLiteral("this automation credential");
    }
    return QStringLiteral("this command-line request");
}

// For an agent grant, " Run build. " becomes "this coding agent's temporary grant: Run build". A
// prompt of nothing but spaces and dots at its end leaves the requester text alone.
QString DefaultBridgeApprover::allowingText(BridgeApprovalVisualKind kind, const QString& prompt)
{
    QString line = prompt;
    for (QChar& c : line) {
        // Each such character becomes one space instead of vanishing, so words on two lines do not
        // run together.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    line = line.trimmed();
    // The instruction ends the sentence itself.
    while (line.endsWith(QLatin1Char('.')))
        line.chop(1);
    const QString requester = allowingText(kind);
    // The trailing space belongs to the prefix, so the rest starts at the verb and the phrase is
    // rejoined with a single " to ".
    static const QString directAsk = QStringLiteral("Allow CLI to ");
    if (line.startsWith(directAsk))
        return requester + QStringLiteral(" to ") + line.mid(directAsk.size());
    if (line.isEmpty())
        return requester;
    return requester + QStringLiteral(": ") + line;
}

QString DefaultBridgeApprover::confirmationText(BridgeApprovalVisualKind kind)
{
    switch (kind) {
    case BridgeApprovalVisualKind::directCLI:
        return QStringLiteral("Confirm Direct CLI approval.");
    case BridgeApprovalVisualKind::agentJIT:
        return QStringLiteral("Confirm Agent JIT approval.");
    case BridgeApprovalVisualKind::accessCredential:
        return QStringLiteral("Confirm Access Credential approval.");
    }
    return QStringLiteral("Confirm Direct CLI approval.");
}

std::shared_ptr<BridgeApprovalTicket> DefaultBridgeApprover::approve(BridgeApprovalQuestion question,
                                                                     Completion completion)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // One id serves the whole question, so dismiss can find the prompt that localApproval started.
    const QUuid requestID = QUuid::createUuid();
    completion = once(std::move(completion));
    if (question.command == BridgeRequestType::agentJITPreflight && !question.remoteRequests.isEmpty() &&
        m_shared->remoteCoordinator) {
        // Both callbacks capture the shared dependencies and not this, so the coordinator may call
        // them after the approver is gone.
        auto localApproval = [shared = m_shared, requestID, question](Completion localCompletion) {
            return raceLocalApproval(shared, requestID, question, std::move(localCompletion));
        };
        auto dismiss = [shared = m_shared, requestID] { dismissLocalPrompt(shared, requestID); };
        // The completion is passed as a copy, because a null return means the local path below
        // still needs it.
        if (auto ticket = m_shared->remoteCoordinator->requestApproval(question.remoteRequests, localApproval, dismiss,
                                                                       completion))
            return ticket;
    }
    return approveLocally(m_shared, requestID, std::move(question), std::move(completion));
}

// Construction and start are separate because shared_from_this does not work inside a constructor.
std::shared_ptr<BridgeApprovalTicket> DefaultBridgeApprover::approveLocally(const std::shared_ptr<Shared>& shared,
                                                                            const QUuid& requestID,
                                                                            BridgeApprovalQuestion question,
                                                                            Completion completion)
{
    auto approval = std::make_shared<LocalApproval>(shared, requestID, std::move(question), std::move(completion));
    approval->start();
    return approval;
}

std::shared_ptr<BridgeApprovalTicket> DefaultBridgeApprover::raceLocalApproval(const std::shared_ptr<Shared>& shared,
                                                                               const QUuid& requestID,
                                                                               BridgeApprovalQuestion question,
                                                                               Completion completion)
{
    question.command = BridgeRequestType::agentJITPreflight;
    auto side = std::make_shared<RaceLocalSide>(shared->raceDenialWait, once(std::move(completion)));
    // localDone may run before setLocal does, when the approval ends inside its own start;
    // m_localFinished covers that order.
    side->setLocal(approveLocally(shared, requestID, std::move(question),
                                  [side](RemoteJITApprovalOutcome outcome) { side->localDone(std::move(outcome)); }));
    return side;
}

// Does not mark the approval cancelled, so a dialog that answers cancelled yields a denial, which
// RaceLocalSide holds back. finish dismisses the panel again later, so the presenter must accept
// an id it has already dismissed.
void DefaultBridgeApprover::dismissLocalPrompt(const std::shared_ptr<Shared>& shared, const QUuid& requestID)
{
    shared->biometric->cancelAuthentication(requestID);
    shared->contextPresenter->dismiss(requestID);
}

} // namespace kestrow
