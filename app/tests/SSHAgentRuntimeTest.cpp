// The SSH agent as the role composes it, over a Secret Service that is slow to hand over the
// keychain's master key: a keyring daemon busy with other clients, or one still starting.
#include "app/roles/SSHAgentRuntime.h"
#include "app/tests/VaultSSHKeys.h"

#include "sshagent/socket/SSHAgentListener.h"
#include "platform/SecretService.h"
#include "platform/SqliteKeychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Holds its secrets in memory; a lookup answers only after the delay it is given.
class SlowSecretService final : public SecretService {
public:
    void store(const QString& storeId, const QByteArray& secret) override
    {
        std::lock_guard lock(m_mutex);
        m_items[storeId] = secret;
    }
    std::optional<QByteArray> lookup(const QString& storeId) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(lookupDelayMs.load()));
        lookups.fetch_add(1);
        std::lock_guard lock(m_mutex);
        const auto found = m_items.find(storeId);
        return found == m_items.end() ? std::nullopt : std::optional(found->second);
    }
    void clear(const QString& storeId) override
    {
        std::lock_guard lock(m_mutex);
        m_items.erase(storeId);
    }

    std::atomic<int> lookupDelayMs{0};
    std::atomic<int> lookups{0};

private:
    std::mutex m_mutex;
    std::map<QString, QByteArray> m_items;
};

TEST(SSHAgentRuntimeTest, TheFirstListWaitsForASlowSecretServiceInsteadOfAnsweringNoKeys)
{
    testing::TempHome home;
    auto service = std::make_shared<SlowSecretService>();
    QList<SSHKeyMetadata> keys;
    testing::GeneratedKey key;
    {
        SqliteKeychain::Options options;
        options.secretService = service;
        key = testing::addVaultSSHKey(home, std::make_shared<SqliteKeychain>(home.paths(), options), keys,
                                      QStringLiteral("deploy"), SSHKeyApprovalPolicy::autoApprove, 0);
    }
    // Far longer than the application's main thread may wait for the service, well inside what
    // an agent's request waits.
    service->lookupDelayMs = 1500;
    const int lookupsBefore = service->lookups.load();

    SSHAgentRuntime runtime(SSHAgentRuntime::Options{home.paths(), nullptr, service, nullptr, nullptr, nullptr});
    ASSERT_TRUE(runtime.listener().start());
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), runtime.listener().socketPath());
    const testing::CommandResult listed =
        testing::runCommand(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-L")}, environment);
    EXPECT_EQ(listed.exitCode, 0) << listed.out.constData() << listed.err.constData();
    EXPECT_EQ(listed.out.toStdString(), (testing::agentListLine(key, QStringLiteral("deploy")) + u'\n').toStdString());
    EXPECT_EQ(service->lookups.load(), lookupsBefore + 1);
    runtime.listener().stop();
}

} // namespace
} // namespace kestrow
