#pragma once

#include "remote/RemoteApprovalHistoryStoring.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kestrow {

// The history as one JSON array of entries, newest first, at most maximumEntryCount long,
// rewritten whole by every append through the atomic file helper (0600 in a 0700 directory).
// A file that does not hold an entry list is set aside beside itself and reported
// (RemoteApprovalHistoryError), never emptied; other read and write failures are the file
// layer's FileError and leave the file as it was.
class RemoteApprovalHistoryStore final : public RemoteApprovalHistoryStoring {
public:
    // A negative count keeps nothing.
    RemoteApprovalHistoryStore(QString filePath, int maximumEntryCount);

    QList<RemoteApprovalHistoryEntry> append(const RemoteApprovalHistoryEntry& entry) override;
    QList<RemoteApprovalHistoryEntry> entries() override;

    const QString& filePath() const { return m_filePath; }
    int maximumEntryCount() const { return m_maximumEntryCount; }

    // The file's bytes for a list, and the list of such bytes; decode throws JsonDecodingError.
    static QByteArray encode(const QList<RemoteApprovalHistoryEntry>& entries);
    static QList<RemoteApprovalHistoryEntry> decode(const QByteArray& bytes);

private:
    QString m_filePath;
    int m_maximumEntryCount;
};

} // namespace kestrow
