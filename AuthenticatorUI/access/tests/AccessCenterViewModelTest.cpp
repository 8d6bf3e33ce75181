/*
 * Drives AccessCenterViewModel through its public calls against services kept in memory, with a
 * clock that starts at one fixed instant. A Harness supplies the grants, sessions, findings and
 * commands that a refresh loads, and records what the model revokes, audits, ends or stores. A
 * typical test fills the harness, builds the model from its services, activates it, waits until
 * the refresh is over and then compares rows, texts or signals. The harness is declared before the
 * model because the service callbacks point back into it. The last test shows the real QML view in
 * an X11 window and works it with synthetic keys and pointer moves.
 */
#include "AuthenticatorUI/access/AccessCenterViewModel.h"
#include "AuthenticatorUI/access/AccessModule.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "core/JsonDates.h"
#include "platform/Error.h"
#include "testing/NotifySignals.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrow {
namespace {

// Dereferences the decoded date without a check, so the text has to be a date that decodeDate
// accepts.
QDateTime at(const char* text)
{
    return *json::decodeDate(QString::fromLatin1(text));
}
// The instant the harness clock reports. Grants, sessions and events are dated relative to it, so
// statuses and texts come out the same on whatever day the tests run.
const QDateTime kNow = at("2026-03-20T12:00:00Z");

// The exception the fake services throw. Tests compare its text word for word inside the model's
// messages, so changing a message here means changing the expectation too.
struct Failure final : Error {
    explicit Failure(QString text) : Error(std::move(text)) {}
};

// Builds a grant that is active at kNow: created ten minutes earlier and expiring an hour later.
// Grants from here share one creation time, so a test that depends on newest-first order has to
// change createdAt itself.
AgentJITGrant grant(const char* id, const char* agent, AgentJITFolderScope scope = AgentJITFolderScope::root())
{
    AgentJITGrant g;
    g.id = QUuid::fromString(QLatin1String(id));
    g.agentName = QString::fromLatin1(agent);
    g.callerFingerprint.processName = g.agentName;
    g.folderScope = std::move(scope);
    g.createdAt = kNow.addSecs(-600);
    g.expiresAt = kNow.addSecs(3600);
    g.approvedBy = QStringLiteral("biometric");
    return g;
}

// A loader over lists in memory whose loads can be held, so a refresh stays running while the
// test makes requests; a grant store and an audit log that can be told to fail.
struct Harness {
    // Held by the loader callbacks while they touch the lists and counters, because a load runs
    // off the test's thread. Tests write the lists directly, at moments when no load is running.
    std::mutex mutex;
    std::condition_variable released;
    // While true, loadGrants blocks, which keeps the model's refresh unfinished until
    // setHold(false).
    bool hold = false;
    // Counts calls of loadGrants, which the tests read as the number of refreshes started.
    int loads = 0;
    // Counts reads of the vault's items separately from loads, since a refresh may skip that step.
    int vaultReads = 0;

    QList<AgentJITGrant> grants;
    QList<DirectCLISession> sessions;
    // Ids whose revocation throws before the grant list is touched, so these grants stay active.
    QSet<QUuid> failingGrants;
    bool auditFails = false;
    QList<BridgeAuditRecord> audited;
    // The scope of each direct session the model ended, in call order. A nullopt entry stands for
    // a session without a scope, not for a missing call.
    QList<std::optional<QString>> endedSessions;
    // The JSON text of dismissed finding ids, read and overwritten by the model through the
    // services. Setting it before the model is built simulates dismissals from an earlier run.
    QString storedDismissed;
    QList<AgentCommandFinding> findings;
    QList<AgentCommandEvent> commands;

    // The callbacks capture this harness by pointer, so it must outlive the loader and any load
    // still running.
    std::shared_ptr<AccessCenterSnapshotLoader> loader()
    {
        AccessCenterSnapshotLoader::Dependencies d;
        d.loadGrants = [this](const QDateTime&) {
            // A unique_lock is needed here because the wait has to give the mutex up while
            // blocked. Otherwise setHold could never take it to end the hold.
            std::unique_lock lock(mutex);
            // Counted before the wait, so a test can see that a load has begun while it is still
            // held.
            ++loads;
            released.wait(lock, [this] { return !hold; });
            return grants;
        };
        d.loadHumanSessions = [this] {
            const std::lock_guard lock(mutex);
            return sessions;
        };
        d.loadCommandEvents = [this] {
            const std::lock_guard lock(mutex);
            return AgentActivityLoad<AgentCommandEvent>{commands, 0};
        };
        d.processEvents = [](const auto&, const auto&) { return QList<AgentCommandEvent>{}; };
        d.recordCommandEvent = [](const auto&) {};
        d.loadFileActivityEvents = [] { return AgentActivityLoad<AgentFileActivityEvent>{}; };
        d.loadAuditRecords = [](const QDateTime&) { return QList<BridgeAuditRecord>{}; };
        d.loadKnownVaultItems = [this] {
            const std::lock_guard lock(mutex);
            ++vaultReads;
            return QList<AgentJITGrantItemReference>{};
        };
        // Returns the prepared findings whatever the arguments are. A finding missing from the
        // counts was therefore left out after this call, for instance because it was dismissed.
        d.makeFindings = [this](const auto&, const auto&, const auto&, const auto&) {
            const std::lock_guard lock(mutex);
            return findings;
        };
        return std::make_shared<AccessCenterSnapshotLoader>(std::move(d));
    }

