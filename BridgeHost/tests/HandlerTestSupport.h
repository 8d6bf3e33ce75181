/*
 * Sets up a request handler that tests can call as a client would and whose surroundings they
 * control. HandlerFixture builds the handler from configuration(), whose callbacks read the
 * fixture's members at call time; call() encodes a request, invokes the method and turns the event
 * loop until an Answer is filled. FakeApprover decides approvals at once or holds them for
 * resolve(). The helpers at the end build and read reply JSON for comparison.
 */
#pragma once

// A request handler over a temporary home: the real settings file, session manager, status file
// and audit log, a vault held in memory, and an approver the test answers.

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "FakeVaultRepository.h"
#include "bridge/BridgeCoder.h"
#include "core/JsonDates.h"
#include "platform/MemoryKeychain.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrow::testing {

// Answers every approval with `answer` at once, or holds it until the test calls resolve().
class FakeApprover final : public BridgeApprover {
public:
    // Approves by default, so tests that are not about approval need no setup. Reset it to hold
    // approvals open.
    std::optional<RemoteJITApprovalOutcome> answer =
        RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
    QList<BridgeApprovalQuestion> questions;
    QList<Completion> held;
    int cancelled = 0;

    // With an answer set, the completion runs inside this call, before the caller has its ticket.
    // The question is recorded first, so it is there even then.
    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion question, Completion completion) override
    {
        questions.append(question);
        auto ticket = std::make_shared<Ticket>(this);
        if (answer)
            completion(*answer);
        else
            held.append(std::move(completion));
        return ticket;
    }

    void resolve(const RemoteJITApprovalOutcome& outcome)
    {
        // The list is emptied before any completion runs. An approval asked for from within one is
        // then added to a fresh list and waits for the next resolve(), instead of changing the
        // list being walked.
        const QList<Completion> waiting = std::exchange(held, {});
        for (const Completion& completion : waiting)
            completion(outcome);
    }

private:
    struct Ticket final : BridgeApprovalTicket {
        explicit Ticket(FakeApprover* owner) : m_owner(owner) {}
        // Only counts. A held completion stays held after cancel() and still runs on resolve().
        void cancel() override { ++m_owner->cancelled; }
        // Not owning, so the approver must outlive the tickets it gave out.
        FakeApprover* m_owner;
    };
};

// What a protocol method answered.
struct Answer {
    // Counts replies, so a test can tell no answer (0) from one or from a repeated one.
    int calls = 0;
    std::optional<QByteArray> data;
    std::optional<BridgeXPCError> error;

    // The returned function writes into this object, so it has to stay where it is until the reply
    // has come.
    KestrowBridgeXPCProtocol::Reply reply()
    {
        return [this](std::optional<QByteArray> d, std::optional<BridgeXPCError> e) {
            ++calls;
            data = std::move(d);
            error = std::move(e);
        };
    }
    // Gives an empty object when there was no data, so lookups on it yield empty values.
    QJsonObject json() const { return data ? json::parseObject(*data) : QJsonObject(); }
};

// failureEnvelope() spells this id out in its text; the two must change together.
inline const QUuid kRequestId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
// Used both in the request and as the default callerScope, so the two agree until a test changes
// one.
inline const QString kScope = QStringLiteral("tty:/dev/pts/3:sid:4242");

inline BridgeRequest makeRequest(BridgeRequestType type)
{
    BridgeRequest request;
    request.id = kRequestId;
    request.type = type;
    request.context.isTTY = true;
    request.context.timestamp = *json::decodeDate(QStringLiteral("2026-03-01T12:00:00Z"));
    request.context.sessionScope = kScope;
    return request;
}

