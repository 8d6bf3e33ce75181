#pragma once

#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceEnvironmentCandidate.h"
#include "workspace/WorkspaceEnvironmentIssue.h"
#include "workspace/WorkspaceEnvironmentResolution.h"
#include "workspace/WorkspaceKestrowReference.h"
#include "workspace/WorkspaceVaultReferenceIndex.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// The effective environment of one workspace for its selected environment: for every value a
// binding or a managed env file gives a variable, whether it is in effect, loses, cannot be
// resolved or needs attention. Built from the secret-free reference index and the resolver; it
// never reads a secret. A value: rebuilt on every summary load, never stored.
struct WorkspaceEnvironmentPreview {
    // Where a value was written: a line of a managed env file (its path as listed), or a binding.
    struct Source {
        enum class Kind { managedEnvFile, workspaceBinding };
        Kind kind = Kind::workspaceBinding;
        QString path; // the env file's listed path; empty for a binding

        static Source managedEnvFile(QString path) { return {Kind::managedEnvFile, std::move(path)}; }
        static Source workspaceBinding() { return {Kind::workspaceBinding, {}}; }
        bool operator==(const Source&) const = default;
    };

    // One value source for one variable.
    struct Reference {
        QString id; // "binding-<i>" or "file-<f>-<e>"
        QString variableName;
        std::optional<WorkspaceKestrowReference> reference; // absent for literals and unparsable references
        bool isLiteral = false;
        Source source;
        bool operator==(const Reference&) const = default;
    };

    enum class State {
        effective,
        scoped,
        scopedOverride,
        overridden,
        inactive,
        conflict,
        cliDisabled,
        missingReference,
        missingEnvironmentValue,
        metadataUnavailable,
    };

    struct Entry {
        QString id;
        QString variableName;
        Source source;
        std::optional<QUuid> itemID;
        std::optional<QString> itemName;
        std::optional<QString> folderPath;
        bool isLiteral = false;
        QStringList environments;
        State state = State::missingReference;
        std::optional<QString> issueDetail; // conflicts only
        bool operator==(const Entry&) const = default;
    };

    std::optional<QString> activeEnvironment; // as passed; absent = the default environment
    QList<Entry> entries;
    QList<WorkspaceEnvironmentIssue> issues;
    bool isMetadataAvailable = false;
    bool operator==(const WorkspaceEnvironmentPreview&) const = default;

    // Every binding's value, then every line of each readable managed env file. Files are read
    // through the workspace's file checks: a path that is empty, absolute or holds "..", a file
    // leading out of the root, or one that is not UTF-8 text gives nothing.
    static QList<Reference> collectReferences(const WorkspaceConfigFile& config, const QString& rootPath);
    // Without an index every entry is metadataUnavailable and there are no issues.
    static WorkspaceEnvironmentPreview build(const QList<Reference>& references,
                                             const std::optional<WorkspaceVaultReferenceIndex>& index,
                                             const std::optional<QString>& selectedEnvironment);

    static QString label(State state);
    static bool needsAttention(State state);
    static bool countsAsEffective(State state);
    // Entries that are not literal, plus literal conflicts; those that need attention first.
    static QList<Entry> displayEntries(const QList<Entry>& entries);
    static int effectiveEntryCount(const QList<Entry>& entries);
    static QString summaryLine(const QList<Entry>& entries, const QList<WorkspaceEnvironmentIssue>& issues,
                               bool isMetadataAvailable);
    // Each issue kind's text once, sorted, joined with " · "; nothing without issues.
    static std::optional<QString> issueSummaries(const QList<WorkspaceEnvironmentIssue>& issues);

    // The directory an env file applies to ("." for the root); none for a binding.
    static std::optional<QString> scopeDirectory(const Source& source);
    // The directory's pieces, trimmed, without empty and "." pieces; absent for a missing or
    // blank directory, empty for the root.
    static std::optional<QStringList> scopePathComponents(const std::optional<QString>& directory);
    // "scope:" + the components joined with "/", or "global" without components.
    static QString scopeKey(const std::optional<QStringList>& components);
    // The same item and field for the same variable.
    static bool isSameItemReference(const WorkspaceEnvironmentCandidate& a, const WorkspaceEnvironmentCandidate& b);
    // The candidate wins over the same variable from an env file of an ancestor directory.
    static bool overridesAncestorScope(const WorkspaceEnvironmentCandidate& candidate,
                                       const WorkspaceEnvironmentResolution& resolution);
    static std::optional<QString> conflictDetail(WorkspaceEnvironmentIssue::Kind kind,
                                                 const QList<WorkspaceEnvironmentCandidate>& involved,
                                                 const QHash<QString, Source>& candidateSources,
                                                 const std::optional<QString>& selectedEnvironment);
};

} // namespace kestrow
