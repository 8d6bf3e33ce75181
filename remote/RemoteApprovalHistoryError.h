#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrow {

enum class RemoteApprovalHistoryErrorCode {
    damagedFile, // the history file did not hold an entry list; it was set aside, not emptied
};

class RemoteApprovalHistoryError final : public CodedError<RemoteApprovalHistoryErrorCode> {
public:
    RemoteApprovalHistoryError(RemoteApprovalHistoryErrorCode code, QString setAsidePath);

    // Where the damaged file now lies.
    const QString& setAsidePath() const { return m_setAsidePath; }

private:
    QString m_setAsidePath;
};

} // namespace kestrow
