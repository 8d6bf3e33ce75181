/*
 * Holds the state of one console run and turns its command into text. make() fills a session,
 * appendOutput() then grows its output under a fixed cap, and the display functions quote the
 * words for a shell line.
 */
#include "workspace/WorkspaceCommandSession.h"

#include "workspace/WorkspaceGuardLine.h"

#include <QDir>

namespace kestrow {

WorkspaceCommandSession WorkspaceCommandSession::make(const QString& rootPath, const QString& title,
                                                      const QStringList& arguments,
                                                      const std::optional<QString>& sessionKey)
{
    WorkspaceCommandSession session;
    session.id = QUuid::createUuid();
    session.sessionKey = sessionKey.value_or(defaultSessionKey(rootPath));
    session.rootPath = rootPath;
    session.title = title;
    session.arguments = arguments;
    return session;
}

QString WorkspaceCommandSession::defaultSessionKey(const QString& rootPath)
{
    // cleanPath works on the text alone and does not follow symbolic links, so two links to one
    // directory get two keys.
    QString standardised = QDir::cleanPath(rootPath);
    return standardised + QStringLiteral("#command");
}

QString WorkspaceCommandSession::statusText() const
{
    if (!exitCode)
        return QStringLiteral("Finished.");
    if (*exitCode == 0)
        return QStringLiteral("Finished successfully.");
    return QStringLiteral("Exited with %1.").arg(*exitCode);
}

void WorkspaceCommandSession::appendOutput(QStringView chunk)
{
    output += chunk;
    const qsizetype room = kOutputCap - kTrimmedMarker.size();
    if (output.size() <= kOutputCap)
        return;
    // The marker takes 25 characters of the cap. An output of 1048580 characters is cut by 29, and
    // the 1048551 left plus the marker make 1048576. A cut is at least 26, so a marker from an
    // earlier trim goes with it and never piles up.
    qsizetype cut = output.size() - room;
    // Never split a surrogate pair at the cut.
    if (cut < output.size() && output.at(cut).isLowSurrogate())
        ++cut;
    output = kTrimmedMarker.toString() + QStringView(output).mid(cut).toString();
}

namespace {

bool isPlainWord(QStringView word)
{
    static constexpr QStringView kPlain = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
    // An empty word must be quoted, or it would vanish from the joined line.
    if (word.isEmpty())
        return false;
    for (const QChar c : word)
        if (!kPlain.contains(c))
            return false;
    return true;
}

QString shownWord(const QString& word)
{
    return isPlainWord(word) ? word : WorkspaceGuardLine::quote(word);
}

} // namespace

QString workspaceCommandDisplayString(const QStringList& words)
{
    QStringList shown;
    shown.reserve(words.size());
    for (const QString& word : words)
        shown.append(shownWord(word));
    return shown.join(u' ');
}

QString workspaceCommandDisplayString(const WorkspaceCommandSession& session)
{
    return workspaceCommandDisplayString(QStringList{QStringLiteral("kestrow"), QStringLiteral("workspace")} +
                                         session.arguments);
}

// Quotes and tabs have no meaning here and stay inside the words, so this does not undo the
// display quoting.
QStringList splitCommandWords(QStringView text)
{
    QStringList words;
    for (const QStringView piece : text.split(u' ', Qt::SkipEmptyParts))
        words.append(piece.toString());
    return words;
}

} // namespace kestrow
