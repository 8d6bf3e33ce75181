#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace kestrow {

// An item's environment tags, always held normalised (VaultEnvironmentTags::normalize): when
// made and at every assignment. Its JSON form is a bare array of strings under the key of the
// field that holds it.
class VaultEnvironmentTagList final {
public:
    VaultEnvironmentTagList() = default;
    explicit VaultEnvironmentTagList(const QStringList& tags);

    const QStringList& value() const noexcept { return m_value; }
    void setValue(const QStringList& tags);

    // Element by element, in order; canonically equivalent tags are equal.
    bool operator==(const VaultEnvironmentTagList& other) const;

    QJsonArray toJson() const;
    // An array of strings, normalised; anything else throws JsonDecodingError(typeMismatch)
    // naming `key`.
    static VaultEnvironmentTagList fromJson(const QJsonValue& value, const QString& key);

private:
    QStringList m_value;
};

// How a record reads its tag field: an absent key or null gives the empty list, a present value
// is read as above and a malformed one fails the record.
VaultEnvironmentTagList decodeEnvironmentTags(const QJsonObject& object,
                                              const QString& key = QStringLiteral("environments"));

} // namespace kestrow
