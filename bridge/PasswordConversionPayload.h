#pragma once

#include <QJsonObject>
#include <QString>

namespace kestrow {

// The body of convertPasswordToAPIKey; the host's conversion accepts only "api-key", but any text decodes.
struct PasswordConversionPayload {
    QString targetType; // the kind to convert into

    bool operator==(const PasswordConversionPayload&) const = default;

    QJsonObject toJson() const;
    static PasswordConversionPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
