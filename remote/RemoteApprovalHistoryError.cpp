/*
 * Builds the message from the path before m_setAsidePath takes it over by move, since the base
 * class is initialised first.
 */
#include "remote/RemoteApprovalHistoryError.h"

namespace kestrow {

RemoteApprovalHistoryError::RemoteApprovalHistoryError(RemoteApprovalHistoryErrorCode code, QString setAsidePath)
    : CodedError(
          code,
          QStringLiteral("The remote approval history could not be read and was set aside as %1.").arg(setAsidePath)),
      m_setAsidePath(std::move(setAsidePath))
{}

} // namespace kestrow
