#pragma once

#include "testing/PamWrapper.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kestrow::bench {

// A session of its own for the benchmarks: a private D-Bus session bus with a throw-away login
// keyring unlocked on it (so `secret-tool lookup` finds a real item), and the real Kestrow
// executable in its bridge role, started from a copied install tree on a socket handed over the
// way systemd hands it, over a vault seeded with one password. After openCliSession(), this
// terminal holds an unlocked CLI session, so a `kestrow get` is served without a question.
class RealBridgeHost final {
public:
    RealBridgeHost();
    ~RealBridgeHost();
    RealBridgeHost(const RealBridgeHost&) = delete;
    RealBridgeHost& operator=(const RealBridgeHost&) = delete;

    // Empty when the private session, the vault and the host are ready; otherwise what failed,
    // for the benchmark to report.
    QString start();
    // Empty when this terminal holds an unlocked CLI session afterwards that serves a read;
    // otherwise what failed. Needs start() first.
    QString openCliSession();

    // The benchmark's own terminal. A CLI session belongs to a terminal and serves only commands
    // that have it on one of their standard streams, so a session's commands write their errors
    // there.
    static constexpr const char* kTerminal = "/dev/tty";

    QString tool() const { return m_root + QStringLiteral("/libexec/kestrow"); }
    QString executable() const { return m_root + QStringLiteral("/bin/Kestrow"); }
    // The private session's environment (its bus, this host's home), for another home over it.
    const QProcessEnvironment& processEnvironment() const { return m_environment; }
    // The environment every measured command runs in, as a C environment.
    char** environment() { return m_environmentPointers.data(); }

private:
    QString startPrivateSession();
    QString seedVault();
    QString startHost();
    QString unlockOnThisTerminal();
    enum class Errors { discarded, onTerminal };
    int runTool(const QStringList& arguments, QByteArray* output = nullptr, Errors errors = Errors::discarded);

    QTemporaryDir m_home;
    // The host asks for the user's password on the benchmark's terminal; pam_wrapper checks it.
    testing::PamWrapper m_pam;
    QString m_root;
    QProcessEnvironment m_environment;
    QList<QByteArray> m_environmentEntries;
    std::vector<char*> m_environmentPointers;
    QProcess m_bus;
    std::unique_ptr<QProcess> m_host;
};

// Runs the rest of main() on a fresh pseudo-terminal of its own: the process re-executes itself
// as the leader of a new session whose controlling terminal that is, so every command it starts
// shares one terminal scope; this side copies the terminal's output to standard output and
// answers each approval question with yes. Returns in the re-executed child (false); in the
// parent it returns true with the child's exit status in `status`.
bool relayedThroughATerminal(char** argv, int& status);

// The run's real host once its session is ready (`session`) and once this terminal also holds a
// live CLI session on it (`host`), else null; `failure` says why not. Set by main.
struct RealHostSlot {
    RealBridgeHost* session = nullptr;
    RealBridgeHost* host = nullptr;
    QString failure;
};
RealHostSlot& realHostSlot();

} // namespace kestrow::bench
