/*
 * Supplies the non-template parts of the bridge coding: the coding error's fixed message and the
 * 32-bit integer readers, which read 64 bits first and then narrow.
 */
#include "bridge/BridgeCoder.h"

namespace kestrow {

BridgeCodingError::BridgeCodingError(BridgeCodingErrorCode code)
    : CodedError(code, QStringLiteral("Invalid number of keys found, expected one."))
{}

namespace bridgeJson {

namespace {
std::int32_t checkedInt32(std::int64_t value, const QString& key)
{
    // The range test must come before the cast: 2147483648 throws here, where the cast alone would
    // give -2147483648.
    if (value < INT32_MIN || value > INT32_MAX)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
    return std::int32_t(value);
}
} // namespace

std::int32_t requireInt32(const QJsonObject& object, const QString& key)
{
    return checkedInt32(json::requireInteger(object, key), key);
}

std::optional<std::int32_t> optionalInt32(const QJsonObject& object, const QString& key)
{
    const auto value = json::optionalInteger(object, key);
    if (!value)
        return std::nullopt;
    return checkedInt32(*value, key);
}

} // namespace bridgeJson
} // namespace kestrow
