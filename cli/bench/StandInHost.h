#pragma once

// What the command-line benchmarks share: a stand-in host that refuses every method but the one a
// benchmark serves, on a real socket in a temporary home, on a thread of its own; and one run of
// a command, timed.
#include "bridge/BridgeRpcExporter.h"
#include "bridge/KestrowBridgeXPCProtocol.h"
#include "platform/LocalRpcServer.h"
#include "platform/Paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace kestrow::bench {

// Refuses every method; a stand-in overrides the one it serves.
class RefusingHost : public KestrowBridgeXPCProtocol {
public:
    void ping(Reply reply) override
    {
        reply(std::nullopt, BridgeXPCError::make(BridgeErrorCode::invalidRequest, QStringLiteral("unused")));
    }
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
        QMetaObject::invokeMethod(
            context,
            [&] {
                server = new LocalRpcServer(socket, exporter);
                server->listen();
            },
            Qt::BlockingQueuedConnection);
    }
};

// One run of a command: whether it exited with 0, its wall time and its CPU time.
struct Run {
    bool ok = false;
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs `arguments` in `environment` with standard output to `output` (opened for writing,
// truncated), input to /dev/null and errors to `errors`, and waits for it.
inline Run spawn(const std::vector<std::string>& arguments, char** environment, const char* output,
                 const char* errors = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors, O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace kestrow::bench
