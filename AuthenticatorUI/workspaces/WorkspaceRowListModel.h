#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

namespace kestrow {

// The rows of the workspace list as a list model whose only role, "row", holds one row's values.
// An update with the same workspaces in the same order changes only the rows whose values
// differ, so a row that streams console output or opens a menu is redrawn alone and no other
// row loses its state; any other change resets the list.
class WorkspaceRowListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Whether any row's values moved.
    bool update(const QVariantList& rows);
    // How often a row was redrawn since the last reset; for tests.
    int changedRowCount() const { return m_changedRows; }

private:
    QList<QVariantMap> m_rows;
    int m_changedRows = 0;
};

} // namespace kestrow
