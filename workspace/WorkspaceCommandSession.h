#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// One run of `kestrow workspace ...` in the Workspace Center's console: what ran, where, what it
// printed so far and how it ended. A value; the console keeps one per session key.
struct WorkspaceCommandSession {
    // The console keeps at most this many characters of output; older text is dropped from the
    // front, behind kTrimmedMarker, so a chatty command cannot grow the window without bound.
    static constexpr qsizetype kOutputCap = 1 << 20;
    static constexpr QStringView kTrimmedMarker = u"[Earlier output trimmed]\n";

    QUuid id;
    QString sessionKey;
    QString rootPath;
    QString title;
    QStringList arguments; // the tool's arguments after `kestrow workspace`
    QString output;
    bool isRunning = true;
    std::optional<qint32> exitCode;
    QString input; // the reply being typed

    bool operator==(const WorkspaceCommandSession&) const = default;

    // A fresh running session with a new id; the key defaults to defaultSessionKey(rootPath).
    static WorkspaceCommandSession make(const QString& rootPath, const QString& title, const QStringList& arguments,
                                        const std::optional<QString>& sessionKey = std::nullopt);
    // The standardised root ("." and ".." removed, no trailing "/") followed by "#command".
    static QString defaultSessionKey(const QString& rootPath);

    // "Finished." without an exit code, "Finished successfully." for 0, else "Exited with <n>.".
    QString statusText() const;
    // Appends a chunk, keeping the output within kOutputCap.
    void appendOutput(QStringView chunk);
};

// The session's command as one shell line: kestrow workspace <arguments>, each word that is not
// made only of letters, digits and "_@%+=:,./-" written in single quotes ('\'' for a quote inside),
// an empty word as ''.
QString workspaceCommandDisplayString(const WorkspaceCommandSession& session);
// The same quoting for any list of words.
QString workspaceCommandDisplayString(const QStringList& words);

// The words of a fixed command text such as "reset --yes": split at U+0020 only, empty pieces
// dropped.
QStringList splitCommandWords(QStringView text);

} // namespace kestrow
