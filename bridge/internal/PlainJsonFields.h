#pragma once

#include "core/JsonDates.h"
#include "platform/Error.h"
#include "platform/RpcJsonReader.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <algorithm>
#include <initializer_list>
#include <optional>

// Records of the bridge read from one object of the strict RPC reader instead of a
// QJsonDocument, for the texts every tool sends on each call. Only what the general decoder
// would read as it stands is taken: a value of another kind, or a key not listed, marks the
// object not plain, and the caller then leaves the whole text to that decoder.
namespace kestrow::internal {

// Reads the members of one plain object, noting the first that is not of the form the general
// decoder would take as it is; the caller then leaves the whole text to that decoder.
class PlainJsonFields {
    using Kind = RpcJsonValue::Kind;

public:
    explicit PlainJsonFields(const RpcJsonValue& object) : m_object(object) {}

    bool plain() const { return m_plain; }
    void refuse() { m_plain = false; }

    // Every key is one read here: another may be a field of a newer tool, or one that needs
    // the general decoder (a nested record).
    void expectOnly(std::initializer_list<QByteArrayView> keys)
    {
        for (const RpcJsonMember& member : m_object.members)
            if (std::find(keys.begin(), keys.end(), QByteArrayView(member.key)) == keys.end())
                refuse();
    }

    const RpcJsonValue* object(QByteArrayView key) { return required(key, Kind::object); }
    QString text(QByteArrayView key)
    {
        const RpcJsonValue* value = required(key, Kind::string);
        return value ? QString::fromUtf8(value->string) : QString();
    }
    bool boolean(QByteArrayView key)
    {
        const RpcJsonValue* value = required(key, Kind::boolean);
        return value && value->boolean;
    }
    // Absent and null are both no value, as the general decoder reads them.
    std::optional<QString> optionalText(QByteArrayView key)
    {
        const RpcJsonValue* value = optional(key, Kind::string);
        return value ? std::optional(QString::fromUtf8(value->string)) : std::nullopt;
    }
    std::optional<bool> optionalBoolean(QByteArrayView key)
    {
        const RpcJsonValue* value = optional(key, Kind::boolean);
        return value ? std::optional(value->boolean) : std::nullopt;
    }
    // A date in the one form the general decoder reads.
    std::optional<QDateTime> optionalDate(QByteArrayView key)
    {
        const std::optional<QString> text = optionalText(key);
        if (!text)
            return std::nullopt;
        std::optional<QDateTime> date = json::decodeDate(*text);
        if (!date)
            refuse();
        return date;
    }

    // The object of a whole text; none when it is no strict JSON object.
    static std::optional<RpcJsonValue> parse(QByteArrayView text)
    {
        try {
            return RpcJsonReader::parseObject(text);
        } catch (const Error&) {
            return std::nullopt;
        }
    }

private:
    const RpcJsonValue* required(QByteArrayView key, Kind kind)
    {
        const RpcJsonValue* value = m_object.member(key);
        if (value && value->kind == kind)
            return value;
        refuse();
        return nullptr;
    }
    const RpcJsonValue* optional(QByteArrayView key, Kind kind)
    {
        const RpcJsonValue* value = m_object.member(key);
        if (!value || value->kind == Kind::null)
            return nullptr;
        if (value->kind == kind)
            return value;
        refuse();
        return nullptr;
    }

    const RpcJsonValue& m_object;
    bool m_plain = true;
};

} // namespace kestrow::internal
