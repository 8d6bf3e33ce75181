/*
 * Rewrites rows of one env file so that they hold a stored item's reference instead of a value, in
 * two steps with a preview between them. makePlan checks the path, reads the file, swaps the
 * matching rows in memory and returns a plan carrying the whole new text and the fingerprint of
 * the bytes it came from. apply repeats the path checks, reads the file again and writes the
 * planned text only while that fingerprint still matches. Both steps check a path as text before
 * they look it up on disk.
 */
#include "workspace/ClipboardWorkspaceEnvPatch.h"

#include "core/KestrowItemReference.h"
#include "core/StrictUtf8.h"
#include "core/Text.h"
#include "workspace/WorkspaceItemReference.h"
#include "platform/Files.h"

#include <QDir>
#include <QHash>

#include <cerrno>

namespace kestrow {

namespace {

using Code = ClipboardWorkspaceEnvPatchErrorCode;
using Plan = ClipboardWorkspaceEnvPatchPlan;

QString messageFor(Code code, const QString& path)
{
    switch (code) {
    case Code::invalidEnvFilePath:
        return QStringLiteral("Env file path is not valid for workspace import: ") + path;
    case Code::envFileNotFound:
        return QStringLiteral("Workspace env file not found: ") + path;
    case Code::envFileOutsideWorkspace:
        return QStringLiteral("Env file leads outside the workspace and was not changed: ") + path;
    case Code::envFileChanged:
        return path + QStringLiteral(" changed after the preview was made. Review the new preview before applying.");
    }
    return {};
}

// A reference goes into the file unquoted, so only characters that no shell treats specially may
// reach it: what makeVaultItemURI writes. Anything else is never written.
bool isInertReference(QStringView uri)
{
    // A reference with a space, a quote or a `$` in it is refused here, and makePlan then leaves
    // its row as it was.
    if (!KestrowItemReference::looksLikeReference(uri))
        return false;
    for (const QChar c : uri) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        // `%` is in the set so that percent-encoded text passes: `a%20b` is accepted where `a b`
        // is not.
        if (!alnum && !QStringView(u"-._~%/:?=").contains(c))
            return false;
    }
    return true;
}

// Turns a validated relative path into the one to read and write, giving each failed lookup its
// own error. notRegular leaves the switch for the last throw, so something that is not a regular
// file is reported as an invalid path.
QString locatedPath(const QString& root, const QString& validated)
{
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, validated);
    switch (location.lookup) {
    case WorkspaceFile::Lookup::found:
        return location.resolvedPath;
    case WorkspaceFile::Lookup::missing:
        throw ClipboardWorkspaceEnvPatchError(Code::envFileNotFound, validated);
    case WorkspaceFile::Lookup::outside:
        throw ClipboardWorkspaceEnvPatchError(Code::envFileOutsideWorkspace, validated);
    case WorkspaceFile::Lookup::notRegular:
        break;
    }
    throw ClipboardWorkspaceEnvPatchError(Code::invalidEnvFilePath, validated);
}

// Decoding has to be strict because apply writes the text back as UTF-8: a lenient decoder would
// turn bad bytes into replacement characters, even in rows the plan does not touch.
QString decoded(const WorkspaceFile::Contents& contents, const QString& path)
{
    const std::optional<QString> text = text::strictDecode(contents.bytes);
    if (!text)
        throw FileError(FileErrorCode::readFailed, path, EILSEQ);
    return *text;
}

} // namespace

ClipboardWorkspaceEnvPatchError::ClipboardWorkspaceEnvPatchError(ClipboardWorkspaceEnvPatchErrorCode code,
                                                                 const QString& path)
    : CodedError(code, messageFor(code, path)), m_path(path)
{}

