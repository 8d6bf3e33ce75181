// A window opened frame first and then closed leaves nothing of its content behind once what it
// left is released: the script objects the content made, owned by nothing but script, go then
// rather than at whichever later allocation happens to collect the engine's garbage. A window kept
// for reopening empties itself as it closes and, shown again, draws its frame before new content.
#include "AuthenticatorUI/design/WindowFrame.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow::design {
namespace {

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

TEST(WindowFrame, ReleasingAClosedWindowsContentDeletesTheObjectsItsScriptMade)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString frame = dir.filePath(QStringLiteral("Frame.qml"));
    const QString content = dir.filePath(QStringLiteral("Content.qml"));
    ASSERT_TRUE(writeFile(frame, "import QtQuick\n"
                                 "Window { width: 120; height: 80; property Item content: null }\n"));
    ASSERT_TRUE(writeFile(content, "import QtQuick\n"
                                   "Item {\n"
                                   "  property QtObject made: null\n"
                                   "  Component { id: maker; QtObject { objectName: \"madeByScript\" } }\n"
                                   "  Component.onCompleted: made = maker.createObject(null)\n"
                                   "}\n"));

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window =
        createFrameFirstWindow(engine, QUrl::fromLocalFile(frame), QUrl::fromLocalFile(content), {});
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->property("content").value<QObject*>() != nullptr; }, 10'000));
    QPointer<QObject> made = window->property("content").value<QObject*>()->property("made").value<QObject*>();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->objectName(), QStringLiteral("madeByScript"));
    EXPECT_EQ(QQmlEngine::objectOwnership(made), QQmlEngine::JavaScriptOwnership);

    window.reset();
    releaseClosedContent(engine);
    // What the collection deletes goes as the event loop goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(made, nullptr);
}

TEST(WindowFrame, AKeptWindowEmptiesAsItClosesAndOpensAgainFrameFirstWithNewContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString frame = dir.filePath(QStringLiteral("Frame.qml"));
    const QUrl content = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Content.qml")));
    ASSERT_TRUE(writeFile(frame, "import QtQuick\n"
                                 "Window { width: 120; height: 80; property Item content: null }\n"));
    ASSERT_TRUE(writeFile(content.toLocalFile(),
                          "import QtQuick\n"
                          "Rectangle { required property string label; anchors.fill: parent; color: \"red\" }\n"));

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window = createFrameFirstWindow(engine, QUrl::fromLocalFile(frame), content,
                                                                  {{QStringLiteral("label"), QStringLiteral("first")}});
    ASSERT_NE(window, nullptr);
    emptyOnClose(*window);
    const auto shown = [&window] { return window->property("content").value<QQuickItem*>(); };
    // Whether each frame since the last clear held content.
    QList<bool> frames;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(),
                     [&] { frames.append(window->property("content").value<QQuickItem*>() != nullptr); });
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != nullptr && !frames.isEmpty() && frames.last(); }, 10'000));
    QPointer<QQuickItem> first = shown();
    EXPECT_EQ(first->property("label").toString(), QStringLiteral("first"));

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(first.isNull()) << "gone as the window closed, not later";
    EXPECT_EQ(shown(), nullptr);

    frames.clear();
    refillAfterNextFrame(*window, content, {{QStringLiteral("label"), QStringLiteral("second")}});
    EXPECT_EQ(shown(), nullptr) << "nothing before the window is out again";
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty() && frames.last(); }, 10'000));
    EXPECT_FALSE(frames.first()) << "the frame first";
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->property("label").toString(), QStringLiteral("second"));
    EXPECT_EQ(shown()->size(), QSizeF(120, 80));

    // Hidden without a close, it is emptied by hand.
    QPointer<QQuickItem> second = shown();
    window->hide();
    EXPECT_FALSE(second.isNull());
    removeContent(*window);
    EXPECT_TRUE(second.isNull());
    removeContent(*window);
    EXPECT_EQ(shown(), nullptr);

    // Readied again but emptied before its frame came: only the content readied last comes.
    refillAfterNextFrame(*window, content, {{QStringLiteral("label"), QStringLiteral("never")}});
    removeContent(*window);
    refillAfterNextFrame(*window, content, {{QStringLiteral("label"), QStringLiteral("third")}});
    frames.clear();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty() && frames.last(); }, 10'000));
    QCoreApplication::processEvents();
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->property("label").toString(), QStringLiteral("third"));
    EXPECT_EQ(window->contentItem()->childItems().size(), 1);
}

} // namespace
} // namespace kestrow::design
