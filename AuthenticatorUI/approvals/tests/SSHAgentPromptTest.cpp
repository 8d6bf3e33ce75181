/*
 * Checks the SSH agent prompt at two levels: the view model alone, then the real window driven by
 * key presses and a close. In both cases a QSignalSpy on the model's answered signal records the
 * outcome, and each test compares the recorded arguments, an accept flag and a text. The window
 * tests build the model from one of two text sets, present the window and wait for its exposure
 * before looking up QML items by object name. They need a platform that can expose a window, since
 * that wait is asserted.
 */
#include "AuthenticatorUI/approvals/SSHAgentPromptWindow.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using kestrow::SSHAgentPromptViewModel;
using kestrow::SSHAgentPromptWindow;
using kestrow::testing::findItem;

namespace {

// The prompt variant with a text field: the fifth value switches the field on and the last is its
// placeholder.
SSHAgentPromptViewModel::Texts passphraseTexts()
{
    return {QStringLiteral("SSH Key Passphrase Required"),
            QStringLiteral("Kestrow needs the passphrase."),
            QStringLiteral("Unlock"),
            QStringLiteral("Cancel"),
            true,
            QStringLiteral("Passphrase")};
}

// The variant without a field, a plain allow or deny question, so the placeholder stays empty.
SSHAgentPromptViewModel::Texts alertTexts()
{
    return {QStringLiteral("SSH Key Access Request"),
            QStringLiteral("\"git\" wants to use SSH key \"deploy\"."),
            QStringLiteral("Allow"),
            QStringLiteral("Deny"),
            false,
            QString()};
}

TEST(SSHAgentPromptViewModelTest, OnlyTheFirstAnswerCountsAndADismissedPromptReportsNothing)
{
    // Each row runs its calls on a fresh model. The expected value has one inner list per
    // emission, holding that signal's arguments, so an empty outer list means that nothing may be
    // emitted.
    struct Row {
        const char* name;
        SSHAgentPromptViewModel::Texts texts;
        std::function<void(SSHAgentPromptViewModel&)> act;
        QList<QList<QVariant>> expected;
    } rows[] = {
        {"unlock hands over the text",
         passphraseTexts(),
         [](auto& m) {
             m.accept(QStringLiteral("s3cret"));
             m.reject();
         },
         {{true, QStringLiteral("s3cret")}}},
        {"unlock with an empty field is an empty answer",
         passphraseTexts(),
         [](auto& m) { m.accept(QString()); },
         {{true, QString()}}},
        {"cancel then unlock stays cancelled",
         passphraseTexts(),
         [](auto& m) {
             // The refusal comes first here, so the later accept and its text must leave no trace
             // in the spy.
             m.reject();
             m.accept(QStringLiteral("late"));
         },
         {{false, QString()}}},
        {"an alert has no field text",
         alertTexts(),
         [](auto& m) { m.accept(QStringLiteral("typed")); },
         {{true, QString()}}},
        {"dismissed before a click",
         alertTexts(),
         [](auto& m) {
             // Dismissing emits nothing and also uses up the answer, so both calls after it must
             // stay silent.
             m.dismiss();
             m.accept();
             m.reject();
         },
         {}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        SSHAgentPromptViewModel model(row.texts);
        QSignalSpy spy(&model, &SSHAgentPromptViewModel::answered);
        row.act(model);
        // The sizes must agree before the loop, because it indexes both lists with the same
        // counter.
        ASSERT_EQ(spy.size(), row.expected.size());
        for (qsizetype i = 0; i < spy.size(); ++i)
            EXPECT_EQ(spy.at(i), row.expected.at(i));
        // This holds for the dismissed row too: the model counts as answered although no signal
        // was sent.
        EXPECT_TRUE(model.isAnswered());
    }
}

// The real window: its texts, the secure field, and a click that answers once.
TEST(SSHAgentPromptView, PassphraseWindowShowsItsTextsAndUnlocksWithTheTypedText)
{
    SSHAgentPromptWindow window(new SSHAgentPromptViewModel(passphraseTexts()));
    // The spy is attached before the window is presented, so an answer given at any later point is
    // recorded.
    QSignalSpy spy(window.viewModel(), &SSHAgentPromptViewModel::answered);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10'000));
    QQuickItem* root = window.rootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(findItem(root, QStringLiteral("sshAgentPromptMessage"))->property("text").toString(),
              QStringLiteral("SSH Key Passphrase Required"));
    EXPECT_EQ(findItem(root, QStringLiteral("sshAgentPromptInformative"))->property("text").toString(),
              QStringLiteral("Kestrow needs the passphrase."));
    QQuickItem* field = findItem(root, QStringLiteral("sshAgentPromptField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Passphrase"));
    EXPECT_EQ(field->property("echoMode").toInt(), 2); // TextInput.Password
    QQuickItem* unlock = findItem(root, QStringLiteral("sshAgentPromptAcceptButton"));
    EXPECT_EQ(unlock->property("text").toString(), QStringLiteral("Unlock"));
    EXPECT_EQ(findItem(root, QStringLiteral("sshAgentPromptRejectButton"))->property("text").toString(),
              QStringLiteral("Cancel"));

    // The Return key is sent to the window, which passes it to the focused item, so the field
    // needs focus first.
    field->forceActiveFocus();
    field->setProperty("text", QStringLiteral("pass phrase"));
    QTest::keyClick(&window, Qt::Key_Return);
    // The key press may already have delivered the answer, and wait() only sees signals that
    // arrive after it starts. The size check covers that case.
    ASSERT_TRUE(spy.wait(5000) || spy.size() == 1);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{true, QStringLiteral("pass phrase")}));
    // After the answer the button is disabled and the typed passphrase is gone from the field.
    EXPECT_FALSE(unlock->isEnabled());
    EXPECT_EQ(field->property("text").toString(), QString());
}

TEST(SSHAgentPromptView, AlertWindowHasNoFieldAndEscapeDenies)
{
    SSHAgentPromptWindow window(new SSHAgentPromptViewModel(alertTexts()));
    QSignalSpy spy(window.viewModel(), &SSHAgentPromptViewModel::answered);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10'000));
    QQuickItem* root = window.rootObject();
    // The field item exists in the alert as well and is only hidden, so the lookup still finds it.
    EXPECT_FALSE(findItem(root, QStringLiteral("sshAgentPromptField"))->isVisible());
    EXPECT_EQ(findItem(root, QStringLiteral("sshAgentPromptAcceptButton"))->property("text").toString(),
              QStringLiteral("Allow"));
    EXPECT_EQ(findItem(root, QStringLiteral("sshAgentPromptRejectButton"))->property("text").toString(),
              QStringLiteral("Deny"));
    window.requestActivate();
    // The result is dropped on purpose: a platform that does not activate the window costs up to
    // five seconds here but does not fail the test.
    static_cast<void>(QTest::qWaitForWindowActive(&window, 5000));
    QTest::keyClick(&window, Qt::Key_Escape);
    // Waiting with an answer already recorded would sit out the full five seconds for a second
    // signal.
    if (spy.isEmpty())
        spy.wait(5000);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{false, QString()}));
}

TEST(SSHAgentPromptView, ClosingTheWindowDenies)
{
    SSHAgentPromptWindow window(new SSHAgentPromptViewModel(alertTexts()));
    QSignalSpy spy(window.viewModel(), &SSHAgentPromptViewModel::answered);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10'000));
    window.close();
    // There is no wait before this check, so the denial has to be emitted within close() itself.
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{false, QString()}));
}

} // namespace
