/*
 * Keeps the picked kind and action of the command sheet and derives the titles, indexes and
 * preview from them on demand. The request fixes the scope and the offered kinds; the kind then
 * decides which actions exist. A change of kind therefore corrects the action before the notifier
 * runs.
 */
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"

namespace kestrow {

KestrowCommandGeneratorSheetModel::KestrowCommandGeneratorSheetModel(KestrowCommandGeneratorRequest request,
                                                                     std::function<void(const QString&)> copy,
                                                                     QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_copy(std::move(copy)), m_type(m_request.selectedType)
{
    // m_type was read from m_request, as the parameter had already been moved from. The list must
    // be non-empty before front() is used below.
    if (m_request.itemTypes.isEmpty())
        m_request.itemTypes = {KestrowCommandItemType::password};
    if (!m_request.itemTypes.contains(m_type))
        m_type = m_request.itemTypes.front();
    const QList<KestrowCommandAction> available = actions();
    // List is a stand-by for a kind without actions, such as a workspace in an item scope;
    // actionIndex is then -1 and the preview empty.
    m_action = available.isEmpty() ? KestrowCommandAction::list : available.front();
    m_notifier.reset();
}

QStringList KestrowCommandGeneratorSheetModel::typeTitles() const
{
    QStringList titles;
    for (KestrowCommandItemType type : m_request.itemTypes)
        titles << commandItemTypeTitle(type);
    return titles;
}

QList<KestrowCommandAction> KestrowCommandGeneratorSheetModel::actions() const
{
    return availableCommandActions(m_type, m_request.scope);
}

void KestrowCommandGeneratorSheetModel::keepActionValid()
{
    const QList<KestrowCommandAction> available = actions();
    // In a folder, Load on passwords becomes List on SSH keys, while List stays as it is.
    if (!available.contains(m_action))
        m_action = available.isEmpty() ? KestrowCommandAction::list : available.front();
}

void KestrowCommandGeneratorSheetModel::setTypeIndex(int index)
{
    if (index < 0 || index >= m_request.itemTypes.size() || m_request.itemTypes.at(index) == m_type)
        return;
    m_type = m_request.itemTypes.at(index);
    keepActionValid();
    m_notifier.notify();
}

QStringList KestrowCommandGeneratorSheetModel::actionTitles() const
{
    QStringList titles;
    for (KestrowCommandAction action : actions())
        titles << commandActionTitle(action);
    return titles;
}

int KestrowCommandGeneratorSheetModel::actionIndex() const
{
    return static_cast<int>(actions().indexOf(m_action));
}

void KestrowCommandGeneratorSheetModel::setActionIndex(int index)
{
    // The index counts within the current kind's actions, so the same number can mean another
    // action after a change of kind.
    const QList<KestrowCommandAction> available = actions();
    if (index < 0 || index >= available.size() || available.at(index) == m_action)
        return;
    m_action = available.at(index);
    m_notifier.notify();
}

QString KestrowCommandGeneratorSheetModel::preview() const
{
    return KestrowGeneratedCommand::commandText(m_type, m_action, m_request.scope, m_request.includeAllMachines);
}

void KestrowCommandGeneratorSheetModel::copy()
{
    // An empty callback is skipped, because calling it would throw; the sheet is asked to close
    // either way.
    if (m_copy)
        m_copy(preview());
    emit closeRequested();
}

} // namespace kestrow
