#pragma once

#include "sshagent/approval/SSHAgentApprovalProviding.h"
#include "sshagent/protocol/SSHAgentRequestHandler.h"

#include "core/SSHAgentWireReader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace kestrow::testing {

// One command of a real peer tool, run to its end with a bound.
struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline CommandResult runCommand(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                                const QByteArray& input = {}, int timeoutMs = 30'000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return {};
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// A key pair made by ssh-keygen: the private key file's bytes and the public key line.
struct GeneratedKey {
    QByteArray privateKey;
    QString publicKey;
    QString publicKeyPath;
    QString privateKeyPath;
};

inline GeneratedKey generateKey(const QString& directory, const QString& name, const QStringList& typeArguments,
                                const QString& passphrase = {}, const QStringList& extra = {})
{
    const QString path = directory + u'/' + name;
    QStringList arguments = typeArguments;
    arguments << QStringLiteral("-N") << passphrase << QStringLiteral("-C") << name << QStringLiteral("-q")
              << QStringLiteral("-f") << path << extra;
    const CommandResult result = runCommand(QStringLiteral("/usr/bin/ssh-keygen"), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    QFile privateFile(path);
    QFile publicFile(path + QStringLiteral(".pub"));
    EXPECT_TRUE(privateFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(publicFile.open(QIODevice::ReadOnly));
    return {privateFile.readAll(), QString::fromUtf8(publicFile.readAll()).trimmed(), path + QStringLiteral(".pub"),
            path};
}

inline QByteArray frameOf(const QByteArray& body)
{
    QByteArray frame;
    appendSSHUInt32(frame, std::uint32_t(body.size()));
    return frame + body;
}

inline QByteArray signRequestFrame(const QByteArray& blob, const QByteArray& data, std::uint32_t flags = 0)
{
    QByteArray body(1, char(13));
    appendSSHString(body, blob);
    appendSSHString(body, data);
    appendSSHUInt32(body, flags);
    return frameOf(body);
}

inline QByteArray extensionFrame(const QByteArray& name, const QByteArray& payload)
{
    QByteArray body(1, char(27));
    appendSSHString(body, name);
    body += payload;
    return frameOf(body);
}

// An in-memory vault of SSH keys.
class FakeKeySource final : public SSHAgentKeySource {
public:
    struct Entry {
        SSHKeyMetadata metadata;
        QByteArray privateKey;
        bool hasSecrets = true;
        bool loadFails = false;
    };
    QList<Entry> entries;
    bool metadataFails = false;
    QHash<QUuid, QString> passphrases;
    QList<std::pair<QUuid, QString>> savedPassphrases;

    QList<SSHKeyMetadata> loadSSHKeys() override
    {
        if (metadataFails)
            throw std::runtime_error("metadata unreadable");
        QList<SSHKeyMetadata> list;
        for (const Entry& entry : entries)
            list.append(entry.metadata);
        return list;
    }
    bool hasSSHKeyPair(const QUuid& id) override
    {
        const Entry* entry = find(id);
        return entry && entry->hasSecrets;
    }
    std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid& id) override
    {
        const Entry* entry = find(id);
        if (!entry || entry->loadFails)
            throw std::runtime_error("keychain");
        return {entry->metadata.publicKey.toUtf8(), entry->privateKey};
    }
    std::optional<QString> loadPassphrase(const QUuid& id) override
    {
        std::lock_guard lock(m_mutex);
        const auto it = passphrases.constFind(id);
        return it == passphrases.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void savePassphrase(const QUuid& id, const QString& passphrase) override
    {
        std::lock_guard lock(m_mutex);
        passphrases.insert(id, passphrase);
        savedPassphrases.append({id, passphrase});
    }

private:
    const Entry* find(const QUuid& id) const
    {
        for (const Entry& entry : entries) {
            if (entry.metadata.id == id)
                return &entry;
        }
        return nullptr;
    }
    std::mutex m_mutex;
};

class FakePeerFacts final : public SSHAgentPeerFacts {
public:
    SSHAgentRequester requesterValue;
    QHash<QString, QString> environmentValue;
    QSet<QUuid> unmanaged;

    SSHAgentRequester requester(const SSHAgentPeer&) override { return requesterValue; }
    QHash<QString, QString> environment(const SSHAgentPeer&) override { return environmentValue; }
    std::optional<QString> targetHost(const SSHAgentPeer&) override { return requesterValue.targetHost; }
    bool hasUnmanagedKeyFile(const SSHKeyMetadata& key) override { return unmanaged.contains(key.id); }
};

class FakeSSHApprover final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalOutcome answer = SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::deviceOwner);
    QList<SSHAgentApprovalRequest> asked;

    SSHAgentApprovalOutcome approve(const SSHAgentApprovalRequest& request) override
    {
        std::lock_guard lock(m_mutex);
        asked.append(request);
        return answer;
    }
    void clearSessions() override {}

private:
    std::mutex m_mutex;
};

// Answers passphrase prompts from a queue; an exhausted queue cancels.
class FakePassphrases final : public SSHKeyPassphraseProviding {
public:
    std::deque<std::optional<QString>> answers;
    int asked = 0;

    std::optional<QString> requestPassphrase(const SSHKeyPassphraseRequest&) override
    {
        std::lock_guard lock(m_mutex);
        ++asked;
        if (answers.empty())
            return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }

private:
    std::mutex m_mutex;
};

// Every entry under a directory whose name starts with the prefix.
inline QStringList entriesWithPrefix(const QString& directory, const QString& prefix)
{
    return QDir(directory).entryList({prefix + u'*'}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// Processes whose command line mentions the text (helpers that outlived their call).
inline QStringList processesMentioning(const QString& text)
{
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text.toUtf8()))
            found.append(pid);
    }
    return found;
}

} // namespace kestrow::testing

namespace kestrow {
inline void PrintTo(const SSHAgentAutomationDecision& decision, std::ostream* os)
{
    if (const auto* allow = std::get_if<SSHAgentAutomationDecision::AllowWithoutApproval>(&decision.value))
        *os << "allow(" << int(allow->scope.kind()) << ": " << allow->scope.paths().join(u'|').toStdString() << ")";
    else if (const auto* deny = std::get_if<SSHAgentAutomationDecision::Deny>(&decision.value))
        *os << "deny(" << deny->message.toStdString() << ")";
    else
        *os << "notAutomation";
}
} // namespace kestrow
