/*
 * Normalises and compares the candidates offered for a variable. make() brings the environment
 * tags into one form, and equality then compares texts canonically, so two Unicode spellings of
 * the same name count as equal.
 */
#include "workspace/WorkspaceEnvironmentCandidate.h"

#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

namespace {
// Two absent texts are equal, but an absent text differs from an empty one. The presence test
// comes first, so b is only dereferenced when both are present.
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
}
} // namespace

WorkspaceEnvironmentCandidate WorkspaceEnvironmentCandidate::make(WorkspaceEnvironmentCandidate fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

bool WorkspaceEnvironmentCandidate::operator==(const WorkspaceEnvironmentCandidate& other) const
{
    return text::canonicallyEqual(id, other.id) && text::canonicallyEqual(variableName, other.variableName) &&
           sourceTier == other.sourceTier && sameText(referenceField, other.referenceField) && itemID == other.itemID &&
           sameText(itemType, other.itemType) && sameText(itemName, other.itemName) &&
           sameText(folderPath, other.folderPath) && sameText(sourceScopePath, other.sourceScopePath) &&
           text::canonicallyEqual(environments, other.environments) && isCLIEnabled == other.isCLIEnabled &&
           isLiteral == other.isLiteral;
}

} // namespace kestrow
