#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// One process of a caller's process ancestry.
struct AgenticProcessReference {
    QString processName;
    std::optional<QString> bundleIdentifier;
    QStringList arguments;

    bool operator==(const AgenticProcessReference&) const = default;
};

} // namespace kestrow
