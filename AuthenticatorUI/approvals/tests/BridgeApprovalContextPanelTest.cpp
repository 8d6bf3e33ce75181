/*
 * Checks the bridge approval panel first without a window and then as loaded QML. The first tests
 * call the view model's sentence splitting, accent and accessible text functions and the window's
 * position calculation with fixed values. The view tests build real panel windows, find items by
 * object name and compare what they show with the same view model functions or with the row's
 * texts. Object names in the QML are therefore part of what these tests rely on.
 */
#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelWindow.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "AuthenticatorUI/design/SymbolIcons.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

using kestrow::BridgeApprovalContextPanelViewModel;
using kestrow::BridgeApprovalContextPanelWindow;
using kestrow::testing::findItem;
using Accent = BridgeApprovalContextPanelViewModel::Accent;

namespace {

// Joins a list into one string so that a failed comparison prints both lists readably, with '|'
// marking where one sentence ends and the next begins.
std::string joined(const QStringList& list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

// A sentence ends at '.', '?' or '!' and keeps that mark, while spaces and newlines around it are
// dropped. Text after the last mark still counts: "Allow agent? Scope: Work/API! Done" gives three
// entries, the last being "Done". A prompt of only spaces comes back unchanged instead of trimmed
// to nothing.
TEST(BridgeApprovalContextPanelViewModelTest, SplitsThePromptIntoTrimmedSentences)
{
    struct Row {
        const char* name;
        QString prompt;
        QStringList expected;
    } rows[] = {
        {"two sentences",
         QStringLiteral("Read password 'GitHub'. Field: password."),
         {QStringLiteral("Read password 'GitHub'."), QStringLiteral("Field: password.")}},
        {"surrounding space and newlines",
         QStringLiteral("  Approve exec for 2 items.\n\nExpires in 15 minutes.  "),
         {QStringLiteral("Approve exec for 2 items."), QStringLiteral("Expires in 15 minutes.")}},
        {"question and exclamation",
         QStringLiteral("Allow agent? Scope: Work/API! Done"),
         {QStringLiteral("Allow agent?"), QStringLiteral("Scope: Work/API!"), QStringLiteral("Done")}},
        {"one sentence without stop", QStringLiteral("Create credential"), {QStringLiteral("Create credential")}},
        {"only spaces stays as it is", QStringLiteral("   "), {QStringLiteral("   ")}},
        {"empty", QString(), {QString()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(joined(BridgeApprovalContextPanelViewModel::promptSentences(row.prompt)), joined(row.expected));
    }
}

TEST(BridgeApprovalContextPanelViewModelTest, AccentsAndAccessibleText)
{
    // QColor made from a plain RGB number ignores the top byte and is opaque, so 0x1D55D6 means
    // red 0x1D, green 0x55 and blue 0xD6 at full alpha.
    EXPECT_EQ(BridgeApprovalContextPanelViewModel::accentColor(Accent::password), QColor(0x1D55D6));
    EXPECT_EQ(BridgeApprovalContextPanelViewModel::accentColor(Accent::warning), QColor(0x8A5A0C));
    EXPECT_EQ(BridgeApprovalContextPanelViewModel::accentColor(Accent::success), QColor(0x0F703A));
    const BridgeApprovalContextPanelViewModel model(QStringLiteral("T"), QStringLiteral("Sub."),
                                                    QStringLiteral("P1. P2."), QStringLiteral("terminal.fill"),
                                                    Accent::password, QStringLiteral("Confirm here"));
    // The subtitle, prompt and confirm text are joined by single spaces; the title "T" is not part
    // of the description.
    EXPECT_EQ(model.accessibleDescription(), QStringLiteral("Sub. P1. P2. Confirm here"));
}

TEST(BridgeApprovalContextPanelViewModelTest, PanelSitsSixteenPointsFromTheTopRight)
{
    // With a panel 480 wide and a margin of 16, x is 1920 - 480 - 16 = 1424 and y is 16.
    EXPECT_EQ(BridgeApprovalContextPanelWindow::topRightPosition(QRect(0, 0, 1920, 1080)), QPoint(1424, 16));
    // The area's own origin has to count, as on a second screen: x is 1920 + 1280 - 480 - 16 =
    // 2704 and y is 28 + 16 = 44.
    EXPECT_EQ(BridgeApprovalContextPanelWindow::topRightPosition(QRect(1920, 28, 1280, 772)), QPoint(2704, 44));
}

// A missing item gives "<missing name>" instead of a null access, so the comparison fails with the
// name that was not found.
QString textOf(QQuickItem* root, const char* name)
{
    auto* item = findItem(root, QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// The loaded view, for each kind of requester: its texts, one row a sentence, its accent, and a
// window that never takes focus or clicks.
TEST(BridgeApprovalContextPanelViewTest, ShowsTitleSubtitleAndOneRowPerSentence)
{
    struct Row {
        const char* name;
        QString title;
        QString subtitle;
        QString prompt;
        QString symbol;
        Accent accent;
        QStringList sentences;
    } rows[] = {
        {"direct CLI",
         QStringLiteral("Direct CLI Approval"),
         QStringLiteral("A direct terminal command is requesting access."),
         QStringLiteral("Read password 'GitHub'. Field: password."),
         QStringLiteral("terminal.fill"),
         Accent::password,
         {QStringLiteral("Read password 'GitHub'."), QStringLiteral("Field: password.")}},
        {"agent JIT",
         QStringLiteral("Agent JIT Approval"),
         QStringLiteral("A detected coding agent is requesting a temporary scoped grant."),
         QStringLiteral("Codex via Terminal asks for exec on Work/API. Grant lasts 15 minutes. No grant covers it."),
         QStringLiteral("bolt.shield.fill"),
         Accent::warning,
         {QStringLiteral("Codex via Terminal asks for exec on Work/API."), QStringLiteral("Grant lasts 15 minutes."),
          QStringLiteral("No grant covers it.")}},
        {"access credential",
         QStringLiteral("Access Credential Approval"),
         QStringLiteral("Create a scoped credential for automation."),
         QStringLiteral("Create credential ci-deploy"),
         QStringLiteral("key.card.fill"),
         Accent::success,
         {QStringLiteral("Create credential ci-deploy")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BridgeApprovalContextPanelWindow window(new BridgeApprovalContextPanelViewModel(
            row.title, row.subtitle, row.prompt, row.symbol, row.accent, QStringLiteral("Confirm with your password")));
        // Stops the whole test, not just this row, because nothing below can be checked without a
        // loaded root object. The first QML error is printed as the cause.
        ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
        window.present();
        QQuickItem* root = window.rootObject();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(textOf(root, "approvalContextTitle"), row.title);
        EXPECT_EQ(textOf(root, "approvalContextSubtitle"), row.subtitle);
        EXPECT_EQ(textOf(root, "approvalContextConfirmLabel"), QStringLiteral("Confirm with your password"));
        QStringList shown;
        // Looks past the longest expected list, which has three sentences, so surplus rows up to
        // index 9 show up as a mismatch. An index without an item is skipped.
        for (int i = 0; i < 10; ++i) {
            auto* sentence = findItem(root, QStringLiteral("approvalContextSentence%1").arg(i));
            if (sentence)
                shown.append(sentence->property("text").toString());
        }
        EXPECT_EQ(joined(shown), joined(row.sentences));
        auto* icon = findItem(root, QStringLiteral("approvalContextIcon"));
        ASSERT_NE(icon, nullptr);
        const QColor circle = icon->property("color").value<QColor>();
        // rgb() reports full alpha for both colors, so this compares only the hue; the circle's
        // transparency is checked on its own next.
        EXPECT_EQ(circle.rgb(), BridgeApprovalContextPanelViewModel::accentColor(row.accent).rgb());
        // The tolerance leaves room for rounding: 0.16 stored in eight bits becomes 41/255, about
        // 0.161.
        EXPECT_NEAR(circle.alphaF(), 0.16, 0.01);
        // A symbol the map draws, whatever name the request gave, never a glyph a font may lack.
        auto* symbol = findItem(root, QStringLiteral("approvalContextSymbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(kestrow::design::SymbolIcons::contains(symbol->property("name").toString()))
            << symbol->property("name").toString().toStdString();
        EXPECT_EQ(root->width(), 480);
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(BridgeApprovalContextPanelViewTest, LongPromptMakesThePanelTaller)
{
    BridgeApprovalContextPanelWindow shortPanel(new BridgeApprovalContextPanelViewModel(
        QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("One."), QStringLiteral("terminal.fill"),
        Accent::password, QStringLiteral("C")));
    QString longPrompt;
    // Each sentence ends with a stop and a space, so the prompt splits into 12 sentences against
    // the short panel's one.
    for (int i = 0; i < 12; ++i)
        longPrompt += QStringLiteral("Sentence number %1 describes one more item of the request in words. ").arg(i);
    BridgeApprovalContextPanelWindow longPanel(new BridgeApprovalContextPanelViewModel(
        QStringLiteral("T"), QStringLiteral("S"), longPrompt, QStringLiteral("terminal.fill"), Accent::password,
        QStringLiteral("C")));
    // Neither panel is presented here: the heights come from the root objects as loaded, which
    // would be null after a failed load.
    ASSERT_NE(shortPanel.rootObject(), nullptr);
    ASSERT_NE(longPanel.rootObject(), nullptr);
    // Eleven more sentences must add over 200 in height, about 18 each on average, so a panel of
    // fixed height would fail.
    EXPECT_GT(longPanel.rootObject()->height(), shortPanel.rootObject()->height() + 200);
}

} // namespace