    AccessCenterViewModel::Services services()
    {
        AccessCenterViewModel::Services s;
        s.loader = loader();
        // Replaces the grant in the list that the loader reads, so the next refresh sees it as
        // revoked. An id in failingGrants throws first and leaves the list unchanged; an id found
        // nowhere throws "missing".
        s.revokeGrant = [this](const QUuid& id, const QDateTime& now) {
            if (failingGrants.contains(id))
                throw Failure(QStringLiteral("JIT grant '%1' was not found.").arg(id.toString(QUuid::WithoutBraces)));
            const std::lock_guard lock(mutex);
            for (AgentJITGrant& g : grants) {
                if (g.id == id) {
                    g = g.revoked(now);
                    return g;
                }
            }
            throw Failure(QStringLiteral("missing"));
        };
        // Throws before appending, so audited holds only the records that were written
        // successfully.
        s.recordAudit = [this](const BridgeAuditRecord& record) {
            if (auditFails)
                throw Failure(QStringLiteral("The audit log cannot be opened."));
            audited.append(record);
        };
        s.endHumanSession = [this](const std::optional<QString>& scope) { endedSessions.append(scope); };
        s.loadDismissedFindingIDs = [this] { return storedDismissed; };
        s.storeDismissedFindingIDs = [this](const QString& json) { storedDismissed = json; };
        // Discards the bytes. The export test swaps in its own callback before it builds the
        // model.
        s.writeExport = [](const QString&, const QByteArray&) {};
        s.clock = [] { return kNow; };
        // Fixed to UTC so that formatted times don't depend on the time zone of the machine.
        s.zone = QTimeZone::utc();
        return s;
    }

