// The audit log screen over logs written by the host's own writer and checked by its verifier:
// paging by 100 newest first, the summary and date range, the item filter, each entry's detail
// sections, an edited line shown as a broken chain, undecodable lines counted, read failures.
#include "AuthenticatorUI/audit/AuditLogViewModel.h"

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "core/JsonDates.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "testing/NotifySignals.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// This id is lower-case while numbered() records it in capitals, so a filter on it matches only if
// letter case is ignored.
const QString kItem = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QString kOther = QStringLiteral("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// For literals that are known to decode: the optional is dereferenced without a check.
QDateTime at(const char* text)
{
    return *json::decodeDate(QString::fromLatin1(text));
}

// Waits until the whole log is decoded and its chain checked.
void settle(AuditLogViewModel& model)
{
    // The wait runs the event loop, through which the worker hands its result back; a plain sleep
    // would never see checking() end. A failed ASSERT here returns from this helper only, and the
    // calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&model] { return !model.checking(); }, 10'000)) << "the whole pass did not end";
}

// A record that can be told apart by its number: even n belongs to kItem, odd n to kOther, and the
// name and the minute both carry n. Item 249, for example, is stamped 16:09.
BridgeAuditRecord numbered(int n)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = n % 2 ? kOther : kItem.toUpper();
    record.itemName = QStringLiteral("item %1").arg(n);
    record.approvedBy = QStringLiteral("session");
    // One entry a minute from noon on 5 January 2026.
    record.timestamp = at("2026-01-05T12:00:00Z").addSecs(60LL * n);
    return record;
}

// The item column in display order, which is enough to check both the sorting and the page limits.
QStringList names(const QVariantList& rows)
{
    QStringList out;
    for (const QVariant& row : rows)
        out << row.toMap().value(QStringLiteral("item")).toString();
    return out;
}

// Each section as "TITLE: Label=value | Label=value", a divider written "|".
QStringList sectionTexts(const QVariantMap& detail)
{
    // Flattens the nested maps into one string per section, so that a single comparison covers the
    // order of sections, the order of parts, the dividers and the fixed-width flag, the last
    // written as "[mono]" after the value.
    QStringList out;
    for (const QVariant& section : detail.value(QStringLiteral("sections")).toList()) {
        const QVariantMap map = section.toMap();
        QStringList parts;
        for (const QVariant& part : map.value(QStringLiteral("parts")).toList()) {
            const QVariantMap p = part.toMap();
            if (p.value(QStringLiteral("kind")) == QStringLiteral("divider"))
                parts << QStringLiteral("|");
            else
                parts << p.value(QStringLiteral("label")).toString() + u'=' +
                             p.value(QStringLiteral("value")).toString() +
                             (p.value(QStringLiteral("mono")).toBool() ? QStringLiteral("[mono]") : QString());
        }
        out << map.value(QStringLiteral("title")).toString() + QStringLiteral(": ") + parts.join(u' ');
    }
    return out;
}

// Gives each test its own home directory, keychain and host logger. Tests write through the
// logger, or alter the file behind its back, and then look at the result through a view model
// whose verifier is that same logger.
class AuditLogViewModelTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        // The expected texts, such as "Jan 5, 2026" and "1 min. ago", are written for US English;
        // another default locale would word them differently.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QDir().mkpath(paths().dataDir());
    }

    QString logPath() const { return BridgeAuditLogger::defaultFilePath(paths()); }

    // Numbering restarts at 0 on every call, so a second call appends entries that repeat the
    // earlier names and times.
    void write(int count)
    {
        for (int n = 0; n < count; ++n)
            logger.record(numbered(n));
    }

    // Returns a model whose whole pass has ended, so the tests can read final counts and the chain
    // verdict at once. The verifier captures the fixture, so the model must not outlive the test.
    std::unique_ptr<AuditLogViewModel> open(std::optional<AuditLogViewModel::Filter> filter = std::nullopt)
    {
        auto model = std::make_unique<AuditLogViewModel>(
            QStringList{logPath()}, std::move(filter),
            [this] {
                const AuditVerification found = logger.verifyChain();
                return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
            },
            [] { return at("2026-01-05T16:10:30Z"); });
        model->reload();
        settle(*model);
        return model;
    }

    // Declared before the logger that is built on it: members are initialised in this order and
    // destroyed in reverse.
    MemoryKeychain keychain;
    BridgeAuditLogger logger{BridgeAuditLogger::defaultFilePath(home.paths()), keychain};
};

