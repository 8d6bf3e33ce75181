#pragma once

#include "bridge/BridgeCoder.h"
#include "core/JsonDates.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrow::testing {

inline QDateTime date(const char* text)
{
    return *json::decodeDate(QString::fromLatin1(text));
}

inline QJsonObject object(const char* json)
{
    return json::parseObject(QByteArray(json));
}

// Encodes, decodes and compares; also checks that the bytes are stable on a second encoding.
template <typename Record>
void expectRoundTrip(const Record& record)
{
    const QByteArray bytes = BridgeCoder::encode(record);
    SCOPED_TRACE(bytes.constData());
    const Record decoded = BridgeCoder::decode<Record>(bytes);
    EXPECT_TRUE(decoded == record);
    EXPECT_EQ(BridgeCoder::encode(decoded), bytes);
}

// The decoding of `json` as Record fails (with any error of the coder).
template <typename Record>
void expectDecodeFails(const char* json)
{
    SCOPED_TRACE(json);
    EXPECT_THROW(BridgeCoder::decode<Record>(QByteArray(json)), Error);
}

inline QStringList keysOf(const QJsonObject& object)
{
    return object.keys();
}

} // namespace kestrow::testing
