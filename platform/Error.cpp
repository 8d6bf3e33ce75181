/*
 * Encodes the message as UTF-8 once, so what() never allocates.
 */
#include "platform/Error.h"

namespace kestrow {

Error::Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

} // namespace kestrow
