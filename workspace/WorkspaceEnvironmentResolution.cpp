/*
 * Equality takes the lists' order into account; environment names go through
 * text::canonicallyEqual, while candidates and issues are compared with their own operator==.
 */
#include "workspace/WorkspaceEnvironmentResolution.h"

#include "core/Text.h"

namespace kestrow {

bool WorkspaceEnvironmentResolution::operator==(const WorkspaceEnvironmentResolution& other) const
{
    return selection == other.selection && text::canonicallyEqual(availableEnvironments, other.availableEnvironments) &&
           effective == other.effective && overridden == other.overridden && inactive == other.inactive &&
           issues == other.issues;
}

} // namespace kestrow
