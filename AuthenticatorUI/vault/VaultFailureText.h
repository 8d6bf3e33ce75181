#pragma once

#include "platform/Error.h"

#include <QString>

#include <exception>

namespace kestrow {

// The sentence a vault screen shows for a failed operation: the error's own message, or
// `fallback` for a failure that carries none.
inline QString vaultFailureText(std::exception_ptr error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return fallback;
    }
}

} // namespace kestrow
