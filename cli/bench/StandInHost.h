#pragma once

// What the command-line benchmarks' stand-in hosts share: every method refused but the one a
// benchmark serves, and the host on a real socket in a temporary home, on a thread of its own.
#include "bridge/BridgeRpcExporter.h"
#include "bridge/KestrowBridgeXPCProtocol.h"
#include "platform/LocalRpcServer.h"
#include "platform/Paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

namespace kestrow::bench {

// Refuses every method; a stand-in overrides the one it serves.
class RefusingHost : public KestrowBridgeXPCProtocol {
public:
    void ping(Reply reply) override { reply(std::nullopt, BridgeXPCError::make(BridgeErrorCode::invalidRequest, QStringLiteral("unused"))); }
    void status(const QByteArray&, Reply reply) override { ping(reply); }
    void unlock(const QByteArray&, Reply reply) override { ping(reply); }
    void lock(const QByteArray&, Reply reply) override { ping(reply); }
    void getOTP(const QByteArray&, Reply reply) override { ping(reply); }
    void getPassword(const QByteArray&, Reply reply) override { ping(reply); }
    void getAPIKey(const QByteArray&, Reply reply) override { ping(reply); }
    void getCertificate(const QByteArray&, Reply reply) override { ping(reply); }
    void getNote(const QByteArray&, Reply reply) override { ping(reply); }
    void getSSH(const QByteArray&, Reply reply) override { ping(reply); }
    void list(const QByteArray&, Reply reply) override { ping(reply); }
    void auditVerify(const QByteArray&, Reply reply) override { ping(reply); }
    void exportAccounts(const QByteArray&, Reply reply) override { ping(reply); }
    void addItem(const QByteArray&, Reply reply) override { ping(reply); }
    void updateItem(const QByteArray&, Reply reply) override { ping(reply); }
    void deleteItem(const QByteArray&, Reply reply) override { ping(reply); }
};

// `Handler` served on the default socket of a temporary home, listening on its own thread,
// which is left running: the benchmark's process ends with it.
template <typename Handler>
struct StandInHost {
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    QThread thread;
    QObject* context = new QObject;
    Handler handler;
    BridgeRpcExporter exporter{handler};
    LocalRpcServer* server = nullptr;
    QString socket = LocalRpcServer::defaultSocketPath(Paths::forHome(home.path()));

    StandInHost()
    {
        context->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(context, [&] {
            server = new LocalRpcServer(socket, exporter);
            server->listen();
        }, Qt::BlockingQueuedConnection);
    }
};

} // namespace kestrow::bench
