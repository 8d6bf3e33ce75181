/*
 * Presents the folder tree as a flat list, one row per line, with nesting given as a depth. Names,
 * paths and counts come from the stored lines, while codes, countdowns and selection are read
 * through m_sources at the moment data is called. Because of that, a change in those sources needs
 * no new lines, just one of the refresh methods to make the views read again. A change in the tree
 * goes through setLines, which keeps unchanged rows in place.
 */
#include "AuthenticatorUI/accounts/AccountRowsModel.h"

#include "AuthenticatorUI/accounts/AccountCodes.h"
#include "AuthenticatorUI/design/DesignSystem.h"

#include <algorithm>

namespace kestrow::accounts {
namespace {

using Row = AccountListViewModel::FolderTreeRow;

QString issuerAndLabel(const Account& account)
{
    return account.label.isEmpty() ? account.issuer : account.issuer + QStringLiteral(", ") + account.label;
}

} // namespace

int AccountRowsModel::rowCount(const QModelIndex& parent) const
{
    // A row has no child rows, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QHash<int, QByteArray> AccountRowsModel::roleNames() const
{
    // Delegates bind to these strings. CheckedRole goes by "picked", not by a name like its own.
    return {{RowIdRole, "rowId"},
            {KindRole, "kind"},
            {DepthRole, "depth"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {FolderPathRole, "folderPath"},
            {ItemCountRole, "itemCount"},
            {ExpandedRole, "expanded"},
            {AccountIdRole, "accountId"},
            {CodeRole, "code"},
            {SpokenCodeRole, "spokenCode"},
            {SecondsRole, "seconds"},
            {ProgressRole, "progress"},
            {CountdownColorRole, "countdownColor"},
            {ShowsCountdownRole, "showsCountdown"},
            {FavoriteRole, "favorite"},
            {SelectedRole, "selected"},
            {CopiedRole, "copied"},
            {AccessibleNameRole, "accessibleName"},
            {SelectingRole, "selecting"},
            {CheckedRole, "picked"},
            {AccessibleHintRole, "accessibleHint"},
            {HasSubfoldersRole, "hasSubfolders"},
            {CliEnabledRole, "cliEnabled"},
            {AccessibleValueRole, "accessibleValue"},
            {CompactAccessibleHintRole, "compactAccessibleHint"},
            {TogglableRole, "togglable"}};
}

QVariant AccountRowsModel::data(const QModelIndex& index, int role) const
{
    // A row past the end gives an empty value, as does a role that does not apply to the kind of
    // row.
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const Line& line = m_lines[index.row()];
    if (const Row::Folder* folder = line.row.folder()) {
        switch (role) {
        case RowIdRole:
            return line.row.id;
        case KindRole:
            return QStringLiteral("folder");
        case DepthRole:
            return line.depth;
        case TitleRole:
            return folder->name;
        case FolderPathRole:
            return folder->fullPath.value_or(QString());
        case ItemCountRole:
            return int(folder->itemCount);
        case ExpandedRole:
            return line.expanded;
        case TogglableRole:
            return line.togglable;
        case AccessibleNameRole:
            // Just the count 1 takes the singular: 0 reads "0 items".
            return folder->name + (folder->itemCount == 1 ? QStringLiteral(", 1 item")
                                                          : QStringLiteral(", %1 items").arg(folder->itemCount));
        case AccessibleHintRole:
            return line.togglable ? QStringLiteral("Double-click to expand or collapse") : QString();
        case HasSubfoldersRole:
            // Looks at direct children only, and accounts among them do not count. A row without a
            // child list gives false.
            return line.row.children && std::any_of(line.row.children->begin(), line.row.children->end(),
                                                    [](const Row& child) { return child.folder() != nullptr; });
        default:
            return {};
        }
    }
    // The row's kind is either a folder or an account, so once the folder branch is passed this
    // pointer is not null.
    const Account& account = *line.row.account();
    // A missing lock source counts as unlocked. While locked, the code is blanked here, before the
    // roles for its shown, spoken and accessible forms use it; the countdown goes on.
    const bool locked = m_sources.locked && *m_sources.locked;
    // An account with no entry yet gives an empty code, and likewise 0 seconds below.
    const QString code = m_sources.list && !locked ? m_sources.list->codes().value(account.id) : QString();
    const double remaining = m_sources.list ? m_sources.list->remainings().value(account.id) : 0.0;
    const double progress = countdownProgress(remaining, account.period);
    switch (role) {
    case RowIdRole:
        return line.row.id;
    case KindRole:
        return QStringLiteral("account");
    case DepthRole:
        return line.depth;
    case TitleRole:
        return account.issuer;
    case SubtitleRole:
        return account.label;
    case FolderPathRole:
        return account.folderPath.value_or(QString());
    case AccountIdRole:
        return account.id.toString(QUuid::WithoutBraces);
    case CodeRole:
        return design::DesignSystem::formatCode(code);
    case SpokenCodeRole:
        return spokenCode(code);
    case SecondsRole:
        return wholeSeconds(remaining);
    case ProgressRole:
        return progress;
    case CountdownColorRole:
        return countdownColorToken(progress);
    case ShowsCountdownRole:
        return showsCountdown(account);
    case FavoriteRole:
        return account.isFavorite;
    case SelectedRole:
        return m_sources.selected && *m_sources.selected == account.id;
    case CopiedRole:
        return m_sources.copied && m_sources.copied->contains(account.id);
    case AccessibleNameRole:
        return issuerAndLabel(account);
    case SelectingRole:
        return m_sources.selecting && *m_sources.selecting;
    case CheckedRole:
        return m_sources.checked && m_sources.checked->contains(account.id);
    case AccessibleHintRole:
        return m_sources.selecting && *m_sources.selecting ? QStringLiteral("Double-click to toggle selection")
                                                           : QStringLiteral("Double-click to view details");
    case CliEnabledRole:
        return account.isCliEnabled;
    case AccessibleValueRole:
        return QStringLiteral("Code: %1, expires in %2 seconds").arg(spokenCode(code)).arg(wholeSeconds(remaining));
    // The compact row copies on a click where the list row selects.
    case CompactAccessibleHintRole:
        return m_sources.selecting && *m_sources.selecting ? QStringLiteral("Double-click to toggle selection")
                                                           : QStringLiteral("Double-click to copy code");
    default:
        return {};
    }
}

void AccountRowsModel::setLines(QList<Line> lines)
{
    // Only the run of lines that changed is removed and inserted, so the rows on either side keep
    // their delegates: a folder springing open under a drag leaves the dragged row, whose drag
    // is still running, in place. The lines kept then reread what they show.
    const auto sameLine = [](const Line& a, const Line& b) { return a.row.id == b.row.id && a.depth == b.depth; };
    // For old lines A B C and new lines A X Y C, prefix and suffix are both 1, so row 1 is removed
    // and rows 1 to 2 are inserted.
    const qsizetype oldSize = m_lines.size();
    const qsizetype newSize = lines.size();
    qsizetype prefix = 0;
    while (prefix < oldSize && prefix < newSize && sameLine(m_lines[prefix], lines[prefix]))
        ++prefix;
    qsizetype suffix = 0;
    // The suffix may use only what the prefix left. Otherwise a single unchanged line would be
    // counted from both ends, and the removed count would be 1 - 1 - 1 = -1.
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           sameLine(m_lines[oldSize - 1 - suffix], lines[newSize - 1 - suffix]))
        ++suffix;
    if (const qsizetype removed = oldSize - prefix - suffix; removed > 0) {
        // The last row is inclusive, hence the - 1. The list must change between the begin and end
        // calls, because rowCount reads its size from m_lines.
        beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
        m_lines.remove(prefix, removed);
        endRemoveRows();
    }
    if (const qsizetype inserted = newSize - prefix - suffix; inserted > 0) {
        beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
        // The lines are copied, not moved, since the whole list is still needed below.
        for (qsizetype i = 0; i < inserted; ++i)
            m_lines.insert(prefix + i, lines[prefix + i]);
        endInsertRows();
    }
    // Kept lines were matched by id and depth alone, so their title, count or expanded state may
    // be new. The sizes agree by now, so the swap needs no row signals, and dataChanged without
    // roles covers every role.
    m_lines = std::move(lines);
    if (!m_lines.isEmpty())
        emit dataChanged(index(0), index(int(m_lines.size()) - 1));
}

// Names the roles that depend on m_sources, whether code, countdown, selection or copied mark. A
// role in data that starts to read m_sources has to be added here, or views keep showing its old
// value.
void AccountRowsModel::refreshLiveRoles()
{
    // With no lines there is no first or last index to report.
    if (m_lines.isEmpty())
        return;
    emit dataChanged(index(0), index(int(m_lines.size()) - 1),
                     {CodeRole, SpokenCodeRole, SecondsRole, ProgressRole, CountdownColorRole, SelectedRole, CopiedRole,
                      SelectingRole, CheckedRole, AccessibleHintRole, AccessibleValueRole, CompactAccessibleHintRole});
}

// The narrower refresh for a change of codes or seconds: selection, copied marks and hints are
// left out, so views need not reread them.
void AccountRowsModel::refreshCodeRoles()
{
    if (m_lines.isEmpty())
        return;
    emit dataChanged(index(0), index(int(m_lines.size()) - 1),
                     {CodeRole, SpokenCodeRole, SecondsRole, ProgressRole, CountdownColorRole, AccessibleValueRole});
}

} // namespace kestrow::accounts
