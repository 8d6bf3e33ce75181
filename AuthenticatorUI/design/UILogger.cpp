/*
 * Feeds entries from the core logger into a bounded list model. An entry arrives through a queued
 * signal, joins the end of the list, and pushes out the oldest one past the limit. Views see the
 * list in reverse, so the row arithmetic in append and data has to agree.
 */
#include "AuthenticatorUI/design/UILogger.h"

#include <QLocale>

namespace kestrow::design {

UILogger::UILogger(CoreLogger& logger, QObject* parent) : QAbstractListModel(parent)
{
    // The queued call carries a copy of the entry, made through its meta type.
    qRegisterMetaType<CoreLogger::LogEntry>();
    // Queued, so an entry logged on any thread is handled here, on this object's thread, later.
    connect(&logger.logSubject(), &CoreLogSubject::entrySent, this, &UILogger::append, Qt::QueuedConnection);
}

UILogger& UILogger::shared()
{
    static UILogger* logger = new UILogger(CoreLogger::shared()); // as long as the process
    return *logger;
}

void UILogger::append(const CoreLogger::LogEntry& entry)
{
    // Newest first: the new entry is row 0, the oldest the last row.
    beginInsertRows(QModelIndex(), 0, 0);
    // At the list's end, yet row 0 to views, because data() counts rows from the end.
    m_logs.append(entry);
    endInsertRows();
    if (m_logs.size() > kCapacity) {
        // With 101 entries this is row 100, which data() maps to index 0, the one removeFirst()
        // drops.
        const int last = static_cast<int>(m_logs.size()) - 1;
        beginRemoveRows(QModelIndex(), last, last);
        m_logs.removeFirst();
        endRemoveRows();
    }
    emit entryHandled();
}

int UILogger::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_logs.size());
}

QVariant UILogger::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // With 4 entries row 0 reads index 3 and row 3 reads index 0.
    const CoreLogger::LogEntry& entry = m_logs.at(m_logs.size() - 1 - index.row());
    switch (role) {
    case TimeRole:
        return QLocale().toString(entry.timestamp.toLocalTime().time(), QLocale::ShortFormat);
    case MessageRole:
    case Qt::DisplayRole:
        return entry.message;
    case TypeRole:
        return colorToken(entry.type);
    default:
        return {};
    }
}

QHash<int, QByteArray> UILogger::roleNames() const
{
    return {{TimeRole, "time"}, {MessageRole, "message"}, {TypeRole, "colorToken"}};
}

QString UILogger::colorToken(CoreLogger::LogType type)
{
    switch (type) {
    case CoreLogger::LogType::error:
        return QStringLiteral("danger");
    case CoreLogger::LogType::success:
        return QStringLiteral("success");
    case CoreLogger::LogType::info:
        break;
    }
    return QStringLiteral("textPrimary");
}

} // namespace kestrow::design
