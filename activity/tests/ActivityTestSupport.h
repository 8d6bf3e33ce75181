/*
 * Turns short literals into the dates, ids, grants and events that tests work with, and reads or
 * writes the files they check. The grant and event builders pass their text through at() and
 * uuid(), so a test can spell out ids and times as plain strings. Events come from the make()
 * functions of their types, while a grant is filled field by field. No state is kept between
 * calls.
 */
#pragma once

#include "activity/AgentCommandEvent.h"
#include "activity/AgentFileActivityEvent.h"
#include "bridge/AgentJITGrant.h"
#include "core/JsonDates.h"
#include "platform/Files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow::testing {

// The decoded result is dereferenced unchecked, so `text` must be a date that decodeDate()
// accepts, such as 2026-03-01T12:00:00Z.
inline QDateTime at(const char* text)
{
    return *json::decodeDate(QString::fromLatin1(text));
}
// Malformed text gives the null QUuid rather than a failure, so two mistyped ids compare equal.
inline QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1String(text));
}

inline mode_t modeOf(const QString& path)
{
    // Zeroed because EXPECT_EQ does not return: after a failed stat the mode comes back as 0.
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// A file that cannot be opened and an empty one both give an empty array.
inline QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Must return void for ASSERT_TRUE, which leaves only this function: the calling test runs on
// after a failed open.
inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Buffered bytes reach the file when `file` is destroyed on return.
    file.write(bytes);
}

// A grant active from 12:00 to 13:00 on 2026-03-01, asked for from `scope`.
inline AgentJITGrant grantInTerminal(const char* id, std::optional<QString> scope,
                                     std::optional<QString> workingDirectory = std::nullopt)
{
    AgentJITGrant grant;
    grant.id = uuid(id);
    grant.agentName = QStringLiteral("codex");
    grant.callerFingerprint.processName = QStringLiteral("codex");
    grant.callerFingerprint.sessionScope = std::move(scope);
    grant.callerFingerprint.workingDirectory = std::move(workingDirectory);
    grant.createdAt = at("2026-03-01T12:00:00Z");
    grant.expiresAt = at("2026-03-01T13:00:00Z");
    grant.approvedBy = QStringLiteral("biometric");
    return grant;
}

// A command event as a hook would report it, built through the sanitising constructor.
inline AgentCommandEvent hookCommand(const char* id, const char* time, const QString& command,
                                     std::optional<QUuid> grant = std::nullopt)
{
    return AgentCommandEvent::make(uuid(id), at(time), QStringLiteral("claude-code"), QStringLiteral("session-1"),
                                   std::nullopt, std::nullopt, std::nullopt, QStringLiteral("tool-1"), grant,
                                   AgentCommandCaptureSource::hook, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, {}, command, std::nullopt);
}

// Unlike hookCommand(), passes neither `session-1` nor `tool-1`.
inline AgentCommandEvent processCommand(const char* id, const char* time, const QString& command,
                                        std::optional<QString> scope, std::optional<QString> platform,
                                        std::optional<QUuid> grant = std::nullopt)
{
    return AgentCommandEvent::make(uuid(id), at(time), std::move(platform), std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, grant, AgentCommandCaptureSource::process, std::nullopt,
                                   std::nullopt, std::move(scope), std::nullopt, {}, command, std::nullopt);
}

inline AgentFileActivityEvent fileEvent(const char* id, const char* time, const QString& path,
                                        std::optional<QString> workspaceRoot, std::optional<QUuid> grant)
{
    return AgentFileActivityEvent::make(
        uuid(id), at(time), QStringLiteral("claude-code"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, grant, AgentFileActivitySource::hook, std::nullopt, std::nullopt, std::move(workspaceRoot), path,
        AgentFileActivityKind::file, AgentFileActivityAction::read, AgentFileActivityStatus::succeeded,
        AgentFileActivityConfidence::direct, std::nullopt);
}

} // namespace kestrow::testing
