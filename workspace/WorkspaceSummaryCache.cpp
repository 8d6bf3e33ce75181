/*
 * Finds workspaces on disk, builds or reuses their summaries and merges them with the vault
 * folders no local project uses. loadWorkspaceSummaries drives the work: it first gives the cache
 * the current vault inputs, then resolves and loads the roots, lets directories without setup take
 * over a vault folder of the same name, and adds the remaining vault folders as rows of their own.
 * The cache judges an entry by comparing stored file signatures with fresh ones. Its lock covers
 * only field access, so stat calls and loading run outside it.
 */
#include "workspace/WorkspaceSummaryCache.h"

#include "core/FolderPath.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>

namespace kestrow {

namespace {

// Relative to a workspace root; finding this path below a directory is what makes
// findWorkspaceRoot accept that directory.
const QString kConfigPath = QStringLiteral(".kestrow/workspace.json");

// As a set, the list loses its order and duplicates, so the same folders listed differently do not
// empty the cache. An absent list stays distinct from an empty one.
std::optional<QSet<QString>> asSet(const std::optional<QStringList>& list)
{
    if (!list)
        return std::nullopt;
    return QSet<QString>(list->begin(), list->end());
}

// "Workspaces/api" gives "api"; a text with no pieces, such as "/", comes back unchanged.
QString lastComponent(const QString& folder)
{
    const QStringList pieces = folder.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? folder : pieces.back();
}

// The order a file browser gives names: letter case ignored, runs of digits compared by value.
bool namesInOrder(const QString& a, const QString& b)
{
    // Two cursors are needed because digit runs that compare equal can differ in length, as "07"
    // and "7" do.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros go, but the lookahead keeps the last character, so "007" becomes "7"
            // and "000" becomes "0". After that the longer run is the larger number, which puts
            // "item2" before "item10" without converting to an integer that a long run could
            // overflow.
            const QString da = a.sliced(i, ei - i).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
            const QString db = b.sliced(j, ej - j).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (const int c = QString(a[i]).compare(QString(b[j]), Qt::CaseInsensitive); c != 0)
            return c < 0;
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left comes first: "app" before
    // "app2". Equal remainders give false, as a strict ordering must, so "a01" and "a1" tie and a
    // stable sort keeps their order.
    return (a.size() - i) < (b.size() - j);
}

// stat follows symbolic links, so a dangling link counts as absent, and a failure for another
// reason, such as a directory that may not be searched, does too.
bool fileExists(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

// A failed stat leaves both fields empty. A file that was absent and still is therefore compares
// equal, while its appearing or vanishing changes the signature.
WorkspaceSummaryFileSignature WorkspaceSummaryFileSignature::read(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Seconds and nanoseconds are folded into one 64-bit number: 2 s and 5 ns give 2000000005.
    return {qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_size)};
}

WorkspaceSummaryCache& WorkspaceSummaryCache::shared()
{
    static WorkspaceSummaryCache cache;
    return cache;
}

std::optional<WorkspaceCenterSummary> WorkspaceSummaryCache::summary(const QString& rootPath,
                                                                     const WorkspaceCenterSummary::Context& context)
{
    // The entry is copied out under the lock so that the file checks below can run without it. Two
    // threads may therefore rebuild the same root at once, and the later insert stays.
    std::optional<Entry> entry;
    {
        QMutexLocker locker(&m_lock);
        if (const auto it = m_entries.constFind(rootPath); it != m_entries.constEnd())
            entry = *it;
    }
    // Signatures pair with dependencies by index, so equal lengths are checked before the loop
    // relies on them. The loop stops at the first file that differs.
    if (entry && entry->dependencies.size() == entry->signatures.size()) {
        bool unchanged = true;
        for (qsizetype i = 0; i < entry->dependencies.size() && unchanged; ++i)
            unchanged = WorkspaceSummaryFileSignature::read(entry->dependencies[i]) == entry->signatures[i];
        if (unchanged) {
            QMutexLocker locker(&m_lock);
            ++m_reuseCount;
            return entry->summary;
        }
    }
    auto loaded = WorkspaceCenterSummary::load(rootPath, context);
    std::optional<Entry> fresh;
    if (loaded) {
        // The loaded pair holds the summary first and the files it depends on second, the reverse
        // of their order in Entry.
        fresh = Entry{loaded->second, {}, loaded->first};
        for (const QString& dependency : std::as_const(fresh->dependencies))
            fresh->signatures.append(WorkspaceSummaryFileSignature::read(dependency));
    }
    QMutexLocker locker(&m_lock);
    // Counts attempts, so a load that yields nothing is included.
    ++m_recomputeCount;
    if (fresh) {
        m_entries.insert(rootPath, *fresh);
        return fresh->summary;
    }
    // A failed load also drops the older entry, so the next call tries the files again instead of
    // finding an outdated summary.
    m_entries.remove(rootPath);
    return std::nullopt;
}

void WorkspaceSummaryCache::updateVaultInputs(const std::optional<QStringList>& knownVaultFolders,
                                              const std::optional<WorkspaceVaultReferenceIndex>& index)
{
    const std::optional<QSet<QString>> folders = asSet(knownVaultFolders);
    QMutexLocker locker(&m_lock);
    // The flag tells a first call from a repeated one: without it, a first call with neither
    // folders nor index would match the empty defaults and count as unchanged.
    if (m_hasVaultInputs && m_lastKnownVaultFolders == folders && m_lastVaultIndex == index)
        return;
    m_entries.clear();
    m_lastKnownVaultFolders = folders;
    m_lastVaultIndex = index;
    m_hasVaultInputs = true;
}

int WorkspaceSummaryCache::recomputeCount() const
{
    QMutexLocker locker(&m_lock);
    return m_recomputeCount;
}

int WorkspaceSummaryCache::reuseCount() const
{
    QMutexLocker locker(&m_lock);
    return m_reuseCount;
}

std::optional<QString> findWorkspaceRoot(const QString& path)
{
    const QFileInfo info(path);
    // Made absolute and cleaned, so that climbing by parent passes through real levels and not
    // through "." or ".." pieces.
    QString directory = QDir::cleanPath(QDir(path).absolutePath());
    // Only an existing non-directory starts from its parent; a path that does not exist is tried
    // as a directory itself.
    if (info.exists() && !info.isDir())
        directory = QFileInfo(directory).path();
    for (;;) {
        if (fileExists(QDir(directory).filePath(kConfigPath)))
            return directory;
        const QString parent = QFileInfo(directory).path();
        // The top directory is its own parent, which is what ends the loop.
        if (parent == directory)
            return std::nullopt;
        directory = parent;
    }
}

bool isWorkspaceVaultFolder(const QString& folder)
{
    // Empty pieces are skipped, so "/Workspaces/api/" qualifies; "Workspaces/a/b" and
    // "workspaces/api" do not.
    const QStringList pieces = folder.split(u'/', Qt::SkipEmptyParts);
    return pieces.size() == 2 && pieces.front() == QLatin1String("Workspaces");
}

QStringList unlinkedWorkspaceFolderCandidates(const std::optional<QStringList>& knownVaultFolders,
                                              const std::optional<WorkspaceVaultReferenceIndex>& index)
{
    if (!knownVaultFolders || !index)
        return {};
    QStringList candidates;
    for (const QString& known : *knownVaultFolders) {
        // Folders are normalized before the duplicate check, so two spellings with one normal form
        // yield one candidate; those without a normal form are skipped.
        const std::optional<QString> folder = normalizeFolderPath(known);
        if (!folder || candidates.contains(*folder))
            continue;
        if (isWorkspaceVaultFolder(*folder) && index->hasCredentialItemsInWorkspaceFolder(*folder))
            candidates.append(*folder);
    }
    std::stable_sort(candidates.begin(), candidates.end(), namesInOrder);
    return candidates;
}

QString workspaceFolderIdentifier(const QString& folder)
{
    QString encoded = QStringLiteral("kestrow://workspace-folder/");
    // Walking whole code points keeps a character outside the basic plane in one piece, so its
    // category is right and its UTF-8 form is complete.
    for (const char32_t scalar : folder.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        const bool kept = QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
                          category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing ||
                          scalar == U'-' || scalar == U'.' || scalar == U'_' || scalar == U'~';
        const QString text = QString::fromUcs4(&scalar, 1);
        if (kept) {
            encoded += text;
            continue;
        }
        // Each UTF-8 byte becomes "%" and two uppercase hex digits, so "Workspaces/my app" ends as
        // "Workspaces%2Fmy%20app". The quint8 cast keeps bytes above 127 from turning negative.
        for (const char byte : text.toUtf8())
            encoded += u'%' + QString::number(quint8(byte), 16).toUpper().rightJustified(2, u'0');
    }
    return encoded;
}

QList<WorkspaceCenterSummary> unlinkedWorkspaceFolderSummaries(const QStringList& candidates, const QSet<QString>& used)
{
    QList<WorkspaceCenterSummary> summaries;
    for (const QString& candidate : candidates) {
        // An exact text match, so the used folders must be normalized in the same way as the
        // candidates.
        if (used.contains(candidate))
            continue;
        WorkspaceCenterSummary summary;
        // No local directory stands behind this row, so the encoded folder takes the place of a
        // root path.
        summary.rootPath = workspaceFolderIdentifier(candidate);
        summary.name = lastComponent(candidate);
        summary.folder = candidate;
        summary.hasVaultItemsInWorkspaceFolder = true;
        summary.isSetupMissing = true;
        summary.isProjectLinkMissing = true;
        summaries.append(summary);
    }
    return summaries;
}

QList<WorkspaceCenterSummary> loadWorkspaceSummaries(const QStringList& searchRoots, const QStringList& exactRoots,
                                                     const WorkspaceCenterSummary::Context& context,
                                                     WorkspaceSummaryCache* cache)
{
    // Must come before the first summary call, so that entries built from other vault inputs are
    // gone by then.
    if (cache)
        cache->updateVaultInputs(context.knownVaultFolders, context.index);
    const auto summaryOf = [&](const QString& root) -> std::optional<WorkspaceCenterSummary> {
        if (cache)
            return cache->summary(root, context);
        if (auto loaded = WorkspaceCenterSummary::load(root, context))
            return loaded->first;
        return std::nullopt;
    };
    // Shared by both loops. A root is recorded before it is loaded, so one that fails as a search
    // root is not tried again as an exact root.
    QSet<QString> seen;
    QList<WorkspaceCenterSummary> linked;
    for (const QString& path : searchRoots) {
        const std::optional<QString> root = findWorkspaceRoot(path);
        if (!root || seen.contains(*root))
            continue;
        seen.insert(*root);
        if (auto summary = summaryOf(*root))
            linked.append(std::move(*summary));
    }
    for (const QString& path : exactRoots) {
        // An exact root is taken as given, without climbing to an enclosing workspace.
        const QString root = QDir::cleanPath(QDir(path).absolutePath());
        if (seen.contains(root))
            continue;
        seen.insert(root);
        std::optional<WorkspaceCenterSummary> summary = summaryOf(root);
        // Only a directory with no configuration gets the not-set-up summary; one whose
        // configuration exists but does not load is left out of the list.
        if (!summary && QFileInfo(root).isDir() && !fileExists(QDir(root).filePath(kConfigPath)))
            summary = WorkspaceCenterSummary::notSetUp(root);
        if (summary)
            linked.append(std::move(*summary));
    }

    const QStringList candidates = unlinkedWorkspaceFolderCandidates(context.knownVaultFolders, context.index);
    // Keys ignore letter case and outer spaces. When two candidates share a key, the first in
    // sorted order is kept.
    QHash<QString, QString> byName;
    for (const QString& candidate : candidates) {
        const QString key = lastComponent(candidate).trimmed().toLower();
        if (!byName.contains(key))
            byName.insert(key, candidate);
    }
    for (WorkspaceCenterSummary& summary : linked) {
        if (!summary.isSetupMissing || summary.isProjectLinkMissing)
            continue;
        const auto it = byName.constFind(summary.name.trimmed().toLower());
        if (it == byName.constEnd())
            continue;
        // The row now stands for the vault folder. Setting the folder here, before the used set is
        // built, keeps that folder from also getting a row of its own.
        summary.folder = *it;
        summary.isWorkspaceFolderMissing = false;
        summary.hasVaultItemsInWorkspaceFolder = true;
        summary.availableEnvironments.clear();
        summary.activeEnvironment.reset();
        summary.isProjectLinkMissing = true;
    }
    QSet<QString> used;
    for (const WorkspaceCenterSummary& summary : std::as_const(linked)) {
        if (const std::optional<QString> folder = normalizeFolderPath(summary.folder))
            used.insert(*folder);
    }
    // Linked rows go first, and the stable sort keeps them ahead of vault-only rows whose names
    // compare equal.
    QList<WorkspaceCenterSummary> result = linked + unlinkedWorkspaceFolderSummaries(candidates, used);
    std::stable_sort(
        result.begin(), result.end(),
        [](const WorkspaceCenterSummary& a, const WorkspaceCenterSummary& b) { return namesInOrder(a.name, b.name); });
    return result;
}

} // namespace kestrow
