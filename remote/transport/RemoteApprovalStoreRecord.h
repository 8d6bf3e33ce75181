#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <variant>

namespace kestrow {

// A point in time as the store keeps it: seconds since 1970-01-01 UTC, fractions allowed.
struct RemoteApprovalStoreDate {
    double secondsSince1970 = 0;
    bool operator==(const RemoteApprovalStoreDate&) const = default;
};

// One typed field value. The kinds stay apart on the wire, so a Boolean is never read as an
// integer nor a date as a number.
using RemoteApprovalStoreValue =
    std::variant<std::int64_t, std::uint64_t, bool, double, QString, QByteArray, RemoteApprovalStoreDate>;

// One stored record of the zone: its type, its name (the lowercase UUID text), the store's
// change tag (empty for a record never stored) and its fields.
struct RemoteApprovalStoreRecord {
    QString recordType;
    QString recordName;
    QString changeTag;
    QMap<QString, RemoteApprovalStoreValue> fields;

    bool operator==(const RemoteApprovalStoreRecord&) const = default;
};

} // namespace kestrow