// Members are public so table rows can set the fixture up.
class HandlerFixture : public TempHomeTest {
public:
    std::shared_ptr<SettingsStore> settings = BridgeSettings::currentDefaults(paths());
    // A second store on the same paths. Tests write through this one, and the handler reads
    // through settings.
    SettingsStore writer{paths(), SettingsStore::ReadMode::cached};
    // The lifetime comes from a callback that reads the settings, so it is not fixed when the
    // fixture is built.
    std::shared_ptr<BridgeSessionManager> sessions = std::make_shared<BridgeSessionManager>(
        BridgeSessionStatusStore::defaultFilePath(paths()), std::int32_t(::getpid()),
        [this] { return BridgeSettings::cliSessionTTL(*settings); }, [](const QString&) { return true; });
    std::shared_ptr<FakeApprover> approver = std::make_shared<FakeApprover>();
    std::shared_ptr<FakeVaultRepository> vault = std::make_shared<FakeVaultRepository>();
    // Declared before audit, which is given it on construction.
    MemoryKeychain auditKeychain;
    std::shared_ptr<BridgeAuditLogger> audit =
        std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths()), auditKeychain);
    std::optional<CallerIdentity> caller =
        CallerIdentity{4321,         QStringLiteral("kestrow"),
                       std::nullopt, std::nullopt,
                       std::nullopt, ParentProcessInfo{4000, QStringLiteral("zsh"), std::nullopt},
                       std::nullopt};
    // The caller's terminal scope as the host would read it from the caller's /proc stat.
    std::optional<QString> callerScope = kScope;
    QStringList printed;
    QList<BridgeAccount> accounts;
    QByteArray accountExport = QByteArray(R"({"items":[]})");
    // The answer for chains without a process of the name matched in configuration().
    bool agentChain = false;
    std::unique_ptr<XPCRequestHandler> handler;

    // Built in the constructor body, once all members have their values.
    HandlerFixture() { handler = std::make_unique<XPCRequestHandler>(configuration()); }

    XPCRequestHandler::Configuration configuration()
    {
        // Values behind a callback, such as accounts or caller, can be changed after the handler
        // is built. The approver, vault and other shared pointers are copied here, so replacing
        // one of those members needs a new handler.
        XPCRequestHandler::Configuration c;
        c.accountProvider = [this] { return accounts; };
        c.approver = approver;
        c.repository = vault;
        c.callerIdentityProvider = [this] { return caller; };
        c.callerTerminalScopeProvider = [this] { return callerScope; };
        c.auditLogger = audit;
        c.appBundlePath = home.path() + QStringLiteral("/opt/kestrow");
        c.settings = settings;
        c.sessionManager = sessions;
        c.accountExportProvider = [this] { return accountExport; };
        c.exportEncryptor = &XPCRequestHandler::sealExport;
        c.standardOutput = [this](const QString& line) { printed.append(line); };
        c.containsAgenticProcess = [this](const QList<AgenticProcessReference>& chain) {
            for (const auto& process : chain)
                if (process.processName == QStringLiteral("claude"))
                    return true;
            return agentChain;
        };
        c.containsEditorHost = [](const QList<AgenticProcessReference>& chain) {
            for (const auto& process : chain)
                if (process.processName == QStringLiteral("Cursor"))
                    return true;
            return false;
        };
        return c;
    }

    void store(const QString& key, const QVariant& value)
    {
        writer.setValue(key, value);
        // Writes the change out, so that the other store on the same file can see it.
        writer.sync();
    }

    // Calls `method` with the request's JSON and runs the event loop until it answered (at most
    // five seconds).
    Answer call(KestrowBridgeXPCProtocol::Method method, const BridgeRequest& request)
    {
        return callBytes(method, BridgeCoder::encode(request));
    }
    Answer callBytes(KestrowBridgeXPCProtocol::Method method, const QByteArray& bytes)
    {
        Answer answer;
        handler->invoke(method, bytes, answer.reply());
        // On a timeout the answer comes back with calls at 0, so tests should look at that before
        // the data.
        waitFor([&] { return answer.calls > 0; });
        return answer;
    }
    static void waitFor(const std::function<bool()>& done, int milliseconds = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before any events are handled, so one that already holds returns
        // at once.
        while (!done() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    static void spin(int milliseconds)
    {
        // The condition is never met, so events are handled for the whole time given.
        waitFor([] { return false; }, milliseconds);
    }
};

// The exact bytes of a failure envelope for the fixture's request id.
inline QByteArray failureEnvelope(const char* code, const QString& message)
{
    // Compared byte for byte, so there is no white space and keys are in alphabetical order: error
    // before id, code before message. The message goes in unescaped and must not hold quotes or
    // backslashes.
    return QByteArray(R"({"error":{"code":")") + code + R"(","message":")" + message.toUtf8() +
           R"("},"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})";
}

// The password names of a list reply, in the order it gives them.
inline QStringList passwordNames(const QJsonObject& reply)
{
    // A missing payload or list reads as empty, so a failure reply gives an empty result. An entry
    // without a name adds an empty string.
    QStringList names;
    for (const QJsonValue& item :
         reply.value(QStringLiteral("payload")).toObject().value(QStringLiteral("passwords")).toArray())
        names << item.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace kestrow::testing
