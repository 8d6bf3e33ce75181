#pragma once

#include "workspace/WorkspaceClipboard.h"
#include "workspace/WorkspaceCommandContext.h"

#include "testing/TempHome.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace kestrow::workspacetest {

// Writes a project file for a test, making its directories.
inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A clipboard that keeps every text a launch put on it.
struct RecordingClipboard final : WorkspaceClipboard {
    QStringList texts;
    void setText(const QString& text) override { texts.append(text); }
};

// Runs and launches of the installed tool from a temporary home, with its environment.
inline WorkspaceCommandContext toolContext(const testing::TempHome& home, const QProcessEnvironment& environment)
{
    WorkspaceCommandContext context;
    context.bundledToolPath = QStringLiteral(KESTROW_CLI_PATH);
    context.homeDirectory = home.path();
    context.runtimeDirectory = home.path() + QStringLiteral("/runtime");
    context.environment = environment;
    return context;
}

} // namespace kestrow::workspacetest
