/*
 * Checks a list of known roots that is kept in two places: a JSON array under a settings key and
 * an optional WorkspaceKnownRootsStore file. Remembering and forgetting update both, and load
 * merges them, with the key's roots first. A null store pointer leaves the key as the only copy,
 * and a store that throws must not stop the key from working. The steps in each test build on one
 * another, so their order matters.
 */
#include "workspace/WorkspaceKnownRoots.h"

#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRootsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrow;

TEST(WorkspaceKnownRootsTest, RememberAndForgetKeepTheKeyAndTheStoreInStep)
{
    QTemporaryDir home;
    const WorkspaceKnownRootsStore store(Paths::forHome(home.path()));
    SettingsStore defaults(home.filePath("app.kestrow.conf"), SettingsStore::ReadMode::cached);
    const auto key = [&] { return defaults.optionalString(WorkspaceKnownRoots::kKnownRootsKey); };

    defaults.setValue(WorkspaceKnownRoots::kKnownRootsKey, R"(["/src/a","/src/b","/src/c"])");
    // The path is trimmed and moved to the front of the key. The store receives only this root,
    // not the others already in the key.
    WorkspaceKnownRoots::remember(" /src/b ", defaults, &store);
    EXPECT_EQ(key(), R"(["/src/b","/src/a","/src/c"])");
    EXPECT_EQ(store.loadRoots(), QStringList{"/src/b"});

    // The list form appends: /src/a keeps its place in the key, the blank entry is skipped and
    // /src/d goes last. The store had neither path, so it gains both.
    WorkspaceKnownRoots::remember(QStringList{"/src/a", " ", "/src/d"}, defaults, &store);
    EXPECT_EQ(key(), R"(["/src/b","/src/a","/src/c","/src/d"])");
    EXPECT_EQ(store.loadRoots(), (QStringList{"/src/b", "/src/a", "/src/d"}));

    store.addRoots({"/src/only-stored", "/src/c/"});
    EXPECT_EQ(WorkspaceKnownRoots::load(defaults, &store),
              (QStringList{"/src/b", "/src/a", "/src/c", "/src/d", "/src/only-stored"}));
    // A list passed in takes the place of the store's roots: /src/only-stored is gone, and /x/
    // keeps its slash because it is not normalised.
    EXPECT_EQ(WorkspaceKnownRoots::load(defaults, &store, QStringList{"/x/", "/src/a"}),
              (QStringList{"/src/b", "/src/a", "/src/c", "/src/d", "/x/"}));

    WorkspaceKnownRoots::forget("/src/a", defaults, &store);
    EXPECT_EQ(key(), R"(["/src/b","/src/c","/src/d"])");
    EXPECT_FALSE(store.loadRoots().contains("/src/a"));

    // A root already first, in the encoder's text, writes nothing: a hand-written spelling of the
    // same list survives.
    defaults.setValue(WorkspaceKnownRoots::kKnownRootsKey, R"(["/src/b","/src/c","/src/d"])");
    WorkspaceKnownRoots::remember("/src/b", defaults, nullptr);
    EXPECT_EQ(key(), R"(["/src/b","/src/c","/src/d"])");
    // Remembering a blank root leaves even unreadable text alone, while forgetting treats that
    // text as an empty list and writes [].
    defaults.setValue(WorkspaceKnownRoots::kKnownRootsKey, "not json");
    WorkspaceKnownRoots::remember("  ", defaults, nullptr);
    EXPECT_EQ(key(), "not json");
    WorkspaceKnownRoots::forget("/src/b", defaults, nullptr);
    EXPECT_EQ(key(), "[]");
}

TEST(WorkspaceKnownRootsTest, WithoutTheStoreItsFileIsNeitherReadNorWritten)
{
    QTemporaryDir home;
    const WorkspaceKnownRootsStore store(Paths::forHome(home.path()));
    store.addRoot("/src/stored");
    const QByteArray before = [&] {
        QFile file(store.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    SettingsStore defaults(home.filePath("suite.conf"), SettingsStore::ReadMode::cached);
    WorkspaceKnownRoots::remember("/src/a", defaults, nullptr);
    WorkspaceKnownRoots::remember(QStringList{"/src/b"}, defaults, nullptr);
    // This root is only in the file, so forgetting it without a store must leave the file as it
    // was.
    WorkspaceKnownRoots::forget("/src/stored", defaults, nullptr);
    EXPECT_EQ(WorkspaceKnownRoots::load(defaults, nullptr), (QStringList{"/src/a", "/src/b"}));
    QFile file(store.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);

    // A store that fails (a newer schema) leaves the key working.
    QFile newer(store.filePath());
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    newer.write(R"({"roots":["/src/n"],"schemaVersion":9})");
    newer.close();
    // The key still gains /src/c in front. The load that follows lacks /src/n because the store
    // refuses schema 9.
    WorkspaceKnownRoots::remember("/src/c", defaults, &store);
    EXPECT_EQ(WorkspaceKnownRoots::load(defaults, &store), (QStringList{"/src/c", "/src/a", "/src/b"}));
}