TEST_F(AuditLogViewModelTest, AHostLogOf250PagesBy100NewestFirst)
{
    write(250);
    const auto model = open();
    EXPECT_EQ(model->state(), QStringLiteral("list"));
    EXPECT_EQ(model->summaryTitle(), QStringLiteral("250 Recorded Events"));
    // The newest is 12:00 plus 249 minutes: the same day.
    EXPECT_EQ(model->dateRangeText(), QStringLiteral("Jan 5, 2026"));
    EXPECT_EQ(model->chainText(), QStringLiteral("Hash chain intact: 250 entries checked"));
    EXPECT_TRUE(model->chainIntact());
    EXPECT_EQ(model->chainSymbol(), QStringLiteral("checkmark.shield.fill"));
    EXPECT_EQ(model->undecodedText(), QString());

    QVariantList rows = model->rows();
    ASSERT_EQ(rows.size(), 100);
    EXPECT_EQ(names(rows).first(), QStringLiteral("item 249"));
    EXPECT_EQ(names(rows).last(), QStringLiteral("item 150"));
    // 250 entries less the page of 100 leaves 150 still to be offered.
    EXPECT_EQ(model->remainingCount(), 150);
    const QVariantMap newest = rows.first().toMap();
    EXPECT_EQ(newest.value(QStringLiteral("title")).toString(), QStringLiteral("Read Password"));
    EXPECT_EQ(newest.value(QStringLiteral("relativeTime")).toString(), QStringLiteral("1 min. ago"));
    EXPECT_EQ(newest.value(QStringLiteral("approvalText")).toString(), QStringLiteral("Session"));
    // The index counts from the oldest entry, starting at 0, although the rows run newest first;
    // it is the number openEntry() takes.
    EXPECT_EQ(newest.value(QStringLiteral("index")).toInt(), 249);

    model->loadOlderEntries();
    EXPECT_EQ(model->rows().size(), 200);
    EXPECT_EQ(model->remainingCount(), 50);
    // The second step finds only 50 entries left and shows those, not a full 100.
    model->loadOlderEntries();
    rows = model->rows();
    EXPECT_EQ(rows.size(), 250);
    EXPECT_EQ(names(rows).last(), QStringLiteral("item 0"));
    EXPECT_EQ(model->remainingCount(), 0);

    // A refresh starts again at the first page, with what the host appended since.
    logger.record(numbered(250));
    model->reload();
    // Read without settling, since the first page and the line count are there as soon as reload()
    // returns. The two extra pages opened above are folded away again: 251 less 100 leaves 151.
    EXPECT_EQ(model->rows().size(), 100);
    EXPECT_EQ(model->remainingCount(), 151);
    EXPECT_EQ(model->summaryTitle(), QStringLiteral("251 Recorded Events"));
}

