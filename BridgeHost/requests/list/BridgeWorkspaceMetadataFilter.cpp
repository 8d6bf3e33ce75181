/*
 * Answers a workspace metadata request by checking it step by step and then selecting items from
 * the host's payload. The body is decoded, its folder is compared with the active workspace
 * folder, and its mode must fit the command; only then does the mode choose between looking up
 * references and taking everything under the folder. A check that fails throws a Failure with a
 * fixed text, so no partial payload comes back. Folder paths and UUIDs are brought to one form on
 * both sides before they are compared, because the comparisons themselves are exact.
 */
#include "BridgeHost/requests/list/BridgeWorkspaceMetadataFilter.h"

#include "bridge/BridgeCoder.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"

#include <QSet>

namespace kestrow::BridgeWorkspaceMetadataFilter {

namespace {

// The first text is for a request of the wrong type or without a body, the second for a body that
// does not decode or whose mode is not handled.
const QString kInvalidRequest = QStringLiteral("Invalid workspace metadata request.");
const QString kInvalidPayload = QStringLiteral("Invalid workspace metadata request payload.");
const QString kFolderMissing = QStringLiteral("Workspace metadata folder is missing.");
const QString kScopeMismatch = QStringLiteral("Workspace metadata scope does not match the active workspace.");
const QString kStatusCommand = QStringLiteral("Workspace metadata status requires the workspace status command.");
const QString kSyncPreviewInvalid = QStringLiteral("Workspace metadata sync preview request is invalid.");
const QString kValidationCommand =
    QStringLiteral("Workspace metadata validation requires a supported workspace command.");
const QString kOutsideScope = QStringLiteral("Workspace metadata reference is outside the workspace scope.");

bool commandIs(const BridgeRequest& request, const QString& command)
{
    return request.context.requestedCommand == command;
}

// Whether one of the three ways of naming an item is among the references: by name within its
// folder, by id within its folder, or by id alone.
bool isReferenced(const QSet<WorkspaceMetadataReference>& references, WorkspaceMetadataItemType type,
                  const QString& name, const QUuid& id, const std::optional<QString>& folderPath)
{
    // The set lookup is exact, so the item's folder and id must take the same form that
    // checkReferenceScope gave the references: "Ops / Web/" and "Ops/Web" both become "Ops/Web".
    const std::optional<QString> folder = normalizePath(folderPath);
    const QString idText = json::uuidText(id);
    // A reference with an id and a folder matches only while the item sits in that folder; one
    // with the id alone matches wherever the item is. For an item without a folder the last two
    // lookups are the same.
    return references.contains({type, name, folder}) || references.contains({type, idText, folder}) ||
           references.contains({type, idText, std::nullopt});
}

// Walks the items rather than the references, so the result keeps the payload's order, an item
// matched in several ways appears once, and a reference that matches nothing simply yields no
// item. The name comes through nameOf because notes carry a title instead of a name.
template <typename Summary, typename NameOf>
QList<Summary> referencedItems(const QList<Summary>& items, const QSet<WorkspaceMetadataReference>& references,
                               WorkspaceMetadataItemType type, NameOf nameOf)
{
    QList<Summary> kept;
    for (const Summary& item : items) {
        if (item.isCliEnabled && isReferenced(references, type, nameOf(item), item.id, item.folderPath))
            kept.append(item);
    }
    return kept;
}

template <typename Summary>
QList<Summary> itemsInFolder(const QList<Summary>& items, const QString& folder)
{
    QList<Summary> kept;
    for (const Summary& item : items) {
        if (!item.isCliEnabled)
            continue;
        const std::optional<QString> itemFolder = normalizePath(item.folderPath);
        // The slash is part of the prefix so that only whole path pieces match: for "Ops", the
        // folder "Ops/Web" is inside but "OpsTeam" is not. Items without a folder are left out.
        if (itemFolder && (*itemFolder == folder || itemFolder->startsWith(folder + u'/')))
            kept.append(item);
    }
    return kept;
}

WorkspaceMetadataRequestPayload decodeBody(const BridgeRequest& request)
{
    // The body is tested here because the decoding below dereferences it.
    if (request.type != BridgeRequestType::workspaceMetadata || !request.body)
        throw Failure(kInvalidRequest);
    try {
        return BridgeCoder::decode<WorkspaceMetadataRequestPayload>(*request.body);
    } catch (const Error&) {
        // The decoder's own error is replaced by the fixed text, so its details do not reach the
        // caller.
        throw Failure(kInvalidPayload);
    }
}

} // namespace

// The requested folder, the active folder, the references and the items all pass through this one
// function; comparing paths normalised by different rules would break the matching.
std::optional<QString> normalizePath(const std::optional<QString>& path)
{
    return WorkspaceEnvironmentResolver::normalizeFolderPath(path);
}

BridgeListPayload validate(const BridgeListPayload& payload, const BridgeRequest& request)
{
    const WorkspaceMetadataRequestPayload body = decodeBody(request);
    // A path made only of slashes and blanks, such as " / / ", normalises to nothing and is
    // refused like a missing one.
    const std::optional<QString> folder = normalizePath(body.workspaceFolder);
    if (!folder)
        throw Failure(kFolderMissing);
    const auto& workspace = request.context.workspaceContext;
    const std::optional<QString> activeFolder =
        workspace ? normalizePath(workspace->kestrowFolder) : std::optional<QString>();
    // The folders must be equal, not nested: with "Ops" active, a request for "Ops/Web" is
    // refused. A request without a workspace context has no active folder and fails here too.
    if (!activeFolder || *activeFolder != *folder)
        throw Failure(kScopeMismatch);

    switch (body.mode) {
    case WorkspaceMetadataMode::status:
        if (!commandIs(request, BridgeContext::workspaceStatusCommand))
            throw Failure(kStatusCommand);
        return validateReferences(payload, body.references, QStringLiteral("status"));
    case WorkspaceMetadataMode::syncPreview:
        // The preview selects by folder alone, so a request that also lists references is refused
        // rather than having them ignored.
        if (!commandIs(request, BridgeContext::workspaceSyncPreviewCommand) || !body.references.isEmpty())
            throw Failure(kSyncPreviewInvalid);
        return syncPreviewPayload(payload, *folder);
    case WorkspaceMetadataMode::validate:
        // Two commands share this mode; either one is enough.
        if (!commandIs(request, BridgeContext::workspaceEnvValidateCommand) &&
            !commandIs(request, BridgeContext::workspaceRunCommand))
            throw Failure(kValidationCommand);
        return validateReferences(payload, body.references, QStringLiteral("validation"));
    }
    // The switch has no default, so a mode value outside the three cases ends up here and is
    // refused.
    throw Failure(kInvalidPayload);
}

BridgeListPayload validateReferences(const BridgeListPayload& payload,
                                     const QList<WorkspaceMetadataReference>& references, const QString& kindWord)
{
    // Counts the references as sent, before duplicates collapse: 512 pass, while 513 fail even if
    // they all name the same item. Checking first also keeps the loop below bounded.
    if (references.size() > maximumReferences)
        throw Failure(QStringLiteral("Workspace metadata %1 request has too many references.").arg(kindWord));
    QSet<WorkspaceMetadataReference> normalized;
    normalized.reserve(references.size());
    // One bad reference refuses the whole request, since its Failure is not caught here.
    // References that become equal once normalised are stored once.
    for (const WorkspaceMetadataReference& reference : references)
        normalized.insert(checkReferenceScope(reference));

    using Type = WorkspaceMetadataItemType;
    BridgeListPayload result;
    result.passwords = referencedItems(payload.passwords, normalized, Type::password,
                                       [](const BridgePassword& item) { return item.name; });
    result.apiKeys =
        referencedItems(payload.apiKeys, normalized, Type::apiKey, [](const BridgeAPIKey& item) { return item.name; });
    result.certificates = referencedItems(payload.certificates, normalized, Type::certificate,
                                          [](const BridgeCertificate& item) { return item.name; });
    result.notes =
        referencedItems(payload.notes, normalized, Type::note, [](const BridgeNote& item) { return item.title; });
    result.sshKeys =
        referencedItems(payload.sshKeys, normalized, Type::ssh, [](const BridgeSSHKey& item) { return item.name; });
    return result;
}

WorkspaceMetadataReference checkReferenceScope(const WorkspaceMetadataReference& reference)
{
    const QString name = text::trimmed(reference.itemName);
    // The length is measured after trimming and in graphemes, so a letter with combining marks
    // counts as one character.
    if (name.isEmpty() || text::graphemeCount(name) > maximumReferenceNameLength)
        throw Failure(kOutsideScope);
    const std::optional<QString> folder = normalizePath(reference.folderPath);
    const std::optional<QUuid> id = json::parseUuid(name);
    // A plain name is only meaningful within a folder, as items in different folders may share it;
    // a UUID can stand alone.
    if (!folder && !id)
        throw Failure(kOutsideScope);
    // A name that parses as a UUID is rewritten with the same function isReferenced uses for item
    // ids, so an id typed in lower case still matches.
    return {reference.itemType, id ? json::uuidText(*id) : name, folder};
}

// Certificates, notes and SSH keys stay empty in the result. The folder is compared as given, so
// it has to be normalised beforehand, as validate does.
BridgeListPayload syncPreviewPayload(const BridgeListPayload& payload, const QString& workspaceFolder)
{
    BridgeListPayload result;
    result.passwords = itemsInFolder(payload.passwords, workspaceFolder);
    result.apiKeys = itemsInFolder(payload.apiKeys, workspaceFolder);
    return result;
}

} // namespace kestrow::BridgeWorkspaceMetadataFilter
