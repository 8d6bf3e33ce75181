// The account list's manual order, kept within the favourites and within the others, and
// stored in the repository after each move.
#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "AuthenticatorUI/accounts/AccountListRules.h"

#include "platform/Error.h"

#include <algorithm>

namespace kestrow::accounts {

using accountlist::indexOf;

namespace {

// Favourites stand first in m_accounts, so this count is also the index of the first account that
// is not a favourite.
qsizetype favouriteCount(const QList<Account>& list)
{
    return std::count_if(list.begin(), list.end(), [](const Account& a) { return a.isFavorite; });
}

} // namespace

bool AccountListViewModel::canMoveUp(const Account& account) const
{
    // A search leaves m_accounts holding just the matches, and finishMove copies that list over
    // m_allAccounts, so a move then would lose the hidden accounts. An account absent from the
    // list cannot move either.
    const qsizetype i = indexOf(m_accounts, account.id);
    if (!m_searchText.isEmpty() || i < 0)
        return false;
    // With 2 favourites, index 2 is the first of the others and stays put, while index 3 may move
    // up to 2.
    return account.isFavorite ? i > 0 : i > favouriteCount(m_accounts);
}

bool AccountListViewModel::canMoveDown(const Account& account) const
{
    const qsizetype i = indexOf(m_accounts, account.id);
    if (!m_searchText.isEmpty() || i < 0)
        return false;
    // With 2 favourites among 5 accounts, index 1 ends the favourites and index 4 ends the others,
    // so neither can move down.
    return account.isFavorite ? i < favouriteCount(m_accounts) - 1 : i < m_accounts.size() - 1;
}

void AccountListViewModel::moveUp(const Account& account)
{
    if (!canMoveUp(account))
        return;
    const qsizetype i = indexOf(m_accounts, account.id);
    // canMoveUp has ruled out the first place of each group, so i - 1 exists and lies in the same
    // group.
    m_accounts.swapItemsAt(i, i - 1);
    finishMove();
}

void AccountListViewModel::moveDown(const Account& account)
{
    if (!canMoveDown(account))
        return;
    const qsizetype i = indexOf(m_accounts, account.id);
    m_accounts.swapItemsAt(i, i + 1);
    finishMove();
}

void AccountListViewModel::moveToTop(const Account& account)
{
    if (!canMoveUp(account))
        return;
    const Account moving = m_accounts.takeAt(indexOf(m_accounts, account.id));
    m_accounts.insert(account.isFavorite ? 0 : favouriteCount(m_accounts), moving);
    finishMove();
}

void AccountListViewModel::moveToBottom(const Account& account)
{
    if (!canMoveDown(account))
        return;
    const Account moving = m_accounts.takeAt(indexOf(m_accounts, account.id));
    // The count is taken after the removal: with 3 favourites, taking one leaves 2, and inserting
    // at 2 puts it last among them.
    if (account.isFavorite)
        m_accounts.insert(favouriteCount(m_accounts), moving);
    else
        m_accounts.append(moving);
    finishMove();
}

// The destination is a gap in the list as it stands before the move, from 0 to the list's size. A
// bad offset, a mix of favourites and others, or a gap in the other group leaves the list
// unchanged.
void AccountListViewModel::moveAccountsAtOffsets(const QList<qsizetype>& offsets, qsizetype destination)
{
    if (!m_searchText.isEmpty() || destination < 0 || destination > m_accounts.size())
        return;
    QList<qsizetype> positions = offsets;
    // The binary search below needs sorted positions.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (std::any_of(positions.begin(), positions.end(), [&](qsizetype p) { return p < 0 || p >= m_accounts.size(); }))
        return;
    const auto favourites =
        std::count_if(positions.begin(), positions.end(), [&](qsizetype p) { return m_accounts[p].isFavorite; });
    if (favourites != 0 && favourites != positions.size())
        return;
    const qsizetype boundary = favouriteCount(m_accounts);
    const bool onlyFavourites = favourites == positions.size(); // also when nothing moves
    if (onlyFavourites ? destination > boundary : destination < boundary)
        return;
    QList<Account> moving;
    QList<Account> rest;
    qsizetype insertAt = 0;
    for (qsizetype p = 0; p < m_accounts.size(); ++p) {
        // The gap becomes an index among the accounts that stay: for A B C D with positions 0 and
        // 2 and destination 3, only B precedes it, so insertAt is 1 and the result is B A C D.
        if (p == destination)
            insertAt = rest.size();
        if (std::binary_search(positions.begin(), positions.end(), p))
            moving.append(m_accounts[p]);
        else
            rest.append(m_accounts[p]);
    }
    // The loop stops before p reaches the size, so the gap after the last account is settled here.
    if (destination == m_accounts.size())
        insertAt = rest.size();
    for (qsizetype k = 0; k < moving.size(); ++k)
        rest.insert(insertAt + k, moving[k]);
    m_accounts = rest;
    finishMove();
}

bool AccountListViewModel::reorderAccount(const Account& moving, const Account& target)
{
    if (!m_searchText.isEmpty() || moving.id == target.id || moving.isFavorite != target.isFavorite)
        return false;
    const qsizetype i = indexOf(m_accounts, moving.id);
    const qsizetype j = indexOf(m_accounts, target.id);
    if (i < 0 || j < 0)
        return false;
    m_accounts.removeAt(i);
    // The target's index from before the removal is used on purpose of direction: in A B C,
    // dragging A onto C gives B C A, and dragging C onto A gives C A B.
    m_accounts.insert(j, moving);
    finishMove();
    return true;
}

void AccountListViewModel::finishMove()
{
    emit accountsChanged();
    m_allAccounts = m_accounts;
    persistOrder();
}

// Writes at once rather than through schedule. It stores the ids in m_accounts, so it expects an
// unfiltered list; after a failed write the new order stays on screen and the error is shown.
void AccountListViewModel::persistOrder()
{
    QList<QUuid> order;
    order.reserve(m_accounts.size());
    for (const Account& account : m_accounts)
        order.append(account.id);
    try {
        m_repository.reorderAccounts(order);
    } catch (const Error& error) {
        handleError(error.message());
    }
}

} // namespace kestrow::accounts
