#pragma once

#include <QString>

#include <chrono>

namespace kestrow {

// Whether an SSH agent listens on `socketPath` and answers: a connection that sends an identities
// request and reads a complete identities answer within `bound`. A socket file with nobody behind
// it, a peer that stays silent or answers something else all read as not answering.
bool sshAgentAnswers(const QString& socketPath, std::chrono::milliseconds bound = std::chrono::seconds(1));

} // namespace kestrow
