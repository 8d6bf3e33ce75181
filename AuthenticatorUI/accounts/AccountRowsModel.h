#pragma once

#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace kestrow::accounts {

// The visible lines of the account browser's list: in tree mode the folders (open ones with
// their contents) and then the unfiled accounts; while searching every folder with matches,
// open. Codes and countdowns change in place once a second, so only the lines on screen redraw.
class AccountRowsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        KindRole,
        DepthRole,
        TitleRole,
        SubtitleRole,
        FolderPathRole,
        ItemCountRole,
        ExpandedRole,
        AccountIdRole,
        CodeRole,
        SpokenCodeRole,
        SecondsRole,
        ProgressRole,
        CountdownColorRole,
        ShowsCountdownRole,
        FavoriteRole,
        SelectedRole,
        CopiedRole,
        AccessibleNameRole,
        SelectingRole,
        CheckedRole,
        AccessibleHintRole,
        HasSubfoldersRole,
        CliEnabledRole,
        AccessibleValueRole,
        CompactAccessibleHintRole,
        TogglableRole,
    };

    struct Line {
        AccountListViewModel::FolderTreeRow row;
        int depth = 0;
        bool expanded = false;
        bool togglable = true; // false while searching: every folder shows open
    };

    explicit AccountRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // What the lines read: the list view model's codes, the selection and the copied marks.
    struct Sources {
        const AccountListViewModel* list = nullptr;
        const std::optional<QUuid>* selected = nullptr;
        const QSet<QUuid>* copied = nullptr;
        const bool* locked = nullptr; // while locked the lines carry no code
        const bool* selecting = nullptr;
        const QSet<QUuid>* checked = nullptr; // the accounts picked in selection mode
    };
    void setSources(Sources sources) { m_sources = sources; }
    void setLines(QList<Line> lines);
    // The code, countdown, selection and copied roles of every line changed.
    void refreshLiveRoles();
    // Only the code and countdown roles changed: what a tick of the code timer changes.
    void refreshCodeRoles();
    const QList<Line>& lines() const { return m_lines; }

private:
    QList<Line> m_lines;
    Sources m_sources;
};

} // namespace kestrow::accounts
