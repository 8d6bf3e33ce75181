#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterServices.h"

#include <QHash>
#include <QObject>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// Each workspace's console: one run of the tool at a time on a pseudo-terminal, its output kept
// to the newest part and drawn in batches, its reply line, and its end. A second run in the same
// workspace ends the first, whose late output and exit are then dropped.
class WorkspaceCenterConsoles final : public QObject {
    Q_OBJECT

public:
    static constexpr int kFlushDelayMs = 80;
    // A console keeps at most this much of a run's output, its newest part.
    static constexpr qsizetype kOutputLimit = 1024 * 1024;
    // How long afterRunEnds waits for the earlier process to end.
    static constexpr int kEndWaitMs = 5000;

    using StartCommand = decltype(WorkspaceCenterServices::startCommand);

    explicit WorkspaceCenterConsoles(StartCommand start, QObject* parent = nullptr);
    // A run outlives no screen: its process group ends with the consoles.
    ~WorkspaceCenterConsoles() override;

    // The key a root's console is kept under.
    static QString key(const QString& rootPath);

    // Starts `kestrow workspace <arguments>` in the root's console, ending the run before it.
    void run(const QString& title, const QString& rootPath, const QStringList& arguments);
    // Runs `then` once the root's process has ended (it is asked to), or after kEndWaitMs at most.
    void afterRunEnds(const QString& rootPath, std::function<void()> then);
    void setInput(const QString& rootPath, const QString& text);
    // Sends the reply line, trimmed, and empties it.
    void sendInput(const QString& rootPath);
    void stop(const QString& rootPath);
    void clear(const QString& rootPath);
    // Drops every reply typed and not sent.
    void clearInputs();

    bool isRunning(const QString& rootPath) const;
    QString output(const QString& rootPath) const;
    // The console's map as a row shows it; empty when the root has none.
    QVariantMap consoleMap(const QString& rootPath) const;

signals:
    // Something a row shows changed.
    void changed();
    void statusMessage(const QString& message);
    // A run ended with its status (not one a newer run replaced).
    void runFinished(const QString& rootPath, const QString& title, const QStringList& arguments, int status);

private:
    struct Session {
        QUuid id;
        QString rootPath;
        QString title;
        QStringList arguments;
        QString output;
        bool truncated = false;
        bool isRunning = true;
        std::optional<int> exitCode;
        QString input;
        bool echoEnabled = true;
    };

    void appendOutput(const QString& key, const QString& chunk, const QUuid& id);
    void flushOutput(const QString& key, const QUuid& id);
    void finish(const QString& key, int status, const QUuid& id);
    bool isCurrent(const QString& key, const QUuid& id) const;

    StartCommand m_start;
    QHash<QString, Session> m_sessions;
    QHash<QString, std::shared_ptr<WorkspaceConsoleProcess>> m_handles;
    QHash<QString, QString> m_pendingOutput;
    QHash<QString, QUuid> m_flushScheduled;
};

} // namespace kestrow
