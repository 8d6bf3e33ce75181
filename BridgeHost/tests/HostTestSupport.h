#pragma once

#include "core/JsonDates.h"

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace kestrow::testing {

inline QDateTime date(const char* text) { return *json::decodeDate(QString::fromLatin1(text)); }

// HMAC-SHA256 of `message` under the hex key, as the openssl command line computes it.
inline QString opensslHmacSha256(const QByteArray& hexKey, const QByteArray& message)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-mac"),
                                              QStringLiteral("HMAC"), QStringLiteral("-macopt"),
                                              QStringLiteral("hexkey:") + QString::fromLatin1(hexKey)});
    openssl.write(message);
    openssl.closeWriteChannel();
    EXPECT_TRUE(openssl.waitForFinished(30'000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    const QString output = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    return output.section(QStringLiteral("= "), -1);
}

} // namespace kestrow::testing
