#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kestrow {

// Whether an SSH key bound to certain hosts may sign for a target host.
namespace SSHHostMatcher {

// An empty pattern list matches every host (a key without bound hosts is usable everywhere);
// otherwise at least one pattern must match.
bool matches(const QStringList& patterns, QStringView host);

// One pattern, compared after lower-casing both sides. "*.example.com" matches any subdomain of
// example.com at any depth, but not example.com itself nor "badexample.com"; any other pattern,
// including a lone "*", matches only the host equal to it.
bool matches(QStringView host, QStringView pattern);

} // namespace SSHHostMatcher
} // namespace kestrow
