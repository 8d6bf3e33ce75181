// Choosing the longest session for one tool asks the device owner even when the other tool's
// session is already that long: each picker compares against its own stored length.
#include "AuthenticatorUI/settings/SettingsViewModel.h"

#include "platform/SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrow {
namespace {

TEST(SettingsSessionDowngrade, TheLongestSessionAsksEvenWhenTheOtherToolIsAlreadyThere)
{
    struct Case {
        const char* name;
        const char* alreadyLongest; // the other tool's session, stored at 24 hours
        const char* chosen;         // the session the picker changes
        void (SettingsViewModel::*choose)(int);
    };
    const Case cases[] = {
        {"SSH with the CLI at 24 hours", "cliSessionTTL", "sshSessionTTL", &SettingsViewModel::chooseSSHSession},
        {"CLI with SSH at 24 hours", "sshSessionTTL", "cliSessionTTL", &SettingsViewModel::chooseCLISession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool confirmed : {false, true}) {
            QTemporaryDir dir;
            SettingsStore store(dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached);
            store.setValue(QString::fromLatin1(c.alreadyLongest), 86400.0);
            store.setValue(QString::fromLatin1(c.chosen), 1800.0);
            std::vector<SettingsServices::Done> prompts;
            SettingsServices services;
            services.authenticateOwner = [&](const QString&, SettingsServices::Done done) {
                prompts.push_back(std::move(done));
            };
            SettingsViewModel model(store, std::move(services));

            (model.*c.choose)(5); // "24 hours"
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(store.object(QString::fromLatin1(c.chosen))->toDouble(), 1800.0);
            prompts.front()(confirmed);
            EXPECT_EQ(store.object(QString::fromLatin1(c.chosen))->toDouble(), confirmed ? 86400.0 : 1800.0);
            EXPECT_EQ(store.object(QString::fromLatin1(c.alreadyLongest))->toDouble(), 86400.0);
        }
    }
}

} // namespace
} // namespace kestrow
