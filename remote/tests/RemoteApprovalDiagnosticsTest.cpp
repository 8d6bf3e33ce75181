// Each event is one info line of its name alone, in the remote approval log category.
#include "remote/RemoteApprovalDiagnostics.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace kestrow;
using Event = RemoteApprovalDiagnosticEvent;

namespace {

struct Line {
    QtMsgType type;
    QString category;
    QString message;
};

// A Qt message handler is a plain function without a user pointer, so it finds the current list
// through this global. While it is null, messages are dropped.
QList<Line>* g_lines = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_lines)
        g_lines->append({type, QString::fromLatin1(context.category), message});
}

// Collects log lines for as long as it lives. Instances must not overlap, because they share
// g_lines and the one process-wide handler.
class Capture {
public:
    Capture() : m_previous(qInstallMessageHandler(capture)) { g_lines = &lines; }
    ~Capture()
    {
        // Cleared before the list is destroyed, so a late message cannot reach a dead object. The
        // handler and the filter rules outlive the test, so they are put back here, even when an
        // assertion leaves the test early.
        g_lines = nullptr;
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QList<Line> lines;

private:
    QtMessageHandler m_previous;
};

const std::pair<Event, const char*> kEvents[] = {
    {Event::requestBuildSucceeded, "request-build-succeeded"},
    {Event::requestBuildNotPaired, "request-build-not-paired"},
    {Event::requestBuildIdentityMismatch, "request-build-identity-mismatch"},
    {Event::requestBuildFailed, "request-build-failed"},
    {Event::requestBatchRejected, "request-batch-rejected"},
    {Event::requestPublishSucceeded, "request-publish-succeeded"},
    {Event::requestPublishFailed, "request-publish-failed"},
};

} // namespace

TEST(RemoteApprovalDiagnostics, EachEventIsOneInfoLineOfItsName)
{
    Capture capture;
    QLoggingCategory::setFilterRules(QStringLiteral("app.kestrow.RemoteApproval.info=true"));
    for (const auto& [event, name] : kEvents) {
        SCOPED_TRACE(name);
        // Emptied for each event, so the count of one below belongs to this event alone.
        capture.lines.clear();
        logRemoteApprovalDiagnostic(event);
        ASSERT_EQ(capture.lines.size(), 1);
        EXPECT_EQ(capture.lines[0].type, QtInfoMsg);
        EXPECT_EQ(capture.lines[0].category, QStringLiteral("app.kestrow.RemoteApproval"));
        EXPECT_EQ(capture.lines[0].message, QLatin1String(name));
        // Checks the way back too, from the name to the event.
        EXPECT_EQ(remoteApprovalDiagnosticEventFromRaw(QString::fromLatin1(name)), event);
    }
    // With the level switched off the event must produce nothing, which shows that logging goes
    // through the category.
    QLoggingCategory::setFilterRules(QStringLiteral("app.kestrow.RemoteApproval.info=false"));
    capture.lines.clear();
    logRemoteApprovalDiagnostic(Event::requestBuildFailed);
    EXPECT_TRUE(capture.lines.isEmpty());
}

// Upper case, an empty name and a trailing space are each refused, so names are not trimmed or
// folded.
TEST(RemoteApprovalDiagnostics, OnlyTheExactNamesAreEvents)
{
    EXPECT_FALSE(remoteApprovalDiagnosticEventFromRaw(u"Request-Build-Succeeded"));
    EXPECT_FALSE(remoteApprovalDiagnosticEventFromRaw(u""));
    EXPECT_FALSE(remoteApprovalDiagnosticEventFromRaw(u"request-build-succeeded "));
}