TEST_F(AuditLogViewModelTest, TheNewestPageShowsAtOnceAndTheSummaryClaimsNothingUntilTheChainIsChecked)
{
    write(250);
    // A line that does not decode among the old ones: counted as a line at first, then not.
    QByteArray bytes = *files::readFileIfExists(logPath());
    bytes.insert(bytes.indexOf('\n') + 1, "{\"version\":1,\"record\":7}\n");
    files::writeFileAtomically(logPath(), bytes);
    // The promise holds the verifier back, which keeps the model in its checking state until the
    // test lets go. A shared_future is used because the lambda is stored in a copyable function
    // object, and a plain future cannot be copied.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    AuditLogViewModel model(
        {logPath()}, std::nullopt,
        [this, released] {
            released.wait();
            const AuditVerification found = logger.verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        },
        [] { return at("2026-01-05T16:10:30Z"); });
    // With clearing offered and willing, the canClear() that is false further down can only come
    // from the unfinished pass.
    model.setClearing({[](const QString&, std::function<void(bool)> done) { done(true); }, [] {}});
    model.reload();

    EXPECT_TRUE(model.checking());
    EXPECT_EQ(model.state(), QStringLiteral("list"));
    const QVariantList page = model.rows();
    ASSERT_EQ(page.size(), 100);
    EXPECT_EQ(names(page).first(), QStringLiteral("item 249"));
    EXPECT_EQ(names(page).last(), QStringLiteral("item 150"));
    // Before the whole log is decoded the index counts lines, so the newest of 251 is 250. The
    // line that does not decode still has a number of its own.
    EXPECT_EQ(page.first().toMap().value(QStringLiteral("index")).toInt(), 250);
    EXPECT_EQ(model.summaryTitle(), QStringLiteral("251 Recorded Events"));
    EXPECT_EQ(model.dateRangeText(), QStringLiteral("Jan 5, 2026"));
    EXPECT_FALSE(model.chainIntact());
    EXPECT_EQ(model.chainText(), QStringLiteral("Checking hash chain\u2026"));
    EXPECT_EQ(model.chainSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(model.chainColor(), QStringLiteral("warning"));
    EXPECT_FALSE(model.canClear()); // the confirmation's count is not known yet
    // Older rows asked for meanwhile come with the whole pass.
    model.loadOlderEntries();
    // The request for older rows is remembered rather than dropped: the page stays at 100 now, and
    // 200 rows appear after the pass.
    EXPECT_EQ(model.rows().size(), 100);
    model.openEntry(250);
    EXPECT_EQ(model.detail().value(QStringLiteral("title")).toString(), QStringLiteral("Read Password"));
    // Closed before the pass ends, because the numbers change with it: the 250 decoded entries run
    // from 0 to 249, and 250 then names none of them.
    model.closeEntry();

    release.set_value();
    settle(model);
    EXPECT_EQ(model.summaryTitle(), QStringLiteral("250 Recorded Events"));
    EXPECT_EQ(model.undecodedText(), QStringLiteral("1 line of the log could not be read"));
    // The inserted text is the line at fault, and the screen counts lines from 1.
    EXPECT_EQ(model.chainText(), QStringLiteral("Hash chain broken at line 2"));
    EXPECT_EQ(model.chainColor(), QStringLiteral("danger"));
    const QVariantList rows = model.rows();
    ASSERT_EQ(rows.size(), 200);
    EXPECT_EQ(names(rows).first(), QStringLiteral("item 249"));
    // The same newest entry as before, now numbered among decoded entries only, so 249 instead of
    // 250.
    EXPECT_EQ(rows.first().toMap().value(QStringLiteral("index")).toInt(), 249);
    // The 200 newest run from item 249 down to item 50.
    EXPECT_EQ(names(rows).last(), QStringLiteral("item 50"));
    EXPECT_TRUE(model.canClear());
}

TEST_F(AuditLogViewModelTest, PageEdgesAndDateRanges)
{
    // The cases share one log and must stay in rising order, since each adds only what is lacking
    // to reach its count.
    const struct {
        int count;
        int rows;
        int remaining;
        const char* range;
    } cases[] = {
        {1, 1, 0, "Jan 5, 2026"},
        {100, 100, 0, "Jan 5, 2026"},
        {101, 100, 1, "Jan 5, 2026"},
    };
    // Kept outside the loop so that numbering continues: the third case appends item 100 alone.
    // write() would start again at item 0.
    int written = 0;
    for (const auto& c : cases) {
        for (; written < c.count; ++written)
            logger.record(numbered(written));
        const auto model = open();
        EXPECT_EQ(model->rows().size(), c.rows) << c.count;
        EXPECT_EQ(model->remainingCount(), c.remaining) << c.count;
        EXPECT_EQ(model->dateRangeText(), QString::fromUtf8(c.range)) << c.count;
    }
    // The same item one day later. Two different days give a range with both dates, where one day
    // gives a single date.
    BridgeAuditRecord nextDay = numbered(0);
    nextDay.timestamp = at("2026-01-06T12:00:00Z");
    logger.record(nextDay);
    EXPECT_EQ(open()->dateRangeText(), QStringLiteral("Jan 5, 2026 \u2013 Jan 6, 2026"));
}

