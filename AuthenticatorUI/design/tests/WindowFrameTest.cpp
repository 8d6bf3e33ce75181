// A window opened frame first and then closed leaves nothing of its content behind once what it
// left is released: the script objects the content made, owned by nothing but script, go then
// rather than at whichever later allocation happens to collect the engine's garbage.
#include "AuthenticatorUI/design/WindowFrame.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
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

} // namespace
} // namespace kestrow::design
