#pragma once

#include "bridge/BridgeListReader.h"

namespace kestrow::internal {

// BridgeListReader's read of a reply held whole, every summary read field by field through the
// general scanner, as the reader reads those not in the host's plain form: held side by side
// with the reader by the tests, which must find the two alike.
bool readListReplyFieldByField(QByteArrayView reply, BridgeListReply& envelope, const BridgeListReader::Visitor& visit);

} // namespace kestrow::internal