TEST_F(AuditLogViewModelTest, AnItemsViewKeepsItsEntriesWhateverTheLetterCase)
{
    write(6);
    const auto model = open(AuditLogViewModel::Filter{kItem, QStringLiteral("GitHub")});
    EXPECT_EQ(model->summaryTitle(), QStringLiteral("3 Events for This Item"));
    // Items 0, 2 and 4 belong to kItem. They are recorded in capitals and asked for in lower case,
    // and still come newest first.
    EXPECT_EQ(names(model->rows()),
              (QStringList{QStringLiteral("item 4"), QStringLiteral("item 2"), QStringLiteral("item 0")}));
    EXPECT_EQ(model->filterCaption(), QStringLiteral("Filtered to GitHub"));

    // Nothing in the log has this id, so the state is "empty" although the file holds six entries.
    // With no name given, the caption uses the first eight characters of the id in capitals.
    const auto unnamed =
        open(AuditLogViewModel::Filter{QStringLiteral("deadbeef-0000-4000-8000-000000000000"), QString()});
    EXPECT_EQ(unnamed->state(), QStringLiteral("empty"));
    EXPECT_EQ(unnamed->filterCaption(), QStringLiteral("Filtered to DEADBEEF"));
    EXPECT_EQ(unnamed->emptyStateMessage(), QStringLiteral("No CLI or bridge events are recorded for\nDEADBEEF."));
}

TEST_F(AuditLogViewModelTest, NoLogShowsTheEmptyStateNotAnError)
{
    // Nothing has been recorded, so there is no file to read; that counts as an empty log, not as
    // a failure.
    const auto model = open();
    EXPECT_EQ(model->state(), QStringLiteral("empty"));
    EXPECT_EQ(model->emptyStateMessage(),
              QStringLiteral("CLI access events will appear here once\nyou use the command line interface."));
    EXPECT_EQ(model->visibleCount(), 0);
}