    // Changes the flag under the lock and notifies after releasing it, so a woken load can take
    // the mutex at once. The load checks the flag again itself, which makes notifying after
    // setHold(true) harmless.
    void setHold(bool held)
    {
        {
            const std::lock_guard lock(mutex);
            hold = held;
        }
        released.notify_all();
    }
    int loadCount()
    {
        const std::lock_guard lock(mutex);
        return loads;
    }
    int vaultReadCount()
    {
        const std::lock_guard lock(mutex);
        return vaultReads;
    }
};

// Polls with qWaitFor, which keeps processing events, so results queued for the test's thread can
// arrive. Returns false if the refresh is still running after ten seconds, hence the ASSERT_TRUE
// around its calls.
bool waitIdle(AccessCenterViewModel& model)
{
    return QTest::qWaitFor([&] { return !model.refreshing(); }, 10'000);
}

TEST(AccessCenterViewModelTest, RequestsDuringARefreshCollapseIntoOneFollowUpAndTicksAreDropped)
{
    Harness h;
    h.grants = {grant("11111111-1111-4111-8111-111111111111", "codex")};
    AccessCenterViewModel model(h.services());
    // Set before activation so that the first load cannot finish before the requests below are
    // made.
    h.setHold(true);
    model.setActive(true);
    ASSERT_TRUE(model.refreshing());
    // Waits until the first load is really inside loadGrants, so the requests that follow fall
    // within a running refresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.loadCount() == 1; }, 10'000));

    // Five calls arrive during the held refresh: a tick, which is dropped, and four requests. They
    // must add one load, not four, so the count goes from 1 to 2.
    model.timerTick();
    model.vaultChanged();
    model.vaultChanged();
    // Asks for a refresh without the vault's items. Placed between vaultChanged calls, it must not
    // cancel their wish to read them: the merged follow-up still does.
    model.refresh(false);
    model.vaultChanged();
    h.setHold(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.loadCount() == 2; }, 10'000));
    ASSERT_TRUE(waitIdle(model));
    // The one follow-up read the vault's items again, as three of the requests asked.
    EXPECT_EQ(h.loadCount(), 2);
    EXPECT_EQ(h.vaultReadCount(), 2);
    EXPECT_EQ(model.grants().size(), 1);

    // A tick while idle starts a refresh without the vault's items; ticks during it are dropped
    // (a follow-up would start before the refresh reads as finished).
    h.setHold(true);
    model.timerTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.loadCount() == 3; }, 10'000));
    model.timerTick();
    model.timerTick();
    h.setHold(false);
    ASSERT_TRUE(waitIdle(model));
    // One tick while idle brings the loads from 2 to 3, and the two ticks during it add nothing.
    // The vault count stays at 2 because a tick doesn't ask for the items.
    EXPECT_EQ(h.loadCount(), 3);
    EXPECT_EQ(h.vaultReadCount(), 2);
}

TEST(AccessCenterViewModelTest, RevokeAllTriesEveryGrantAndSessionAndNamesEachFailure)
{
    Harness h;
    h.grants = {grant("11111111-1111-4111-8111-111111111111", "codex"),
                grant("22222222-2222-4222-8222-222222222222", "cursor",
                      AgentJITFolderScope::folder(QStringLiteral("Team/API"))),
                grant("33333333-3333-4333-8333-333333333333", "claude-code")};
    h.sessions = {{QStringLiteral("tty:/dev/pts/3:sid:42"), kNow.addSecs(600), {}},
                  {std::nullopt, kNow.addSecs(60), {}}};
    // The failing grant is the middle one, which shows that the loop carries on after a failure
    // and still reaches the third grant and both sessions.
    h.failingGrants = {h.grants[1].id};
    AccessCenterViewModel model(h.services());
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    ASSERT_TRUE(model.canRevokeAll());

    model.revokeAll();
    // The message gives the agent, the folder in brackets and the failure's own text. It names
    // only the grant that failed.
    EXPECT_EQ(model.loadError(), QStringLiteral("Some grants could not be revoked: cursor (Team/API): JIT grant "
                                                "'22222222-2222-4222-8222-222222222222' was not found."));
    // Two records for three grants, as a failed revocation writes none. They follow the order of
    // the grants, so the second record belongs to the third grant. No wait is needed, because
    // revokeAll has made its calls by the time it returns.
    ASSERT_EQ(h.audited.size(), 2);
    EXPECT_EQ(h.audited[0], BridgeAuditRecord::revocation(h.grants[0].id, QStringLiteral("Root"), kNow));
    EXPECT_EQ(h.audited[1].agentJITGrantID, h.grants[2].id);
    EXPECT_EQ(h.endedSessions, (QList<std::optional<QString>>{QStringLiteral("tty:/dev/pts/3:sid:42"), std::nullopt}));
    ASSERT_TRUE(waitIdle(model));
    // Read after the model is idle again, when its own list has caught up with the store: first
    // and third revoked, second untouched.
    EXPECT_EQ(model.grants()[0].status(kNow), AgentJITGrantStatus::revoked);
    EXPECT_EQ(model.grants()[1].status(kNow), AgentJITGrantStatus::active);
    EXPECT_EQ(model.grants()[2].status(kNow), AgentJITGrantStatus::revoked);
}

TEST(AccessCenterViewModelTest, ARevocationWhoseAuditLineFailsStaysRevokedWithAWarning)
{
    Harness h;
    h.grants = {grant("11111111-1111-4111-8111-111111111111", "codex")};
    // Only the audit write fails; the revocation itself succeeds. The two are reported apart:
    // loadError stays empty and the text goes to warning.
    h.auditFails = true;
    AccessCenterViewModel model(h.services());
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    model.revokeGrant(QStringLiteral("11111111-1111-4111-8111-111111111111"));
    EXPECT_TRUE(model.loadError().isEmpty());
    EXPECT_EQ(model.warning(), QStringLiteral("The grant was revoked, but its audit record could not be written: The "
                                              "audit log cannot be opened."));
    // Waits for the revoked grant to show up in the model rather than for idleness, and checks for
    // an empty list before it indexes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.grants().isEmpty() && model.grants()[0].revokedAt; }, 10'000));
}

TEST(AccessCenterViewModelTest, TheActivityExportGoesWhereTheUserChoseAndAFailureIsShown)
{
    Harness h;
    h.grants = {grant("11111111-1111-4111-8111-111111111111", "codex")};
    // The services are copied out, changed and then moved into the model, because the model takes
    // them at construction. The callback refers to the locals below, which is why they are
    // declared before the model.
    AccessCenterViewModel::Services services = h.services();
    QString writtenPath;
    QByteArray written;
    bool fail = false;
    services.writeExport = [&](const QString& path, const QByteArray& bytes) {
        if (fail)
            throw Failure(QStringLiteral("The file could not be written."));
        writtenPath = path;
        written = bytes;
    };
    AccessCenterViewModel model(std::move(services));
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    // The export covers the grant whose activity is open, and the suggested file name carries that
    // grant's id.
    model.openActivity(QStringLiteral("11111111-1111-4111-8111-111111111111"));
    EXPECT_EQ(model.suggestedExportName(),
              QStringLiteral("Kestrow-agent-activity-11111111-1111-4111-8111-111111111111.json"));
    // The dialog's answer arrives as a file URL, while writeExport must get a plain local path.
    model.exportActivity(QUrl::fromLocalFile(QStringLiteral("/home/dev/out.json")));
    EXPECT_EQ(writtenPath, QStringLiteral("/home/dev/out.json"));
    const QJsonObject object = QJsonDocument::fromJson(written).object();
    EXPECT_TRUE(object.contains(QStringLiteral("commands")) && object.contains(QStringLiteral("findings")))
        << written.toStdString();
    // The callback holds this flag by reference, so flipping it makes the model's next export fail
    // with the same services.
    fail = true;
    model.exportActivity(QUrl::fromLocalFile(QStringLiteral("/home/dev/out.json")));
    EXPECT_EQ(model.loadError(), QStringLiteral("The file could not be written."));
}

TEST(AccessCenterViewModelTest, TheViewAllSheetKeepsItsRowsAndARowFocusesAndClosesIt)
{
    Harness h;
    h.grants = {
        grant("11111111-1111-4111-8111-111111111111", "codex"),
        grant("22222222-2222-4222-8222-222222222222", "cursor", AgentJITFolderScope::folder(QStringLiteral("Ops")))};
    AccessCenterViewModel model(h.services());
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    model.setInsightList(QStringLiteral("folders"));
    EXPECT_EQ(model.insightListTitle(), QStringLiteral("All folder insights"));
    ASSERT_EQ(model.insightListRows().size(), 2);
    // Equal counts: by name, Ops before Root.
    const QVariantMap ops = model.insightListRows().at(0).toMap();
    EXPECT_EQ(ops.value(QStringLiteral("detail")).toString(), QStringLiteral("1 active, 0 items"));
    EXPECT_EQ(ops.value(QStringLiteral("label")).toString(), QStringLiteral("View folder insights for Ops"));
    // Choosing a row does two things: it closes the list and focuses the summary on that folder.
    // Of the two active grants only cursor's is scoped to Ops, so the active count drops to 1.
    model.chooseFromInsightList(QStringLiteral("Ops"));
    EXPECT_TRUE(model.insightList().isEmpty());
    ASSERT_TRUE(model.summary().focus);
    EXPECT_EQ(*model.summary().focus, AccessInsightFocus::folder(AgentJITFolderScope::folder(QStringLiteral("Ops"))));
    EXPECT_EQ(model.summary().activeGrantCount, 1);
}

// Calls the static helpers directly, without a model or a harness.
TEST(AccessCenterViewModelTest, RevocationRecordsAndDismissedIDs)
{
    const AgentJITGrant root = grant("11111111-1111-4111-8111-111111111111", "codex");
    EXPECT_EQ(AccessCenterViewModel::revocationRecord(root, kNow).itemName, QStringLiteral("Root"));
    const AgentJITGrant folder =
        grant("11111111-1111-4111-8111-111111111111", "codex", AgentJITFolderScope::folder(QStringLiteral(" Team/ ")));
    // The folder was given as " Team/ ". The record must carry the tidied name, without the outer
    // spaces and the trailing slash.
    EXPECT_EQ(AccessCenterViewModel::revocationRecord(folder, kNow).itemName, QStringLiteral("Team"));
    // The record says "revoked" here and does not carry over the grant's own "biometric".
    EXPECT_EQ(AccessCenterViewModel::revocationRecord(folder, kNow).approvedBy, QStringLiteral("revoked"));

    struct Row {
        const char* stored;
        QSet<QString> ids;
    };
    // Stored text that is empty, not JSON or not a list of strings reads as no dismissals rather
    // than as an error. Duplicates collapse: ["b","a","b"] gives the two ids a and b.
    const Row rows[] = {
        {"[]", {}},
        {"", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {R"(["b","a","b"])", {QStringLiteral("a"), QStringLiteral("b")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(AccessCenterViewModel::decodeDismissedFindingIDs(QString::fromLatin1(row.stored)), row.ids);
    }
    // The ids are written in sorted order. A QSet has no stable order, so without sorting the same
    // set could be stored as different texts.
    EXPECT_EQ(AccessCenterViewModel::encodeDismissedFindingIDs({QStringLiteral("z:1"), QStringLiteral("a:2")}),
              QStringLiteral(R"(["a:2","z:1"])"));
    EXPECT_EQ(AccessCenterViewModel::encodeDismissedFindingIDs({}), QStringLiteral("[]"));
}

// The title is derived from the id, so "f-review" reads as "Finding f-review" in the texts. No
// evidence events are set; a test that ties a finding to a command adds them itself.
AgentCommandFinding finding(const char* id, AgentCommandFindingSeverity severity, const AgentJITGrant& owner)
{
    AgentCommandFinding f;
    f.id = QString::fromLatin1(id);
    f.severity = severity;
    f.agentJITGrantID = owner.id;
    f.title = QStringLiteral("Finding ") + f.id;
    return f;
}

TEST(AccessCenterViewModelTest, ClearAllPutsAwayReviewAndWarningFindingsAndTheFoldNamesTheInactiveGrants)
{
    Harness h;
    const AgentJITGrant active = grant("11111111-1111-4111-8111-111111111111", "codex");
    // Revoked a minute before kNow, though its expiry is still an hour away. It counts as inactive
    // because of the revocation alone.
    AgentJITGrant revoked = grant("22222222-2222-4222-8222-222222222222", "claude").revoked(kNow.addSecs(-60));
    h.grants = {active, revoked};
    h.findings = {finding("f-info", AgentCommandFindingSeverity::info, active),
                  finding("f-review", AgentCommandFindingSeverity::review, active),
                  finding("f-warning", AgentCommandFindingSeverity::warning, active)};
    // Two ids are already dismissed. "f-review" matches a loaded finding and hides it, while
    // "f-old" matches none and must survive later writes.
    h.storedDismissed = QStringLiteral(R"(["f-old","f-review"])");
    AccessCenterViewModel model(h.services());
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    ASSERT_TRUE(model.loaded());

    QVariantMap insights = model.insights();
    EXPECT_EQ(insights.value("subtitle").toString(),
              "Global activity across agent grants, visible direct CLI sessions, and audit records.");
    // Of three findings, the review one is dismissed and the info one is not counted as a flag,
    // which leaves the warning. The counts below still list info separately.
    EXPECT_EQ(insights.value("flagText").toString(), "1 flag");
    EXPECT_EQ(insights.value("flagColor").toString(), "warning");
    EXPECT_TRUE(insights.value("canClearFlags").toBool());
    EXPECT_EQ(insights.value("flagCounts").toStringList(), (QStringList{"Info 1", "Review 0", "Warning 1"}));
    // One active grant and no audit record: neither the latest access nor the nothing-yet line.
    EXPECT_EQ(insights.value("noActivityText").toString(), "");
    // value(0) gives an empty map when there is no row, so a missing row fails the expectations
    // instead of reading out of range.
    QVariantMap row = model.activeGrantRows().value(0).toMap();
    EXPECT_EQ(row.value("flagText").toString(), "1 flag");
    EXPECT_EQ(row.value("flagLabel").toString(), "1 investigation flag");
    EXPECT_EQ(row.value("flagColor").toString(), "warning");
    EXPECT_EQ(row.value("revokeLabel").toString(), "Revoke codex access");
    EXPECT_EQ(row.value("rootWarning").toString(),
              "Root may contain unrelated items. Move project secrets into a folder for tighter agent access.");

    // Adds "f-warning" to the stored ids, keeps the two old ones and leaves "f-info" alone. The
    // insights change right after the call, with no wait for a refresh.
    model.dismissAllFindings();
    EXPECT_EQ(h.storedDismissed, R"(["f-old","f-review","f-warning"])");
    insights = model.insights();
    EXPECT_EQ(insights.value("flagText").toString(), "No flags");
    EXPECT_EQ(insights.value("flagColor").toString(), "textSecondary");
    EXPECT_FALSE(insights.value("canClearFlags").toBool());
    // Info stays at 1, because clearing doesn't put info findings away.
    EXPECT_EQ(insights.value("flagCounts").toStringList(), (QStringList{"Info 1", "Review 0", "Warning 0"}));
    EXPECT_EQ(model.activeGrantRows().value(0).toMap().value("flagText").toString(), "");

    // One active and one revoked grant: the revoked one waits behind the toggle.
    EXPECT_TRUE(model.inactiveGrantsToggle());
    EXPECT_EQ(model.inactiveGrantsText(), "Show expired/revoked (1)");
    EXPECT_TRUE(model.inactiveGrantRows().isEmpty());
    model.setShowInactiveGrants(true);
    EXPECT_EQ(model.inactiveGrantsText(), "Hide expired/revoked");
    ASSERT_EQ(model.inactiveGrantRows().size(), 1);
    EXPECT_EQ(model.inactiveGrantRows().value(0).toMap().value("status").toString(), "revoked");
    EXPECT_FALSE(model.inactiveGrantRows().value(0).toMap().value("canRevoke").toBool());

    // Inactive grants only: listed under a plain label whatever the toggle says.
    h.grants = {revoked};
    // The toggle is switched off first, so the row expected below can't be there merely because
    // the inactive grants were still being shown.
    model.setShowInactiveGrants(false);
    model.refresh(false);
    ASSERT_TRUE(waitIdle(model));
    EXPECT_FALSE(model.inactiveGrantsToggle());
    EXPECT_EQ(model.inactiveGrantsText(), "Expired/revoked (1)");
    EXPECT_EQ(model.inactiveGrantRows().size(), 1);
}

TEST(AccessCenterViewModelTest, ACommandCardShowsItsProgramAndStatusAndCopiesTheRecordedText)
{
    Harness h;
    const AgentJITGrant owner = grant("11111111-1111-4111-8111-111111111111", "codex");
    h.grants = {owner};
    AgentCommandEvent event;
    event.id = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));
    event.recordedAt = at("2026-03-20T11:45:00Z");
    event.agentJITGrantID = owner.id;
    event.agentPlatform = QStringLiteral("codex");
    event.captureSource = AgentCommandCaptureSource::process;
    // The executable is a full path and the argument list begins with the program itself. The card
    // shows "git" as the program and only "status" as its arguments, while the command text joins
    // both.
    event.executable = QStringLiteral("/usr/bin/git");
    event.arguments = {QStringLiteral("git"), QStringLiteral("status")};
    event.workingDirectory = QStringLiteral("/home/dev/shop");
    h.commands = {event};
    h.findings = {finding("f-review", AgentCommandFindingSeverity::review, owner)};
    // Ties the finding to this event by id, which puts it on the command's row and in its preview.
    h.findings[0].evidenceEventIDs = {event.id};
    AccessCenterViewModel::Services services = h.services();
    // Fixes the language and date format, since the preview is compared as a whole, including "Mar
    // 20, 2026 at 11:45 AM".
    services.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    AccessCenterViewModel model(std::move(services));
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    model.openActivity(QStringLiteral("11111111-1111-4111-8111-111111111111"));

    const QVariantMap sheet = model.activitySheet();
    EXPECT_TRUE(sheet.value("hasFindings").toBool());
    ASSERT_EQ(sheet.value("commands").toList().size(), 1);
    const QVariantMap row = sheet.value("commands").toList().value(0).toMap();
    EXPECT_EQ(row.value("program").toString(), "git");
    EXPECT_EQ(row.value("arguments").toString(), "status");
    EXPECT_EQ(row.value("command").toString(), "git status");
    // The event records no exit status. The exit field is therefore empty, while the accessible
    // value and the preview say "Status unknown".
    EXPECT_EQ(row.value("exit").toString(), "");
    EXPECT_EQ(row.value("accessibleValue").toString(), "git status, Process, Status unknown");
    EXPECT_EQ(row.value("preview").toString(),
              "Agent: codex\nTime: Mar 20, 2026 at 11:45 AM\nSource: Process\nStatus: Status unknown\n"
              "Path: /home/dev/shop\nCommand:\ngit status\nFindings:\nReview: Finding f-review");
    EXPECT_EQ(row.value("findings").toList().value(0).toMap().value("text").toString(), "Review: Finding f-review");

    // The text handed over is the row's joined command, so the clipboard holds "git status"
    // without the full path.
    ASSERT_TRUE(model.copyCommand(row.value("command").toString()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "git status");
}

TEST(AccessCenterViewModelTest, TheListsSitSideBySideOnlyWhenBothHaveRowsAndTheSectionIsWide)
{
    using Layout = AccessCenterViewModel::ListLayout;
    const AgentJITGrant active = grant("11111111-1111-4111-8111-111111111111", "codex");
    const AgentJITGrant revoked = grant("22222222-2222-4222-8222-222222222222", "claude").revoked(kNow.addSecs(-60));
    const DirectCLISession session{QStringLiteral("tty:/dev/pts/3:sid:900"), kNow.addSecs(600), std::nullopt};
    // The layout depends on three things: whether there are grants of either kind, whether a
    // session is both present and switched on, and the width. Width matters only when both lists
    // have rows: 720 gives two columns and 719 stacks them, but a lone session is DirectOnly at
    // 1000 and at 500.
    const struct {
        const char* name;
        QList<AgentJITGrant> grants;
        bool withSession;
        bool include;
        double width;
        Layout expected;
    } cases[] = {
        {"wide, grants and a shown session", {active}, true, true, 1000, Layout::TwoColumns},
        {"just wide enough", {active}, true, true, 720, Layout::TwoColumns},
        {"just too narrow", {active}, true, true, 719, Layout::Stacked},
        {"narrow", {active}, true, true, 500, Layout::Stacked},
        {"only a revoked grant still takes a column", {revoked}, true, true, 1000, Layout::TwoColumns},
        {"the session is hidden by the switch", {active}, true, false, 1000, Layout::GrantsOnly},
        {"grants and no session", {active}, false, true, 1000, Layout::GrantsOnly},
        {"a session and no grant", {}, true, true, 1000, Layout::DirectOnly},
        {"a session and no grant, narrow", {}, true, true, 500, Layout::DirectOnly},
        {"nothing to list", {}, true, false, 1000, Layout::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness and model for each case, so no list, switch or width carries over from the
        // one before.
        Harness h;
        h.grants = c.grants;
        if (c.withSession)
            h.sessions = {session};
        AccessCenterViewModel model(h.services());
        // The switch and the width are set before activation, so the first refresh already works
        // with the case's values.
        model.setIncludeHumanSessions(c.include);
        model.setLayoutWidth(c.width);
        model.setActive(true);
        ASSERT_TRUE(waitIdle(model));
        EXPECT_EQ(model.listLayout(), c.expected);
    }
    EXPECT_EQ(AccessCenterViewModel::directColumnMaxWidth(), 420);

    // The arrangement follows the switch and the width as they change, and says so.
    Harness h;
    h.grants = {active};
    h.sessions = {session};
    AccessCenterViewModel model(h.services());
    model.setLayoutWidth(1000);
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));
    QSignalSpy changed(&model, &AccessCenterViewModel::listLayoutChanged);
    // A session is loaded and the width is ample, yet only the grants show, because human sessions
    // are left out until the switch is turned on.
    EXPECT_EQ(model.listLayout(), Layout::GrantsOnly);
    model.setIncludeHumanSessions(true);
    EXPECT_EQ(model.listLayout(), Layout::TwoColumns);
    EXPECT_GE(changed.count(), 1);
    // Drops the signals caused by the switch, so the exact count of one below belongs to the
    // change of width alone.
    changed.clear();
    model.setLayoutWidth(600);
    EXPECT_EQ(model.listLayout(), Layout::Stacked);
    EXPECT_EQ(changed.count(), 1);
}

TEST(AccessCenterViewModelTest, TheHeaderActionsStackOnANarrowSection)
{
    Harness h;
    AccessCenterViewModel model(h.services());
    // The limit is 480: that width still fits the actions side by side and 479 doesn't. Each width
    // differs from the one before it, so every step must signal exactly once. The model is never
    // activated, as the header depends on the width alone.
    const struct {
        double width;
        bool stacked;
    } cases[] = {{1200, false}, {480, false}, {479, true}, {320, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        QSignalSpy changed(&model, &AccessCenterViewModel::layoutWidthChanged);
        model.setLayoutWidth(c.width);
        EXPECT_EQ(model.headerStacked(), c.stacked);
        EXPECT_EQ(changed.count(), 1);
    }
}

// Each step of the section tells the properties it moved and no other; a refresh that finds
// nothing new tells only that it ran, even once the relative times in its rows have aged.
TEST(AccessCenterViewModelTest, EachStepTellsOnlyThePropertiesItMoved)
{
    Harness h;
    h.grants = {
        grant("11111111-1111-4111-8111-111111111111", "codex"),
        grant("22222222-2222-4222-8222-222222222222", "cursor", AgentJITFolderScope::folder(QStringLiteral("Ops")))};
    // Its last use shows as a time relative to now in the insights card.
    h.grants[0].lastUsedAt = kNow.addSecs(-300);
    // Held by reference in the clock, so a step can move time forward while the model lives.
    QDateTime now = kNow;
    AccessCenterViewModel::Services services = h.services();
    services.clock = [&now] { return now; };
    AccessCenterViewModel model(std::move(services));
    // Wraps a step so that the wait for the refresh is part of it. Notifications sent when the
    // refresh ends are then collected too, not just those from the call itself. The step is
    // captured by value because the parameter is gone by the time the wrapper runs.
    const auto refreshed = [&](const std::function<void()>& step) {
        return [&model, step] {
            step();
            ASSERT_TRUE(waitIdle(model));
        };
    };

    // A name for the trace, the action, and the properties that must notify. The lists are
    // compared in order, so each one is written alphabetically.
    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    // The steps run in sequence on one model and build on each other: "clear it again" tells
    // nothing only because the step before it already cleared the focus. Inserting or moving a
    // step can change what later ones tell.
    const Step steps[] = {
        {"show the section",
         refreshed([&] { model.setActive(true); }),
         {"active", "activeGrants", "canRevokeAll", "insights", "listLayout", "loaded", "refreshing",
          "showsEmptyState"}},
        {"a refresh a minute later that finds nothing new",
         refreshed([&] {
             // The last use goes from five to six minutes ago, but insights must not notify,
             // because no loaded data changed.
             now = now.addSecs(60);
             model.refresh(false);
         }),
         {"refreshing"}},
        {"the width it had", [&] { model.setLayoutWidth(AccessCenterViewModel::kTwoColumnMinWidth); }, {}},
        {"a narrow section", [&] { model.setLayoutWidth(400); }, {"headerStacked", "layoutWidth"}},
        {"show the inactive grants when there are none",
         [&] { model.setShowInactiveGrants(true); },
         {"showInactiveGrants"}},
        {"focus on a folder",
         [&] { model.toggleFolderFocus(QStringLiteral("Ops")); },
         {"activeGrants", "focusBanner", "insights"}},
        {"clear the focus", [&] { model.clearFocus(); }, {"activeGrants", "focusBanner", "insights"}},
        {"clear it again", [&] { model.clearFocus(); }, {}},
        {"open a grant's activity",
         [&] { model.openActivity(QStringLiteral("11111111-1111-4111-8111-111111111111")); },
         {"activitySheet", "activitySheetOpen"}},
        {"close it", [&] { model.closeActivity(); }, {"activitySheet", "activitySheetOpen"}},
        {"close it again", [&] { model.closeActivity(); }, {}},
        {"view all folders",
         [&] { model.setInsightList(QStringLiteral("folders")); },
         {"insightList", "insightListRows", "insightListTitle"}},
        {"a list that does not exist", [&] { model.setInsightList(QStringLiteral("agents")); }, {}},
        {"close the list",
         [&] { model.setInsightList(QString()); },
         {"insightList", "insightListRows", "insightListTitle"}},
        {"hide the section", [&] { model.setActive(false); }, {"active"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(testing::notifiedProperties(&model, s.step), s.told);
    }
}

// The section in a window on a real X server, driven with xdotool: Tab walks every control top to
// bottom, each named for assistive tools and marked by its focus ring; Space on a grant's Revoke
// revokes that grant; resting the pointer on a card shows its preview, leaving hides it.
TEST(AccessCenterX11, TheSectionIsWalkedByKeyboardAndPreviewsUnderThePointer)
{
    // Needs a real X server, since the keys and pointer moves come from xdotool, so the test skips
    // itself elsewhere.
    if (!testing::onX11())
        GTEST_SKIP() << "runs under xvfb-run (AccessCenterKeyboard.UnderXvfb)";
    Harness h;
    h.grants = {grant("11111111-1111-4111-8111-111111111111", "codex"),
                grant("22222222-2222-4222-8222-222222222222", "cursor",
                      AgentJITFolderScope::folder(QStringLiteral("Team/API")))};
    h.grants[1].createdAt = kNow.addSecs(-300); // shown first: newest first
    AccessCenterViewModel model(h.services());
    model.setActive(true);
    ASSERT_TRUE(waitIdle(model));

    // Declared after the model so that it is destroyed first, and the view never outlives the
    // model it is bound to.
    QQmlApplicationEngine engine;
    prepareAccessEngine(engine);
    QStringList warnings;
    QQuickWindow* window = testing::showQmlWindow(
        engine,
        "import QtQuick\nimport Kestrow.Access\n"
        "Window { id: shown; required property var model; width: 900; height: 1000; visible: true\n"
        "  AccessCenterView { anchors.fill: parent; anchors.margins: 24; model: shown.model } }",
        {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}}, &warnings);
    ASSERT_TRUE(window) << warnings.join('\n').toStdString();
    window->requestActivate();
    // The synthetic keys go to whichever window has the focus, so sending them before this one is
    // active would lose them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QString first = QStringLiteral("revoke-22222222-2222-4222-8222-222222222222");
    const QString second = QStringLiteral("revoke-11111111-1111-4111-8111-111111111111");
    ASSERT_TRUE(testing::waitForItem(window, second));

    // Searches the item and all its descendants for a focusRing that is visible. isVisible also
    // takes the parents into account, so a ring inside a hidden parent doesn't count.
    const auto ringShown = [](QQuickItem* item) {
        const std::function<bool(QQuickItem*)> search = [&](QQuickItem* at) {
            if (at->objectName() == QLatin1String("focusRing") && at->isVisible())
                return true;
            const QList<QQuickItem*> children = at->childItems();
            return std::any_of(children.begin(), children.end(), search);
        };
        return search(item);
    };
    // One whole round of Tab, until the focus comes back to where it started.
    QStringList order;
    QQuickItem* start = nullptr;
    // The first item to receive focus becomes the start, and the round ends when focus returns to
    // it, so each stop is recorded once. The cap of 60 presses ends the loop if focus never comes
    // back.
    for (int press = 0; press < 60; ++press) {
        // Remembered because the key reaches the window through the X server some time after
        // xdotool returns. Focus has to be seen moving before the next press.
        QQuickItem* before = window->activeFocusItem();
        ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->activeFocusItem() != before; }, 5'000)) << "Tab moved nothing";
        QQuickItem* focused = window->activeFocusItem();
        if (focused == start)
            break;
        if (!start)
            start = focused;
        SCOPED_TRACE(focused->objectName().toStdString());
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(focused);
        ASSERT_TRUE(element);
        EXPECT_FALSE(element->text(QAccessible::Name).isEmpty()) << "a control without a name";
        EXPECT_TRUE(ringShown(focused)) << "no visible focus";
        order.append(focused->objectName());
    }
    // Gives -1 for a control that Tab never reached. The ASSERT_GE checks come first because -1
    // would otherwise pass as "earlier" in the comparisons of order.
    const auto at = [&order](const QString& name) { return order.indexOf(name); };
    ASSERT_GE(at(QStringLiteral("revokeAll")), 0) << order.join(' ').toStdString();
    ASSERT_GE(at(first), 0) << order.join(' ').toStdString();
    ASSERT_GE(at(second), 0) << order.join(' ').toStdString();
    EXPECT_LT(at(QStringLiteral("revokeAll")), at(first));
    EXPECT_LT(at(first), at(second)) << "the cards are walked top to bottom";

    // Space on the second card's Revoke revokes that grant and no other.
    for (int press = 0; press < 60 && window->activeFocusItem()->objectName() != second; ++press) {
        QQuickItem* before = window->activeFocusItem();
        ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->activeFocusItem() != before; }, 5'000));
    }
    // The loop above also stops after 60 presses, so this makes sure that Space lands on the
    // intended button.
    ASSERT_EQ(window->activeFocusItem()->objectName(), second);
    ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.audited.size() == 1; }, 5'000));
    // Index 0 in the harness is the codex grant. It is listed first in the store but shown second,
    // being five minutes older than cursor's.
    EXPECT_EQ(h.audited[0].agentJITGrantID, h.grants[0].id);
    ASSERT_TRUE(waitIdle(model));

    // Resting on the first card shows its preview; leaving it hides it.
    QQuickItem* card = testing::findItem(window, first);
    while (card && !card->property("grant").isValid())
        card = card->parentItem();
    ASSERT_TRUE(card);
    QQuickItem* preview = testing::findItem(card, QStringLiteral("instantPreview"));
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->isVisible());
    // xdotool moves the pointer in screen coordinates, so the point in the card is mapped to
    // global ones first.
    const QPoint inside = card->mapToGlobal(QPointF(card->width() * 0.75, 10)).toPoint();
    ASSERT_TRUE(
        testing::xdotool({QStringLiteral("mousemove"), QString::number(inside.x()), QString::number(inside.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }, 5'000)) << "no preview after resting on the card";
    EXPECT_EQ(card->property("grant").toMap().value(QStringLiteral("preview")).toString().isEmpty(), false);
    // Two pixels in from the window's bottom left corner. That lies within the 24 pixel margin
    // around the view, so the pointer is over no card.
    const QPoint outside = window->mapToGlobal(QPoint(2, window->height() - 2));
    ASSERT_TRUE(
        testing::xdotool({QStringLiteral("mousemove"), QString::number(outside.x()), QString::number(outside.y())}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->isVisible(); }, 5'000));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
} // namespace kestrow
