#pragma once

#include <QByteArray>

namespace kestrow::CliOutput {

// Writes every byte to the descriptor, retrying interrupted and partial writes; false when the
// descriptor stops taking bytes (a closed pipe, a gone terminal).
bool writeAll(int fd, const QByteArray& bytes);

} // namespace kestrow::CliOutput
