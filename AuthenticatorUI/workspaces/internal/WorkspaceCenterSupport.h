#pragma once

#include <QString>

#include <exception>

namespace kestrow::WorkspaceCenterSupport {

// A workspace root as the section keys it: a cleaned path, or a vault folder's address as it is.
QString standardized(const QString& path);

// An error's message as the user reads it.
QString errorText(const std::exception& error);

// The text of a failed action: its title, the error's description when there is one, the advice
// and the repair hint, a line each.
QString actionFailureMessage(const QString& title, const QString& error, const QString& advice);

} // namespace kestrow::WorkspaceCenterSupport
