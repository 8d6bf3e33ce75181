/*
 * Decides whether a host fits a key's bound-host patterns; the list form tries the single-pattern
 * form on each entry until one fits.
 */
#include "core/SSHHostMatcher.h"

#include "core/Text.h"

namespace kestrow::SSHHostMatcher {

bool matches(const QStringList& patterns, QStringView host)
{
    if (patterns.isEmpty())
        return true;
    for (const QString& pattern : patterns) {
        if (matches(host, pattern))
            return true;
    }
    return false;
}

bool matches(QStringView host, QStringView pattern)
{
    const QString loweredHost = text::lowerCased(host);
    const QString loweredPattern = text::lowerCased(pattern);
    if (loweredPattern.startsWith(u"*.")) {
        // Both views point into loweredPattern. For "*.example.com" they are ".example.com" and
        // "example.com"; the kept dot is what rules out "badexample.com".
        const QStringView dotDomain = QStringView(loweredPattern).mid(1);
        const QStringView domain = QStringView(loweredPattern).mid(2);
        return loweredHost.endsWith(dotDomain) && loweredHost != domain;
    }
    return loweredHost == loweredPattern;
}

} // namespace kestrow::SSHHostMatcher
