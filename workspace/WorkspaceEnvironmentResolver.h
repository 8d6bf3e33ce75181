#pragma once

#include "workspace/WorkspaceEnvironmentCandidate.h"
#include "workspace/WorkspaceEnvironmentResolution.h"
#include "workspace/WorkspaceEnvironmentSelection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Decides, for one selected environment or for the default environment only, which candidate
// is effective for each variable of a workspace, which are overridden or inactive, and which
// problems need the user's attention. Pure and safe to call from any thread; it never fails:
// every problem becomes an issue of the result.
namespace kestrow::WorkspaceEnvironmentResolver {

// Per variable (letter case ignored), the active candidates are narrowed in turn by source
// tier, environment specificity, the most specific sub-directory scope and the most specific
// vault folder; the winners are then checked for usability, repeated values are dropped and
// more than one distinct value is a conflict. Without `knownEnvironments` the available
// environments are taken from the candidates' tags.
WorkspaceEnvironmentResolution resolve(const QList<WorkspaceEnvironmentCandidate>& candidates,
                                       const WorkspaceEnvironmentSelection& selection,
                                       const std::optional<QStringList>& knownEnvironments = std::nullopt);

// The candidates whose scope is at least as deep as every other's along one line of nested
// directories; the list unchanged when it has fewer than two entries, when a candidate has no
// scope, or when the scopes are not nested.
QList<WorkspaceEnvironmentCandidate> mostSpecificScope(const QList<WorkspaceEnvironmentCandidate>& candidates);

// The same rule over the candidates' vault folders ("A/B" is inside "A", "AB" is not).
QList<WorkspaceEnvironmentCandidate> mostSpecificFolder(const QList<WorkspaceEnvironmentCandidate>& candidates);

// A folder path split at "/", each piece trimmed, empty pieces dropped, joined again; nothing
// when no piece is left (core's normalizedFolderPath, for an optional path).
std::optional<QString> normalizeFolderPath(const std::optional<QString>& path);

// Identifies repeated values: the item id (or the candidate id) and the field (or "literal"),
// lower-cased, joined by "|".
QString identityKey(const WorkspaceEnvironmentCandidate& candidate);

} // namespace kestrow::WorkspaceEnvironmentResolver