namespace ClipboardWorkspaceEnvPatch {

QString validatedEnvFilePath(const QString& relativePath)
{
    const QString trimmed = text::trimmed(relativePath);
    // Pieces are compared whole, so `a/../b` is refused while `a..b/.env` passes.
    const QList<QStringView> pieces = QStringView(trimmed).split(u'/', Qt::SkipEmptyParts);
    const bool climbs = std::any_of(pieces.cbegin(), pieces.cend(), [](QStringView piece) { return piece == u".."; });
    if (trimmed.isEmpty() || trimmed.startsWith(u'/') || climbs)
        throw ClipboardWorkspaceEnvPatchError(Code::invalidEnvFilePath, relativePath);
    return trimmed;
}

std::optional<std::pair<QString, QString>> parseEnvAssignment(QStringView line)
{
    const QString trimmed = text::trimmedWhitespace(line);
    if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
        return std::nullopt;
    QString prefix;
    QStringView rest = trimmed;
    if (rest.startsWith(u"export ")) {
        prefix = QStringLiteral("export ");
        rest = rest.sliced(7);
    }
    // The first `=` ends the key, so `KEY=a=b` still yields `KEY`.
    const qsizetype equals = rest.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    // Spaces around the name are dropped: `export   KEY =x` gives the prefix `export ` and the key
    // `KEY`. A replaced row is rebuilt from these two parts, so it loses such spaces.
    QString key = text::trimmedWhitespace(rest.first(equals));
    if (!WorkspaceItemReference::isEnvironmentVariableName(key))
        return std::nullopt;
    return std::pair{prefix, key};
}

QString preview(const QList<Plan::Replacement>& replacements)
{
    if (replacements.isEmpty())
        return QStringLiteral("No matching env rows found.");
    QStringList lines;
    for (const Plan::Replacement& replacement : replacements) {
        lines.append(u'-' + replacement.oldLine);
        lines.append(u'+' + replacement.newLine);
    }
    return lines.join(u'\n');
}

Plan makePlan(const QString& workspaceRoot, const QString& envFileRelativePath,
              const QList<ClipboardSecretImportSavedReference>& references, const QSet<QString>& names)
{
    Plan plan;
    plan.envFileRelativePath = validatedEnvFilePath(envFileRelativePath);
    // Made absolute now, so a later apply does not depend on the current directory of the process.
    plan.workspaceRoot = QDir::cleanPath(QDir(workspaceRoot).absolutePath());
    const QString path = locatedPath(plan.workspaceRoot, plan.envFileRelativePath);

    QHash<QString, QString> uriByName;
    // A reference that fails the check is skipped before the insert, so it cannot displace an
    // earlier usable one of the same name.
    for (const ClipboardSecretImportSavedReference& reference : references) {
        if (isInertReference(reference.uri))
            uriByName.insert(reference.name, reference.uri);
    }

    const WorkspaceFile::Contents contents = WorkspaceFile::read(path);
    plan.source = contents.fingerprint;
    // Splitting on the line feed and joining with it again gives untouched rows back exactly. A
    // final line break survives as an empty last element.
    QStringList lines = decoded(contents, plan.envFileRelativePath).split(u'\n');
    for (QString& line : lines) {
        const auto assignment = parseEnvAssignment(line);
        if (!assignment || !names.contains(assignment->second) || !uriByName.contains(assignment->second))
            continue;
        const auto& [prefix, key] = *assignment;
        const QString newLine = prefix + key + u'=' + uriByName.value(key);
        // For `export TOKEN=abc` the old line recorded is `export TOKEN=<concealed by kestrow>`,
        // so the secret never enters the replacements or the preview built from them.
        plan.replacements.append({key, prefix + key + QStringLiteral("=<concealed by kestrow>"), newLine});
        // A CRLF file stays CRLF: the row keeps its own line ending.
        line = line.endsWith(u'\r') ? newLine + u'\r' : newLine;
    }
    plan.output = lines.join(u'\n');
    plan.preview = preview(plan.replacements);
    return plan;
}

void apply(const Plan& plan)
{
    // The path is checked and located anew, because links and files on disk may have changed since
    // the plan was made.
    const QString validated = validatedEnvFilePath(plan.envFileRelativePath);
    const QString path = locatedPath(plan.workspaceRoot, validated);
    const WorkspaceFile::Contents current = WorkspaceFile::read(path);
    if (current.fingerprint != plan.source)
        throw ClipboardWorkspaceEnvPatchError(Code::envFileChanged, validated);
    WorkspaceFile::replace(path, plan.output.toUtf8(), current.mode);
}

} // namespace ClipboardWorkspaceEnvPatch
} // namespace kestrow
