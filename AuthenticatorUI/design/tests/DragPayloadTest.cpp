// Drag payloads (what a row offers, which drops are refused) and the edge auto-scroll policy.
#include "AuthenticatorUI/design/DragPayload.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow::design;

namespace {

// Checks drag and drop by feeding both halves of the payload code the same id: what a row offers
// as MIME data, and which data a drop target turns back into a QUuid. Ids compare as values, so
// the lower-case literal here equals the upper-case spelling inside the payloads. The second half
// covers auto-scrolling: the policy maps a pointer position and a container height to an optional
// direction, and the scroller turns that direction into timer ticks that move a list's contentY.
const QUuid kId = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

TEST(DragPayload, ARowOffersThePrivateTypeAndPlainTextWithTheSameText)
{
    const auto account = makeDragMimeData(DragItemKind::account, kId);
    // The payload spells the uuid in upper case without braces, while QUuid::toString() gives
    // lower case with braces, so the default spelling would fail here.
    const QByteArray expected = "kestrow-account-item:0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(account->data(QStringLiteral("application/x-kestrow-account-item")), expected);
    EXPECT_EQ(account->text().toUtf8(), expected);
    const auto vault = makeDragMimeData(DragItemKind::vault, kId);
    EXPECT_EQ(vault->data(QStringLiteral("application/x-kestrow-vault-item")),
              QByteArray("kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // A vault row must not offer the account type as well, or a target could not tell the kinds
    // apart by format.
    EXPECT_FALSE(vault->hasFormat(QStringLiteral("application/x-kestrow-account-item")));
}

// An accepted row must carry kId in its bytes, because the loop compares the returned id with it.
struct DropRow {
    const char* name;
    DragItemKind kind;
    QString mimeType; // empty: plain text only
    QByteArray bytes;
    bool fromThisProcess;
    bool accepted;
};

TEST(DragPayload, DropsAreAcceptedOnlyFromThisProcessWithTheKindsPrefixAndAUuid)
{
    const QString vaultType = QStringLiteral("application/x-kestrow-vault-item");
    const QString accountType = QStringLiteral("application/x-kestrow-account-item");
    // Refused rows mostly differ from the first row in one detail, so a failure points at one
    // rule. Braces are refused although QUuid::fromString would parse them, so parsing alone is
    // not enough of a check.
    const DropRow rows[] = {
        {"a vault item of this process", DragItemKind::vault, vaultType,
         "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E", true, true},
        {"a lower-case uuid", DragItemKind::vault, vaultType, "kestrow-vault-item:0f8fad5b-d9cb-469f-a165-70867728950e",
         true, true},
        {"the same payload from another process", DragItemKind::vault, vaultType,
         "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E", false, false},
        {"foreign plain text only", DragItemKind::vault, QString(), "hello", true, false},
        {"the payload text as plain text only", DragItemKind::vault, QString(),
         "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E", true, false},
        {"an account dropped on the vault", DragItemKind::vault, accountType,
         "kestrow-account-item:0F8FAD5B-D9CB-469F-A165-70867728950E", true, false},
        {"a wrong prefix in the right type", DragItemKind::vault, vaultType,
         "kestrow-account-item:0F8FAD5B-D9CB-469F-A165-70867728950E", true, false},
        {"a prefix in other letter case", DragItemKind::vault, vaultType,
         "Kestrow-Vault-Item:0F8FAD5B-D9CB-469F-A165-70867728950E", true, false},
        {"a trailing space", DragItemKind::vault, vaultType, "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E ",
         true, false},
        {"a trailing newline", DragItemKind::vault, vaultType,
         "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E\n", true, false},
        {"a uuid in braces", DragItemKind::vault, vaultType,
         "kestrow-vault-item:{0F8FAD5B-D9CB-469F-A165-70867728950E}", true, false},
        {"a short uuid", DragItemKind::vault, vaultType, "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950", true,
         false},
        {"a non-hex digit", DragItemKind::vault, vaultType, "kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950G",
         true, false},
        {"the prefix alone", DragItemKind::vault, vaultType, "kestrow-vault-item:", true, false},
        {"invalid UTF-8", DragItemKind::vault, vaultType, "kestrow-vault-item:\xff\xfe", true, false},
        {"an account of this process", DragItemKind::account, accountType,
         "kestrow-account-item:0F8FAD5B-D9CB-469F-A165-70867728950E", true, true},
    };
    for (const DropRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh object for each row keeps formats set by an earlier row from leaking into the
        // next.
        QMimeData data;
        // setText fills text/plain and leaves the private type absent, which is why even the exact
        // payload text is refused on this path.
        if (row.mimeType.isEmpty())
            data.setText(QString::fromUtf8(row.bytes));
        else
            data.setData(row.mimeType, row.bytes);
        const std::optional<QUuid> id = acceptedDropId(row.kind, data, row.fromThisProcess);
        EXPECT_EQ(id.has_value(), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(*id, kId);
        }
    }
}

TEST(DragPayload, QmlRefusesADropWithoutASource)
{
    // The source object takes the place of the fromThisProcess flag: the same kind and text give
    // an id with a source and an empty string with nullptr.
    QObject source;
    const QString text = QStringLiteral("kestrow-vault-item:0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The upper-case uuid in the text comes back in lower case without braces.
    EXPECT_EQ(DragPayloads::acceptedId(QStringLiteral("vault"), text, &source), kId.toString(QUuid::WithoutBraces));
    EXPECT_EQ(DragPayloads::acceptedId(QStringLiteral("vault"), text, nullptr), QString());
    EXPECT_EQ(DragPayloads::acceptedId(QStringLiteral("account"), text, &source), QString());
    EXPECT_EQ(DragPayloads::acceptedId(QStringLiteral("other"), text, &source), QString());
    // The id goes in as toString() writes it, with braces and in lower case, yet the offered text
    // must be the bare upper-case form.
    const QVariantMap offered = DragPayloads::mimeData(QStringLiteral("vault"), kId.toString());
    EXPECT_EQ(offered.value(QStringLiteral("application/x-kestrow-vault-item")), text);
    EXPECT_EQ(offered.value(QStringLiteral("text/plain")), text);
}

TEST(DragEdgeAutoScrollPolicy, DirectionTable)
{
    using enum DragEdgeAutoScrollDirection;
    // At 600 high, up reaches to y 72 and down starts at 600 - 72 = 528. At 142 high the zones
    // overlap from 70 to 72, where up wins, and 73 is the first y that gives down. Below a height
    // of 140 there is no direction, even at the very edge.
    struct Row {
        double y, height;
        std::optional<DragEdgeAutoScrollDirection> expected;
    } const rows[] = {
        {0, 139, std::nullopt},
        {139, 139, std::nullopt},
        {0, 140, up},
        {72, 600, up},
        {73, 600, std::nullopt},
        {300, 600, std::nullopt},
        {527, 600, std::nullopt},
        {528, 600, down},
        {600, 600, down},
        {70, 142, up},
        {71, 142, up},
        {72, 142, up},
        {73, 142, down},
        {-5, 600, up},
    };
    const DragEdgeAutoScrollPolicy policy;
    // The boundary rows above are worked out from these two defaults, so changing either one means
    // recalculating the rows.
    EXPECT_EQ(policy.edgeThreshold, 72);
    EXPECT_EQ(policy.minimumContainerHeight, 140);
    for (const Row& row : rows)
        EXPECT_EQ(policy.direction(row.y, row.height), row.expected) << "y " << row.y << " in " << row.height;
}

// A stand-in for a Flickable: the three properties the scroller reads and writes.
class FakeFlickable final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double contentY MEMBER contentY)
    Q_PROPERTY(double contentHeight MEMBER contentHeight)
    Q_PROPERTY(double height MEMBER height)

public:
    // The tests use these members directly, while the properties expose the same storage by name.
    // With the defaults, contentY can run from 0 to 1000 - 400 = 600.
    double contentY = 0;
    double contentHeight = 1000;
    double height = 400;
};

TEST(DragEdgeAutoScroller, OneTimerPerDirectionRunEighteenPointsATickClampedAtBothEnds)
{
    // 18 points every 20 ms comes to 900 points a second.
    EXPECT_EQ(DragEdgeAutoScroller::kTickIntervalMs, 20);
    EXPECT_EQ(DragEdgeAutoScroller::kPointsPerTick, 18);
    FakeFlickable list;
    list.contentY = 10;
    DragEdgeAutoScroller scroller;
    scroller.setFlickable(&list);
    scroller.setDirection(DragEdgeAutoScrollDirection::up);
    EXPECT_TRUE(scroller.timerRunning());
    // Ticks are called by hand and no event loop runs in this test, so the running timer cannot
    // add steps and the positions are exact.
    scroller.tick();
    EXPECT_EQ(list.contentY, 0) << "10 - 18 stops at the top";
    scroller.tick();
    EXPECT_EQ(list.contentY, 0);

    scroller.setDirection(DragEdgeAutoScrollDirection::down);
    EXPECT_TRUE(scroller.timerRunning()) << "switching keeps the timer";
    scroller.tick();
    EXPECT_EQ(list.contentY, 18);
    // 590 + 18 would be 608, past the limit of 600, so this tick has to be cut short.
    list.contentY = 590;
    scroller.tick();
    EXPECT_EQ(list.contentY, 600) << "stops at the content height minus the visible height";
    scroller.tick();
    EXPECT_EQ(list.contentY, 600);

    scroller.stop();
    EXPECT_FALSE(scroller.timerRunning());
    EXPECT_FALSE(scroller.direction());
    scroller.stop(); // idle: nothing happens
    EXPECT_FALSE(scroller.scrolling());

    // y 10 lies in the upper zone and restarts scrolling after the stop; y 300 lies in neither
    // zone, so the same call also ends it.
    scroller.updateForLocation(10, 600);
    EXPECT_EQ(scroller.direction(), DragEdgeAutoScrollDirection::up);
    scroller.updateForLocation(300, 600);
    EXPECT_FALSE(scroller.timerRunning());
}

TEST(DragEdgeAutoScroller, TheTimerScrollsByItselfAndAGoneListIsLeftAlone)
{
    // Held by pointer so that the list can be destroyed while the scroller still refers to it.
    auto list = std::make_unique<FakeFlickable>();
    DragEdgeAutoScroller scroller;
    scroller.setFlickable(list.get());
    scroller.setDirection(DragEdgeAutoScrollDirection::down);
    // 36 takes two ticks of 18 from 0, so a timer that fired once would not pass. qWaitFor runs
    // the event loop, and 2000 ms is just the upper bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->contentY >= 36; }, 2000));
    list.reset();
    scroller.tick(); // no list: nothing to do, no crash
    EXPECT_EQ(scroller.flickable(), nullptr);
}

} // namespace

#include "DragPayloadTest.moc"
