#pragma once

#include "core/JsonDates.h"

#include <QByteArray>
#include <QDateTime>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kestrow::json {

// Takes a record's JSON members one at a time and writes them wherever its implementation
// writes: the export files put them straight into their text, with no QJsonObject built for
// each record. Members come in ascending key order, the order a QJsonObject keeps, so the text
// is the one the record's toJson() gives.
class MemberWriter {
public:
    virtual ~MemberWriter() = default;

    virtual void text(QLatin1StringView key, QStringView value) = 0;
    virtual void boolean(QLatin1StringView key, bool value) = 0;
    // The bytes as Base64 text.
    virtual void base64(QLatin1StringView key, const QByteArray& bytes) = 0;
    // An array of texts.
    virtual void texts(QLatin1StringView key, const QStringList& values) = 0;

    void date(QLatin1StringView key, const QDateTime& value) { text(key, encodeDate(value)); }
    // Absent optionals are left out, as toJson() leaves them out.
    void optionalText(QLatin1StringView key, const std::optional<QString>& value)
    {
        if (value)
            text(key, *value);
    }
    void optionalDate(QLatin1StringView key, const std::optional<QDateTime>& value)
    {
        if (value)
            date(key, *value);
    }
    void optionalBase64(QLatin1StringView key, const std::optional<QByteArray>& bytes)
    {
        if (bytes)
            base64(key, *bytes);
    }
};

} // namespace kestrow::json
