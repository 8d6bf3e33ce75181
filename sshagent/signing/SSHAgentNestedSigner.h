#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrow {

// How a nested signature is made: which OpenSSH tools, where their private directory goes, and
// how long each step may take.
struct SSHAgentNestedSignerOptions {
    QString sshAgentProgram = QStringLiteral("/usr/bin/ssh-agent");
    QString sshAddProgram = QStringLiteral("/usr/bin/ssh-add");
    // The per-login runtime directory (Paths::runtimeDir); each call makes its own 0700
    // directory inside it with mkdtemp.
    QString runtimeDirectory;
    // The environment the helpers start with ("NAME=value"); SSH_AUTH_SOCK and the askpass
    // variables are always set by the signer.
    QStringList environment;
    std::chrono::milliseconds socketTimeout{10'000};
    std::chrono::milliseconds sshAddTimeout{10'000};
    std::chrono::milliseconds stopGrace{1'000};
    std::chrono::milliseconds conversationTimeout{10'000};
};

// Signs with a vault key through a private, short-lived OpenSSH agent, so every key format and
// cipher OpenSSH reads works without our own key parser. The private key reaches `ssh-add -`
// only through a pipe to its standard input and a passphrase only through a named pipe read by a
// one-shot askpass script: neither is ever written to a regular file, an argument or the
// environment. Every helper is reaped and the directory removed on every path. Stateless and
// safe to call from several threads at once.
class SSHAgentNestedSigner final {
public:
    // Replies of the nested agent are accepted up to one byte under 1 MiB.
    static constexpr std::uint32_t kMaxNestedReplyLength = 0xFFFFF;

    explicit SSHAgentNestedSigner(SSHAgentNestedSignerOptions options);

    // The signature blob of the nested agent's sign response, or nothing (each failure is logged
    // once). An empty passphrase is no passphrase.
    std::optional<QByteArray> sign(const QByteArray& privateKey, const std::optional<QString>& passphrase,
                                   const QByteArray& keyBlob, const QByteArray& data, std::uint32_t flags,
                                   const QList<QByteArray>& sessionBinds) const;

    // The askpass script that prints what it reads from the pipe; the path single-quoted.
    static QByteArray askpassScript(const QString& fifoPath);
    static QString shellQuoted(const QString& text);

    const SSHAgentNestedSignerOptions& options() const { return m_options; }

private:
    SSHAgentNestedSignerOptions m_options;
};

} // namespace kestrow
