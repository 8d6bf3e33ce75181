#pragma once

#include "BridgeHost/approval/BiometricAuthenticating.h"
#include "BridgeHost/approval/BridgeApprovalContext.h"
#include "BridgeHost/approval/RemoteApprovalCoordinating.h"
#include "BridgeHost/approval/TerminalPamAuthenticator.h"
#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kestrow::testing {

// Runs the event loop until `done` holds or `bound` ms passed.
inline bool spinUntil(const std::function<bool()>& done, int bound = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline void spinFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Prompts the test holds open, by request id, until it answers them.
struct HeldPrompts {
    std::map<QUuid, BiometricAuthenticating::Completion> running;
    std::optional<BiometricAuthenticationResult> autoAnswer; // answer at once when set

    // Answers at once when told to, else holds the prompt until the test answers it.
    void answerOrHold(const QUuid& requestID, BiometricAuthenticating::Completion completion)
    {
        if (autoAnswer)
            completion(*autoAnswer);
        else
            running[requestID] = std::move(completion);
    }

    bool answer(const QUuid& requestID, BiometricAuthenticationResult result)
    {
        const auto it = running.find(requestID);
        if (it == running.end())
            return false;
        auto completion = std::move(it->second);
        running.erase(it);
        completion(result);
        return true;
    }
    bool answerOnly(BiometricAuthenticationResult result)
    {
        return running.size() == 1 && answer(running.begin()->first, result);
    }
};

// A device-owner prompt the test answers; cancelling it answers `cancelled` like the real one,
// unless told to stay silent.
class FakeBiometric final : public BiometricAuthenticating, public HeldPrompts {
public:
    bool available = true;
    bool answersCancellation = true;
    QList<QString> reasons;
    QList<QString> allowings;
    QList<QUuid> cancelled;
    QList<QUuid> order; // request ids in the order they were asked

    bool canAuthenticate() override { return available; }
    void authenticate(const QString& reason, const QString& allowing, const QUuid& requestID,
                      Completion completion) override
    {
        reasons.append(reason);
        allowings.append(allowing);
        order.append(requestID);
        answerOrHold(requestID, std::move(completion));
    }
    void cancelAuthentication(const QUuid& requestID) override
    {
        cancelled.append(requestID);
        if (answersCancellation)
            answer(requestID, BiometricAuthenticationResult::cancelled);
    }
};

// The password prompt on the caller's terminal: records each question and answers as told, or
// holds it until the test answers; cancelling it answers `cancelled` like the real one.
class FakeTerminal final : public TerminalAuthenticating, public HeldPrompts {
public:
    struct Call {
        QString terminal;
        QString prompt;
        QString allowing;
    };
    std::vector<Call> calls;
    QList<QUuid> cancelled;

    void authenticate(const QString& terminal, const QString& prompt, const QString& allowing, const QUuid& requestID,
                      Completion completion) override
    {
        calls.push_back({terminal, prompt, allowing});
        answerOrHold(requestID, std::move(completion));
    }
    void cancelAuthentication(const QUuid& requestID) override
    {
        cancelled.append(requestID);
        answer(requestID, BiometricAuthenticationResult::cancelled);
    }
};

// The calling tool's exported callback: records each call and answers as told.
class FakeCallback final : public KestrowBridgeApprovalCallbackProtocol {
public:
    struct Call {
        QString prompt;
        QString command;
        std::optional<QString> itemLabel;
        std::optional<QString> field;
    };
    std::optional<bool> answer; // nullopt: hold the reply and never answer by itself
    std::vector<Call> calls;
    std::vector<std::function<void(bool)>> replies;

    void requestApproval(const QString& prompt, const QString& command, const std::optional<QString>& itemLabel,
                         const std::optional<QString>& field, std::function<void(bool)> reply) override
    {
        calls.push_back({prompt, command, itemLabel, field});
        if (answer)
            reply(*answer);
        else
            replies.push_back(std::move(reply));
    }
};

// The context panel as a list of what happened to it.
class FakePresenter final : public BridgeApprovalContextPresenting {
public:
    QList<BridgeApprovalPresentationContext> presented;
    QList<QUuid> dismissed;
    QSet<QUuid> open;

    void present(const BridgeApprovalPresentationContext& context, const QUuid& requestID) override
    {
        presented.append(context);
        open.insert(requestID);
    }
    void dismiss(const QUuid& requestID) override
    {
        dismissed.append(requestID);
        open.remove(requestID);
    }
};

} // namespace kestrow::testing
