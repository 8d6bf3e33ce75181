#pragma once

#include "core/CoreLogger.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// The debug log's mirror of the core logger: the last kCapacity entries, received on the thread
// this object lives on (the GUI thread) in a later turn of its event loop, never inside the
// logging call. As a list model the rows run newest first, as the debug log shows them.
class UILogger final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A debug log view is given its logger")

public:
    static constexpr int kCapacity = 100;
    enum Role { TimeRole = Qt::UserRole + 1, MessageRole, TypeRole };

    explicit UILogger(CoreLogger& logger, QObject* parent = nullptr);
    static UILogger& shared();

    // Oldest first.
    const QList<CoreLogger::LogEntry>& logs() const { return m_logs; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The message colour token of an entry's type: textPrimary, danger or success.
    static QString colorToken(CoreLogger::LogType type);

signals:
    // After an entry was handled; for tests and views that scroll to it.
    void entryHandled();

private:
    void append(const CoreLogger::LogEntry& entry);

    QList<CoreLogger::LogEntry> m_logs;
};

} // namespace kestrow::design
