/*
 * Checks the parts of a remote approval and rewrites each into one canonical form, so that equal
 * values end up as equal strings and lists. Text passes a coarse size guard first, then NFC, then
 * the check for control and format scalars, and last its own byte limit, measured on the
 * normalised form. The functions share no state and report a refusal by throwing through fail().
 * Scope and capabilities have to be normalised before the items, because normalizeApprovalItems
 * compares folder paths and kinds with them exactly as given.
 */
#include "bridge/RemoteJITApprovalNormalization.h"

#include <QSet>

#include <algorithm>

namespace kestrow::RemoteJITApprovalNormalization {

namespace {

using Code = RemoteJITApprovalValidationErrorCode;

[[noreturn]] void fail(Code code)
{
    throw RemoteJITApprovalValidationError(code);
}

// The white space the approval folder-path rule trims from each piece.
bool isApprovalPathWhiteSpace(char16_t c)
{
    // The range ends at U+200B, a format character. At the edge of a piece it is therefore trimmed
    // away, while inside a piece it survives to the scalar check and makes the path invalid.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200b) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool isAsciiWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20;
}

template <typename Predicate>
QString trimmedBy(const QString& text, Predicate isSpace)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The second loop stops at begin, so text made only of white space gives an empty result: for
    // two spaces begin reaches 2, end stays 2 and the slice has length 0.
    while (begin < end && isSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString nfc(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

std::optional<QString> normalizedOptional(const std::optional<QString>& text, qsizetype limit)
{
    // Absent stays absent, but a present empty string is not taken as absent:
    // normalizeApprovalText refuses it with invalidString.
    if (!text)
        return std::nullopt;
    return normalizeApprovalText(*text, limit);
}

} // namespace

qsizetype utf8Length(const QString& text, qsizetype stopAfter)
{
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    // The limit is tested before each character, so the last one counted can carry the result past
    // stopAfter: at 255 bytes with stopAfter 255, a following emoji gives 259. A result above
    // stopAfter means only "too long"; it is not the length of the text.
    for (qsizetype i = 0; i < size && bytes <= stopAfter; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is one scalar of four UTF-8 bytes. The low half is skipped here, or
            // it would be counted again as three more bytes.
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

bool containsControlOrFormatScalar(const QString& text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        char32_t scalar = c;
        // A pair must be joined before its category is looked up. U+E0001, a format character, is
        // recognised only as a whole scalar, and without the join every emoji would be refused as
        // a stray surrogate.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            scalar = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return true;
        }
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

void checkApprovalTextSize(const QString& text)
{
    // Callers run this before NFC or splitting, which bounds the work those steps can be made to
    // do. A text of exactly kMaximumTextBytes still passes.
    if (utf8Length(text) > kMaximumTextBytes)
        fail(Code::oversized);
}

QString normalizeApprovalText(const QString& text, qsizetype limit)
{
    checkApprovalTextSize(text);
    QString normalized = nfc(text);
    if (normalized.isEmpty() || containsControlOrFormatScalar(normalized))
        fail(Code::invalidString);
    // The limit applies after NFC because composing changes the length: "e" with a combining acute
    // accent is three bytes and becomes two. With a limit of 255, 253 letters followed by that
    // pair measure 256 bytes on input and still pass.
    if (utf8Length(normalized, limit) > limit)
        fail(Code::oversized);
    return normalized;
}

std::optional<QString> normalizeApprovalFolderPath(const QString& path)
{
    checkApprovalTextSize(path);
    QStringList kept;
    // " Work / /Servers/" splits into " Work ", " ", "Servers" and an empty piece, and gives
    // "Work/Servers". Pieces such as "." and ".." have no special meaning here and stay as names,
    // unlike in normalizeApprovalWorkingDirectory.
    for (const QString& piece : path.split(u'/')) {
        const QString trimmed = trimmedBy(piece, isApprovalPathWhiteSpace);
        if (trimmed.isEmpty())
            continue;
        QString normalized = nfc(trimmed);
        if (containsControlOrFormatScalar(normalized))
            fail(Code::invalidPath);
        kept.append(std::move(normalized));
    }
    if (kept.isEmpty())
        return std::nullopt;
    QString joined = kept.join(u'/');
    // The limit covers the joined path, separators included, so many short pieces can exceed it
    // together.
    if (utf8Length(joined, kMaximumPathBytes) > kMaximumPathBytes)
        fail(Code::oversized);
    return joined;
}

QString normalizeApprovalWorkingDirectory(const QString& path)
{
    checkApprovalTextSize(path);
    if (!path.startsWith(u'/'))
        fail(Code::invalidPath);
    QStringList kept;
    // Dots are resolved on the text alone, without looking at the disk or at symbolic links:
    // "/a/./b/../c" keeps a, adds b, drops b again, adds c and gives "/a/c". Pieces are not
    // trimmed, since spaces belong to a directory's name.
    for (const QString& piece : path.split(u'/')) {
        if (piece.isEmpty() || piece == u".")
            continue;
        if (piece == u"..") {
            if (kept.isEmpty())
                fail(Code::invalidPath);
            kept.removeLast();
            continue;
        }
        // Each named piece is checked as it is met, so a control character is refused even in a
        // piece that a later ".." would remove.
        QString normalized = nfc(piece);
        if (containsControlOrFormatScalar(normalized))
            fail(Code::invalidPath);
        kept.append(std::move(normalized));
    }
    // With no piece kept, as for "/" or "/a/..", the result is "/" and not an empty string.
    QString joined = u'/' + kept.join(u'/');
    if (utf8Length(joined, kMaximumPathBytes) > kMaximumPathBytes)
        fail(Code::oversized);
    return joined;
}

QString normalizeApprovalEnvironmentName(const QString& name)
{
    checkApprovalTextSize(name);
    // Only the ends are trimmed, and only of ASCII white space. A no-break space at the edge stays
    // part of the name, and a tab in the middle is refused as a control character.
    QString normalized = nfc(trimmedBy(name, isAsciiWhiteSpace));
    if (normalized.isEmpty() || containsControlOrFormatScalar(normalized))
        fail(Code::invalidEnvironment);
    if (utf8Length(normalized, kMaximumEnvironmentBytes) > kMaximumEnvironmentBytes)
        fail(Code::oversized);
    return normalized;
}

void validateApprovalTimes(std::int64_t issuedAtMilliseconds, std::int64_t grantExpiresAtMilliseconds)
{
    // The issue time leaves room for the request's 90 seconds below the limit.
    constexpr std::int64_t latestIssue =
        kRemoteJITApprovalTimeLimitMilliseconds - kRemoteJITApprovalRequestLifetimeMilliseconds - 1;
    const bool issueInRange = issuedAtMilliseconds >= 0 && issuedAtMilliseconds <= latestIssue;
    const bool expiryInRange =
        grantExpiresAtMilliseconds >= 0 && grantExpiresAtMilliseconds < kRemoteJITApprovalTimeLimitMilliseconds;
    if (!issueInRange || !expiryInRange)
        fail(Code::invalidTime);
    // The range checks above must come first: with both times between 0 and the limit, this
    // subtraction cannot overflow.
    const std::int64_t lifetime = grantExpiresAtMilliseconds - issuedAtMilliseconds;
    // For a request issued at 1,000, an expiry of 1,000 is refused as a lifetime of 0, and
    // 86,401,000 is the latest one accepted.
    if (lifetime < 1 || lifetime > kMaximumGrantLifetimeMilliseconds)
        fail(Code::invalidTime);
}

AgentJITCallerFingerprint normalizeApprovalCallerFingerprint(const AgentJITCallerFingerprint& fingerprint)
{
    AgentJITCallerFingerprint result;
    result.processName = normalizeApprovalText(fingerprint.processName, kMaximumShortTextBytes);
    result.bundleIdentifier = normalizedOptional(fingerprint.bundleIdentifier, kMaximumShortTextBytes);
    result.signingTeamId = normalizedOptional(fingerprint.signingTeamId, kMaximumShortTextBytes);
    result.signingIdentity = normalizedOptional(fingerprint.signingIdentity, kMaximumLongTextBytes);
    result.parentProcessName = normalizedOptional(fingerprint.parentProcessName, kMaximumShortTextBytes);
    result.parentBundleIdentifier = normalizedOptional(fingerprint.parentBundleIdentifier, kMaximumShortTextBytes);
    result.hostProcessName = normalizedOptional(fingerprint.hostProcessName, kMaximumShortTextBytes);
    result.hostBundleIdentifier = normalizedOptional(fingerprint.hostBundleIdentifier, kMaximumShortTextBytes);
    // The session scope and working directory are optional in the type but required for a remote
    // approval. Both tests must stay ahead of the dereferences below.
    if (!fingerprint.sessionScope)
        fail(Code::invalidString);
    if (!fingerprint.workingDirectory)
        fail(Code::invalidPath);
    result.sessionScope = normalizeApprovalText(*fingerprint.sessionScope, kMaximumLongTextBytes);
    result.workingDirectory = normalizeApprovalWorkingDirectory(*fingerprint.workingDirectory);
    return result;
}

QList<AgentJITCapability> normalizeApprovalCapabilities(const QList<AgentJITCapability>& capabilities)
{
    if (capabilities.size() > 2)
        fail(Code::invalidCapabilities);
    const QSet<AgentJITCapability> set(capabilities.begin(), capabilities.end());
    // A set smaller than the list means a repeated entry: [list, list] gives one element against
    // two. An empty list fails because it lacks list.
    if (set.size() != capabilities.size() || !set.contains(AgentJITCapability::list))
        fail(Code::invalidCapabilities);
    // The order is fixed whatever the input order was, so [list, exec] also becomes [exec, list].
    if (set.contains(AgentJITCapability::exec))
        return {AgentJITCapability::exec, AgentJITCapability::list};
    return {AgentJITCapability::list};
}

AgentJITFolderScope normalizeApprovalFolderScope(const AgentJITFolderScope& scope)
{
    if (scope.isRoot())
        return AgentJITFolderScope::root();
    // A folder scope whose path has nothing left, such as "/", is refused. Treating it as the root
    // would change what the request covers.
    std::optional<QString> path = normalizeApprovalFolderPath(scope.path());
    if (!path)
        fail(Code::invalidScope);
    return AgentJITFolderScope::folder(std::move(*path));
}

std::optional<EnvironmentAccessScope> normalizeApprovalEnvironmentScope(
    const std::optional<EnvironmentAccessScope>& scope)
{
    // Only a named environment carries text to normalise; an absent or default-only scope is
    // returned unchanged.
    if (!scope || scope->isDefaultOnly())
        return scope;
    return EnvironmentAccessScope::named(normalizeApprovalEnvironmentName(scope->environment()));
}

QList<RemoteJITApprovalItemReference> normalizeApprovalItems(const QList<RemoteJITApprovalItemReference>& items,
                                                             const AgentJITFolderScope& scope,
                                                             const QList<AgentJITCapability>& capabilities)
{
    if (items.isEmpty())
        fail(Code::invalidItems);
    if (items.size() > kMaximumItems)
        fail(Code::oversized);
    const bool exec = capabilities.contains(AgentJITCapability::exec);
    // The trailing slash keeps the prefix test on folder boundaries: scope "Work" covers
    // "Work/Servers" but not "Workshop". The scope's own path lacks the slash and needs the
    // separate equality test below.
    const QString scopePrefix = scope.isRoot() ? QString() : scope.path() + u'/';
    QSet<QUuid> seen;
    QList<RemoteJITApprovalItemReference> result;
    result.reserve(items.size());
    for (const RemoteJITApprovalItemReference& given : items) {
        // Duplicates are judged by id alone, so the same id with another kind or folder is refused
        // too.
        if (seen.contains(given.id))
            fail(Code::duplicateItem);
        seen.insert(given.id);
        // Normalising an item built by its own constructor changes nothing; one put together
        // field by field gets the same treatment as any other input.
        RemoteJITApprovalItemReference item =
            RemoteJITApprovalItemReference::make(given.id, given.kind, given.folderPath);
        // A root scope takes only items without a folder, not the whole tree. A folder scope takes
        // items in that folder and at any depth below it.
        const bool inScope = scope.isRoot() ? !item.folderPath
                                            : item.folderPath && (*item.folderPath == scope.path() ||
                                                                  item.folderPath->startsWith(scopePrefix));
        if (!inScope || (exec && item.kind == RemoteJITApprovalItemKind::ssh))
            fail(Code::invalidItems);
        result.append(std::move(item));
    }
    // Ids are unique by now, so kind and id settle every comparison and the result does not depend
    // on the input order.
    std::sort(result.begin(), result.end(), approvalItemPrecedes);
    return result;
}

bool bytesPrecede(QByteArrayView a, QByteArrayView b)
{
    // Plain char may be signed, in which case byte 0xC3 would compare as negative and sort before
    // "a". The casts keep the order the same on every platform.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

bool approvalItemPrecedes(const RemoteJITApprovalItemReference& a, const RemoteJITApprovalItemReference& b)
{
    if (a.kind != b.kind)
        return std::uint8_t(a.kind) < std::uint8_t(b.kind);
    const QByteArray aId = uuidBytes(a.id);
    const QByteArray bId = uuidBytes(b.id);
    if (aId != bId)
        return bytesPrecede(aId, bId);
    const auto folderKey = [](const std::optional<QString>& path) {
        // The leading byte puts an absent folder before any present one and keeps it distinct from
        // an empty path.
        return path ? QByteArray(1, '\x01') + path->toUtf8() : QByteArray(1, '\x00');
    };
    return bytesPrecede(folderKey(a.folderPath), folderKey(b.folderPath));
}

QByteArray uuidBytes(const QUuid& id)
{
    return id.toRfc4122();
}

} // namespace kestrow::RemoteJITApprovalNormalization
