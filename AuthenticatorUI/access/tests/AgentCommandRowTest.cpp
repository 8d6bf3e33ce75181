// A recorded command's card as QML draws it: the folded command line is text a user selects with
// the pointer, two lines at most until unfolded, and each finding's badge carries its severity's
// symbol.
#include "AuthenticatorUI/access/AccessModule.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow {
namespace {

// Builds the row data both tests feed to the card. The two findings carry different symbols, so a
// badge drawn with the wrong one shows up in the counts, and only the expanded flag differs
// between the tests.
QVariantMap commandRow(bool expanded)
{
    // Long enough to wrap past two lines in a card 400 wide; shortening it makes the folded test
    // fail at its wrapping check.
    const QString arguments =
        QStringLiteral("--item 'Production DB' --folder Work/Payments -- ./deploy.sh --region eu-west-1 "
                       "--replicas 3 --strategy rolling --timeout 600 --notify ops@example.com");
    return {{"id", "c1"},
            {"agent", "codex"},
            {"hook", false},
            {"time", "19 Dec 2026, 15:04"},
            {"program", "kestrow"},
            {"arguments", arguments},
            {"command", QStringLiteral("kestrow ") + arguments},
            {"source", "Process"},
            {"directory", ""},
            {"hasDirectory", false},
            {"exit", "Exit 0"},
            {"exitColor", "success"},
            {"flagged", true},
            {"findings", QVariantList{QVariantMap{{"text", "Info: Ran from a workspace"},
                                                  {"color", "textSecondary"},
                                                  {"symbol", "info.circle"},
                                                  {"detail", ""}},
                                      QVariantMap{{"text", "Review: Reads a production secret"},
                                                  {"color", "accentText"},
                                                  {"symbol", "flag"},
                                                  {"detail", ""}}}},
            {"expanded", expanded},
            {"accessibleValue", "kestrow, Process, Exit 0"},
            {"preview", "Agent: codex"}};
}

class AgentCommandRowTest : public ::testing::Test {
protected:
    // The window declares command as a required property, so the row is handed over as an initial
    // property at creation and not set afterwards.
    QQuickWindow* show(bool expanded)
    {
        // Comes before the QML is loaded, since that QML imports Kestrow.Access.
        prepareAccessEngine(m_engine);
        return testing::showQmlWindow(
            m_engine,
            "import QtQuick\nimport Kestrow.Access\n"
            "Window { id: shown; required property var command; width: 420; height: 600; visible: true\n"
            "  AgentCommandRow { objectName: \"row\"; width: 400; command: shown.command }\n}",
            {{QStringLiteral("command"), commandRow(expanded)}}, &m_warnings);
    }

    // The card's command line once the window is drawn; null (and a failure) when it is not.
    QQuickItem* showLine(bool expanded)
    {
        m_window = show(expanded);
        // EXPECT and not ASSERT, because a gtest ASSERT returns void and this method returns an
        // item. The tests therefore assert on the returned line themselves before they use it.
        EXPECT_TRUE(m_window) << m_warnings.join('\n').toStdString();
        QQuickItem* line = m_window ? testing::waitForItem(m_window, QStringLiteral("commandLine")) : nullptr;
        EXPECT_TRUE(line && testing::waitForFrame(m_window));
        return line;
    }

    QQmlApplicationEngine m_engine;
    QStringList m_warnings;
    QQuickWindow* m_window = nullptr;
};

TEST_F(AgentCommandRowTest, TheFoldedCommandIsSelectableAndShowsTwoLines)
{
    QQuickItem* line = showLine(false);
    ASSERT_TRUE(line);
    QQuickWindow* window = m_window;
    // contentHeight covers the full wrapped text, while foldedHeight stands for two lines, so half
    // of it is one line. With a line of 16, foldedHeight is 32, the content must exceed 40 and the
    // item itself must be within 1 of 32.
    const qreal contentHeight = line->property("contentHeight").toReal();
    const qreal lineHeight = line->property("foldedHeight").toReal() / 2;
    ASSERT_GT(contentHeight, 2.5 * lineHeight) << "the fixture's command must wrap past two lines";
    EXPECT_NEAR(line->height(), 2 * lineHeight, 1.0);

    // A drag across the first line with the pointer selects what it passed over.
    const QPoint from = line->mapToScene(QPointF(2, lineHeight / 2)).toPoint();
    const QPoint to = line->mapToScene(QPointF(line->width() - 2, lineHeight / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    // Moves in eight equal steps, the last landing on the end point: with 392 pixels between the
    // ends, each move covers 49.
    for (int step = 1; step <= 8; ++step)
        QTest::mouseMove(window, from + (to - from) * step / 8);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    const QString selected = line->property("selectedText").toString();
    // The length is checked first because an empty selection would pass the prefix check below.
    // Together they show that the drag took a long run of text from the very first character of
    // the command.
    EXPECT_GT(selected.size(), 20) << selected.toStdString();
    EXPECT_TRUE(commandRow(false).value(QStringLiteral("command")).toString().startsWith(selected))
        << selected.toStdString();
    // Selecting must not make the recorded command editable.
    EXPECT_TRUE(line->property("readOnly").toBool());
    EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join('\n').toStdString();
}

TEST_F(AgentCommandRowTest, UnfoldedItShowsTheWholeCommandAndEachBadgeItsSymbol)
{
    QQuickItem* line = showLine(true);
    ASSERT_TRUE(line);
    QQuickWindow* window = m_window;
    EXPECT_NEAR(line->height(), line->property("contentHeight").toReal(), 1.0);

    QStringList symbols;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        // Only a symbol the design system draws comes out ready (an unknown one draws nothing).
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("Symbol")) &&
            item->property("status").toInt() == 1)
            symbols.append(item->property("name").toString());
        // Follows the visual tree and not QObject children, so items a Repeater creates are
        // reached as well.
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    // Symbols may become ready after the first frame, so the tree is polled. The list is emptied
    // on each pass; otherwise one flag seen in two passes would count as two.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        symbols.clear();
        collect(window->contentItem());
        return symbols.count(QStringLiteral("flag")) == 2;
    }));
    // Each badge twice: under the card and in the unfolded details.
    EXPECT_EQ(symbols.count(QStringLiteral("info.circle")), 2) << symbols.join(' ').toStdString();
    EXPECT_EQ(symbols.count(QStringLiteral("flag")), 2) << symbols.join(' ').toStdString();
}

} // namespace
} // namespace kestrow
