/*
 * Keeps one value map per row and decides how little to tell the attached views. The rootPath
 * values, compared position by position, settle whether update resets the model or replaces rows
 * in place, and a counter records the rows replaced since the last reset.
 */
#include "AuthenticatorUI/workspaces/WorkspaceRowListModel.h"

namespace kestrow {

int WorkspaceRowListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant WorkspaceRowListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != RowRole)
        return {};
    return m_rows[index.row()];
}

QHash<int, QByteArray> WorkspaceRowListModel::roleNames() const
{
    return {{RowRole, QByteArrayLiteral("row")}};
}

bool WorkspaceRowListModel::update(const QVariantList& rows)
{
    // Only rootPath identifies a row: old [A, B] against new [B, A] already differs at index 0, so
    // a reorder takes the reset path just like a changed length.
    bool sameWorkspaces = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameWorkspaces && i < rows.size(); ++i)
        sameWorkspaces =
            rows[i].toMap().value(QStringLiteral("rootPath")) == m_rows[i].value(QStringLiteral("rootPath"));
    if (!sameWorkspaces) {
        beginResetModel();
        m_rows.clear();
        for (const QVariant& row : rows)
            m_rows.append(row.toMap());
        m_changedRows = 0;
        endResetModel();
        return true;
    }
    bool moved = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QVariantMap next = rows[i].toMap();
        if (next == m_rows[i])
            continue;
        m_rows[i] = std::move(next);
        ++m_changedRows;
        moved = true;
        emit dataChanged(index(int(i)), index(int(i)), {RowRole});
    }
    return moved;
}

} // namespace kestrow
