/*
 * Drives an UpdaterController with a fake updater and checks both directions of its link to the
 * view model. A change made on the model is written to the updater once, and the updater's own
 * signal about it does not cause a second write; a change on the updater's side reaches the model
 * without being written back. Some of this travels through the event loop, so the tests call
 * processEvents before they look. The last tests cover a controller built without an updater and
 * the change signals of the view model alone.
 */
#include "app/updates/UpdaterController.h"
#include "app/updates/UpdaterViewModel.h"
#include "testing/NotifySignals.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// An updater that records what the controller writes and announces its changes as the real
// one would.
class FakeUpdater final : public SoftwareUpdating {
public:
    bool canCheck = true;
    bool automatic = true;
    QList<bool> automaticWrites;
    int checks = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    // The signal is emitted from inside the setter, so the controller hears of its own write; this
    // is what could start an echo.
    void setAutomaticallyChecksForUpdates(bool value) override
    {
        automaticWrites << value;
        automatic = value;
        emit automaticallyChecksForUpdatesChanged(value);
    }
    void checkForUpdates() override { ++checks; }
};

struct Fixture {
    // The controller owns the updater through the unique_ptr; this raw pointer is for the tests to
    // look inside and is valid as long as the controller keeps it. It must be declared first,
    // since the controller is initialised from it.
    FakeUpdater* updater = new FakeUpdater;
    UpdaterController controller{std::unique_ptr<SoftwareUpdating>(updater)};
};

TEST(UpdaterController, StartsFromTheUpdaterWithoutWritingToIt)
{
    Fixture f;
    // Lets queued start values arrive, so that a write caused by them would show in
    // automaticWrites.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.controller.viewModel().automaticallyChecksForUpdates());
    EXPECT_TRUE(f.controller.viewModel().canCheckForUpdates());
    EXPECT_FALSE(f.controller.viewModel().isUpdateAvailable());
    EXPECT_TRUE(f.updater->automaticWrites.isEmpty());
}

TEST(UpdaterController, TurningAutomaticChecksOffWritesOnceAndDoesNotEcho)
{
    Fixture f;
    QSignalSpy modelChanges(&f.controller.viewModel(), &UpdaterViewModel::automaticallyChecksForUpdatesChanged);
    f.controller.viewModel().setAutomaticallyChecksForUpdates(false);
    QCoreApplication::processEvents();
    // The second pass gives a write-back queued during the first one the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.updater->automaticWrites, QList<bool>{false});
    EXPECT_EQ(modelChanges.count(), 1);
    EXPECT_FALSE(f.controller.viewModel().automaticallyChecksForUpdates());

    // A change on the updater's side reaches the model and is not written back.
    f.updater->automatic = true;
    // The field is set directly and the signal sent by hand, bypassing the recording setter, so
    // the list still holding the single false proves that nothing was written back.
    emit f.updater->automaticallyChecksForUpdatesChanged(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.controller.viewModel().automaticallyChecksForUpdates());
    EXPECT_EQ(f.updater->automaticWrites, QList<bool>{false});
}

TEST(UpdaterController, CanCheckArrivesOnTheNextPassAndOutcomesFollowTheLatestCheck)
{
    Fixture f;
    f.updater->canCheck = false;
    emit f.updater->canCheckForUpdatesChanged(false);
    EXPECT_TRUE(f.controller.viewModel().canCheckForUpdates()); // not yet
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.controller.viewModel().canCheckForUpdates());

    // The outcome signals are checked without processEvents: unlike the can-check value, they act
    // at once.
    emit f.updater->didFindValidUpdate();
    EXPECT_TRUE(f.controller.viewModel().isUpdateAvailable());
    emit f.updater->didNotFindUpdate();
    EXPECT_FALSE(f.controller.viewModel().isUpdateAvailable());

    f.controller.viewModel().checkForUpdates();
    EXPECT_EQ(f.updater->checks, 1);
}

TEST(UpdaterController, PackageManagedInstallsNeverCheck)
{
    UpdaterController controller;
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.viewModel().canCheckForUpdates());
    EXPECT_FALSE(controller.viewModel().automaticallyChecksForUpdates());
    controller.viewModel().setAutomaticallyChecksForUpdates(true); // the updater keeps its own
    EXPECT_FALSE(controller.updater().automaticallyChecksForUpdates());
    controller.viewModel().checkForUpdates();
    EXPECT_FALSE(controller.viewModel().isUpdateAvailable());
    EXPECT_EQ(UpdaterViewModel::checkForUpdatesTitle(), QStringLiteral("Check for Updates…"));

    UpdaterViewModel bare; // no action installed: nothing happens
    bare.checkForUpdates();
    EXPECT_FALSE(bare.isUpdateAvailable());
}

// Each property of the updater's view model has its own signal, sent only on a real change.
TEST(UpdaterViewModel, EachChangeTellsOnlyItsOwnProperty)
{
    // The steps share this model and depend on their order: the second repeats the first one's
    // value and so must announce nothing.
    UpdaterViewModel model;
    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    const Step steps[] = {
        {"can check", [&] { model.setCanCheckForUpdates(true); }, {"canCheckForUpdates"}},
        {"can check again", [&] { model.setCanCheckForUpdates(true); }, {}},
        {"an update", [&] { model.setUpdateAvailable(true); }, {"isUpdateAvailable"}},
        {"automatic checks", [&] { model.setAutomaticallyChecksForUpdates(true); }, {"automaticallyChecksForUpdates"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(testing::notifiedProperties(&model, s.step), s.told);
    }
}

} // namespace
} // namespace kestrow
