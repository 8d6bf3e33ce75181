/*
 * Builds both kinds of selection through one private constructor, an absent name meaning
 * default-only, and compares them.
 */
#include "workspace/WorkspaceEnvironmentSelection.h"

#include "core/Text.h"

namespace kestrow {

WorkspaceEnvironmentSelection WorkspaceEnvironmentSelection::named(QString name)
{
    return WorkspaceEnvironmentSelection(std::move(name));
}

WorkspaceEnvironmentSelection WorkspaceEnvironmentSelection::defaultOnly()
{
    return WorkspaceEnvironmentSelection(std::nullopt);
}

bool WorkspaceEnvironmentSelection::operator==(const WorkspaceEnvironmentSelection& other) const
{
    // When either side is default-only the answer is settled here, so the names below are both
    // present.
    if (isDefaultOnly() || other.isDefaultOnly())
        return isDefaultOnly() == other.isDefaultOnly();
    return text::canonicallyEqual(*m_name, *other.m_name);
}

} // namespace kestrow