TEST_F(AuditLogViewModelTest, AnEditedLineShowsTheChainBrokenAndNoSuccessMark)
{
    write(5);
    QByteArray bytes = *files::readFileIfExists(logPath());
    // Change the third line's item name: the line still decodes, its hash no longer matches.
    const qsizetype third = bytes.indexOf("item 2");
    ASSERT_GT(third, 0);
    // Both names are six characters long, so the rest of the file stays where it was and the line
    // is still valid JSON.
    bytes.replace(third, 6, "item X");
    files::writeFileAtomically(logPath(), bytes);

    const auto model = open();
    // A broken chain hides nothing: the edited entry is listed with the others, and only the
    // verdict changes.
    EXPECT_EQ(model->rows().size(), 5);
    EXPECT_FALSE(model->chainIntact());
    EXPECT_EQ(model->chainText(), QStringLiteral("Hash chain broken at line 3"));
    EXPECT_EQ(model->chainSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(model->chainColor(), QStringLiteral("danger"));
}

TEST_F(AuditLogViewModelTest, LinesThatDoNotDecodeAreCountedAndTheVerifiersFailureIsNoSuccess)
{
    write(2);
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Appends a cut-off object, an empty line and a line of three spaces. The object and the
    // spaces make the two unreadable lines expected below; the empty line is not counted.
    file.write("{\"version\":10,\"record\":{\"command\"\n\n   \n");
    file.close();
    // The return type has to be written out, because a body that only throws would be deduced as
    // returning void.
    AuditLogViewModel model({logPath()}, std::nullopt, []() -> AuditChainCheck {
        throw FileError(FileErrorCode::readFailed, QStringLiteral("/x"));
    });
    model.reload();
    settle(model);
    EXPECT_EQ(model.rows().size(), 2);
    EXPECT_EQ(model.undecodedText(), QStringLiteral("2 lines of the log could not be read"));
    EXPECT_FALSE(model.chainIntact());
    // Only the beginning is compared, as the rest is the text of the error. The colour is the
    // warning one: a check that failed to run is told apart from a chain found broken, which shows
    // as danger.
    EXPECT_TRUE(model.chainText().startsWith(QStringLiteral("Hash chain not checked: ")))
        << model.chainText().toStdString();
    EXPECT_EQ(model.chainColor(), QStringLiteral("warning"));
}

TEST_F(AuditLogViewModelTest, AnUnreadableLogShowsItsErrorAndKeepsEarlierEntriesForLater)
{
    write(3);
    const auto model = open();
    ASSERT_EQ(model->state(), QStringLiteral("list"));
    // A directory where the log was: it exists and cannot be read as a file.
    QFile::remove(logPath());
    QDir().mkpath(logPath());
    model->reload();
    settle(*model);
    EXPECT_EQ(model->state(), QStringLiteral("error"));
    EXPECT_FALSE(model->loadError().isEmpty());
    // The entries of the last good read stay in the model while the state shows the error.
    EXPECT_EQ(model->entries().size(), 3);
    QDir().rmdir(logPath());
    model->reload();
    settle(*model);
    // With the directory gone there is no log at all, so this read succeeds with nothing: the
    // three old entries and the error text both go.
    EXPECT_EQ(model->state(), QStringLiteral("empty"));
    EXPECT_EQ(model->loadError(), QString());
}

TEST_F(AuditLogViewModelTest, TheDetailShowsEverySectionInOrder)
{
    BridgeAuditRecord caller = numbered(0);
    // Without a name the detail leaves out its Item part, and the row falls back on a shortened
    // id.
    caller.itemName = QString();
    caller.caller = CallerIdentity{4242,
                                   QStringLiteral("kestrow"),
                                   QStringLiteral(""),
                                   {},
                                   {},
                                   ParentProcessInfo{77, QStringLiteral("zsh"), std::nullopt},
                                   {}};
    logger.record(caller);
    // An odd number, so this entry belongs to kOther, and its name is "item 1".
    BridgeAuditRecord agent = numbered(1);
    agent.command = BridgeRequestType::sshAgentSign;
    agent.approvedBy = QStringLiteral("biometric");
    agent.sshAgent = SSHAgentAuditInfo{SSHAgentProcessRef{10, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")},
                                       SSHAgentProcessRef{11, QStringLiteral("git"), std::nullopt},
                                       {SSHAgentProcessRef{1, QStringLiteral("A"), {}},
                                        SSHAgentProcessRef{2, QStringLiteral("B"), {}},
                                        SSHAgentProcessRef{3, QStringLiteral("C"), {}}},
                                       QStringLiteral("github.com")};
    logger.record(agent);
    const auto model = open();
    // A reference into the model, oldest entry first: the caller's record is at 0 and the agent's
    // at 1.
    const QList<AuditEntryInfo>& entries = model->entries();
    ASSERT_EQ(entries.size(), 2);

    QSignalSpy detail(model.get(), &AuditLogViewModel::detailChanged);
    model->openEntry(0);
    EXPECT_TRUE(model->detailOpen());
    // Needed for both details: it is the first entry's own hash and the previous hash of the
    // second. The first entry has nothing before it, so its CHAIN section has no Previous Hash.
    const QString hash0 = entries[0].entryHash;
    EXPECT_EQ(sectionTexts(model->detail()),
              (QStringList{
                  QStringLiteral("EVENT: Command=Read Password | Item ID=6F9619FF-8B86-D011-B42D-00C04FC964FF[mono] | "
                                 "Approved By=Session"),
                  QStringLiteral("CALLER: Process=kestrow | PID=4242 | App ID=[mono]"),
                  QStringLiteral("INVOKED BY: Process=zsh | PID=77"),
                  QStringLiteral("CHAIN: Entry Hash=") + hash0 + QStringLiteral("[mono] | Version=10"),
              }));
    EXPECT_EQ(model->detail().value(QStringLiteral("title")).toString(), QStringLiteral("Read Password"));
    // The row names the parent process and, with no item name, the id's first 8 characters.
    const QVariantMap callerRow = model->rows().last().toMap();
    EXPECT_EQ(callerRow.value(QStringLiteral("source")).toString(), QStringLiteral("zsh"));
    EXPECT_EQ(callerRow.value(QStringLiteral("item")).toString(), QStringLiteral("6F9619FF\u2026"));
    EXPECT_TRUE(callerRow.value(QStringLiteral("itemMono")).toBool());

    model->openEntry(1);
    EXPECT_EQ(sectionTexts(model->detail()),
              (QStringList{
                  QStringLiteral("EVENT: Command=SSH Agent Sign | Item=item 1 | Item "
                                 "ID=0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9[mono] | Approved By=Login password"),
                  QStringLiteral("SSH AGENT: Target Host=github.com | Requested By=ssh (PID 10, /usr/bin/ssh) | "
                                 "Instigator=git (PID 11) | Parent Chain=C -> B -> A"),
                  QStringLiteral("CHAIN: Entry Hash=") + entries[1].entryHash +
                      QStringLiteral("[mono] | Previous Hash=") + hash0 + QStringLiteral("[mono] | Version=10"),
              }));
    // The row names the instigator, git, and not ssh, the process that made the request.
    EXPECT_EQ(model->rows().first().toMap().value(QStringLiteral("source")).toString(), QStringLiteral("git"));
    model->closeEntry();
    EXPECT_FALSE(model->detailOpen());
    // One signal for each of the two openings and one for the closing; going straight from one
    // entry to the other adds none in between.
    EXPECT_EQ(detail.count(), 3);
}

TEST_F(AuditLogViewModelTest, ClearingAsksTheOwnerAndLeavesTheClearingForTheVerifier)
{
    write(4);
    bool allow = false;
    QStringList asked;
    // Captured by reference in the callbacks below, as allow is, so the test can swap the answer
    // and the removal between steps without calling setClearing() again.
    std::function<void()> clear = [this] { logger.clear(); };
    const auto model = open();
    EXPECT_FALSE(model->canClear()); // no clearing offered
    model->setClearing({[&](const QString& reason, std::function<void(bool)> done) {
                            asked << reason;
                            // The answer comes back within the call, so the effects of clearLog()
                            // can be checked on the next line.
                            done(allow);
                        },
                        [&] { clear(); }});
    ASSERT_TRUE(model->canClear());
    EXPECT_EQ(model->clearConfirmationMessage(),
              QStringLiteral("This will permanently delete all 4 audit log entries. This action cannot be undone."));

    // The owner declines: nothing changes.
    model->clearLog();
    EXPECT_EQ(asked, QStringList{QStringLiteral("clear the audit log")});
    // The owner was asked once, and the refusal left both the view and the file alone.
    EXPECT_EQ(model->entries().size(), 4);
    EXPECT_TRUE(QFile::exists(logPath()));

    // The removal fails: shown, and the view keeps its entries.
    allow = true;
    clear = [] { throw FileError(FileErrorCode::writeFailed, QStringLiteral("/log")); };
    model->clearLog();
    // The error is shown beside the entries: the state stays "list", unlike a failed read, which
    // turns it to "error".
    EXPECT_FALSE(model->clearError().isEmpty());
    EXPECT_EQ(model->entries().size(), 4);
    EXPECT_EQ(model->state(), QStringLiteral("list"));

    // Cleared: empty, and the verifier reports the missing entries rather than a clean new log.
    clear = [this] { logger.clear(); };
    model->clearLog();
    EXPECT_EQ(model->clearError(), QString());
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(model->state(), QStringLiteral("empty"));
    EXPECT_EQ(model->visibleCount(), 0);
    // Checked without settling, as the verdict is already in place when clearLog() returns.
    EXPECT_FALSE(model->chainIntact());
    EXPECT_EQ(model->chainText(),
              QStringLiteral("Hash chain broken: entries recorded as written are missing from the log"));
    model->reload();
    settle(*model);
    // A fresh run of the verifier comes to the same verdict, so it is not just a text left over
    // from the clearing.
    EXPECT_FALSE(model->chainIntact());

    const auto filtered = open(AuditLogViewModel::Filter{kItem, QStringLiteral("GitHub")});
    // Item 0 of these two belongs to kItem, so the filtered view has an entry, a finished pass and
    // an offered clearing. It still refuses, since clearing would remove the entries of other
    // items too.
    write(2);
    filtered->setClearing({[](const QString&, std::function<void(bool)> done) { done(true); }, [] {}});
    filtered->reload();
    settle(*filtered);
    EXPECT_FALSE(filtered->canClear());
}

// Each step of the viewer tells the properties it moved and no other; a property that moves and
// comes back within one step (a reload's loading state) still tells its two changes.
TEST_F(AuditLogViewModelTest, EachStepTellsOnlyThePropertiesItMoved)
{
    write(4);
    const auto model = open();
    bool allow = false;
    // Reads allow at the time of the call, so the same object first declines and later agrees.
    const AuditLogViewModel::Clearing clearing{[&](const QString&, std::function<void(bool)> done) { done(allow); },
                                               [this] { logger.clear(); }};
    struct Step {
        const char* what;
        std::function<void()> step;
        // The names are listed alphabetically and compared as a whole, so a missing or an
        // additional property fails the step.
        QStringList told;
    };
    // The steps build on one another and cannot be reordered. Opening entry 3 moves detail and
    // detailOpen; opening entry 2 after it moves detail alone, because the pane is already open;
    // index 99 lies beyond the four entries and moves nothing.
    const Step steps[] = {
        {"offer clearing", [&] { model->setClearing(clearing); }, {"canClear"}},
        {"open the newest entry", [&] { model->openEntry(3); }, {"detail", "detailOpen"}},
        {"open another", [&] { model->openEntry(2); }, {"detail"}},
        {"an entry that is not there", [&] { model->openEntry(99); }, {}},
        {"close it", [&] { model->closeEntry(); }, {"detail", "detailOpen"}},
        {"close it again", [&] { model->closeEntry(); }, {}},
        {"older entries when all show", [&] { model->loadOlderEntries(); }, {}},
        {"reload a log that did not change",
         [&] {
             // The log is the same, so rows, counts and dates stay silent. What is told belongs to
             // the check, which withdraws the verdict and then gives it again.
             model->reload();
             settle(*model);
         },
         {"canClear", "chainColor", "chainIntact", "chainSymbol", "chainText", "checking", "loading", "state"}},
        {"the owner declines to clear", [&] { model->clearLog(); }, {"canClear", "clearing"}},
        {"cleared",
         [&] {
             // Neither loading nor checking is among the names told, so the view empties without a
             // new pass over the file.
             allow = true;
             model->clearLog();
         },
         {"canClear", "chainColor", "chainIntact", "chainSymbol", "chainText", "clearConfirmationMessage", "clearing",
          "dateRangeText", "rows", "state", "summaryTitle", "visibleCount"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(notifiedProperties(model.get(), s.step), s.told);
    }
}

TEST(AuditLogReaderEntries, StrictLinesDecodeOrAreSkippedWhole)
{
    // Ends inside the record object, so that each tail can add fields to the record and then close
    // both braces itself.
    const QByteArray head =
        "{\"version\":7,\"entryHash\":\"ab\",\"record\":{\"command\":\"x\",\"itemId\":\"i\",\"approvedBy\":\"s\","
        "\"timestamp\":\"2026-01-05T14:03:07Z\"";
    // Unknown keys and a null name are accepted. A process id must be a whole number that fits:
    // 1.5 is refused, and so is 3000000000, which is above the 32-bit signed limit of 2147483647.
    // An sshAgent without ancestry is refused, with an empty one accepted. One bad field rejects
    // the entire line.
    const struct {
        QByteArray tail;
        bool decodes;
    } cases[] = {
        {"}}", true},
        {",\"unknown\":[1,2]},\"extra\":true}", true},
        {",\"itemName\":null}}", true},
        {",\"caller\":{\"pid\":1.5,\"processName\":\"p\"}}}", false},
        {",\"caller\":{\"pid\":3000000000,\"processName\":\"p\"}}}", false},
        {",\"sshAgent\":{\"targetHost\":\"h\"}}}", false},
        {",\"sshAgent\":{\"ancestry\":[]}}}", true},
        {",\"agentJITGrantID\":\"not-a-uuid\"}}", false},
        {",\"agentJITGrantID\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"}}", true},
        {",\"timestamp\":\"yesterday\"}}", false},
    };
    for (const auto& c : cases) {
        QByteArray line = head + c.tail;
        // Without this the key would stand twice in the record. The good time is cut out together
        // with its comma, which leaves "yesterday" as the only timestamp.
        if (c.tail.contains("\"timestamp\""))
            line.replace("\"timestamp\":\"2026-01-05T14:03:07Z\",", "");
        EXPECT_EQ(AuditLogReader::parseEntry(line).has_value(), c.decodes) << line.constData();
    }
    EXPECT_FALSE(AuditLogReader::parseEntry("   ").has_value());
    const std::optional<AuditEntryInfo> entry = AuditLogReader::parseEntry(head + "}}");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->version, 7);
    // The key is missing from the line, and that is no error: a first entry has no predecessor.
    EXPECT_FALSE(entry->previousHash);
}

TEST(AuditLogReaderEntries, TwoCandidatesMergeWithoutTheSecondFilesCopies)
{
    TempHome home;
    const QString first = home.path() + QStringLiteral("/a.log");
    const QString second = home.path() + QStringLiteral("/b.log");
    // Only the hash and the time vary, as merging depends on those two.
    const auto entry = [](const char* hash, const char* stamp) {
        return QByteArray("{\"version\":10,\"entryHash\":\"") + hash +
               "\",\"record\":{\"command\":\"list\",\"itemId\":\"all\",\"approvedBy\":\"session\",\"timestamp\":\"" +
               stamp + "\"}}\n";
    };
    files::writeFileAtomically(first, entry("h1", "2026-01-05T10:00:00Z") + entry("h2", "2026-01-05T09:00:00Z"));
    // h2 repeats a hash of the first file at another hour, so the result shows which copy was
    // kept. h3 stands twice within this one file, and both are expected to stay.
    files::writeFileAtomically(second, entry("h2", "2026-01-05T08:00:00Z") + entry("h3", "2026-01-05T09:00:00Z") +
                                           entry("h3", "2026-01-05T07:00:00Z"));
    const AuditLogRead read = AuditLogReader::loadEntries(
        AuditLogReader::uniquePaths({first, home.path() + QStringLiteral("/./a.log"), second}));
    QStringList order;
    for (const AuditEntryInfo& e : read.entries)
        order << e.entryHash + u'@' + QString::number(e.record.timestamp.time().hour());
    // Oldest first; h2 kept from the first file; equal times keep file order.
    EXPECT_EQ(order, (QStringList{QStringLiteral("h3@7"), QStringLiteral("h2@9"), QStringLiteral("h3@9"),
                                  QStringLiteral("h1@10")}));
}

} // namespace
