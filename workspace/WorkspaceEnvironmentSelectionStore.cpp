/*
 * Keeps a JSON map from workspace root to environment name, read and rewritten as a whole. The
 * lookup and the setter both derive the key with rootKey and start from load, so a choice is found
 * again only while both reach the same key. The lookup turns a failure into "no choice", while the
 * setter lets it through before anything is written, leaving an unreadable store as it was.
 */
#include "workspace/WorkspaceEnvironmentSelectionStore.h"

#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTags.h"
#include "platform/Files.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"
#include "workspace/WorkspaceRootLocator.h"

#include <QDir>
#include <QFileInfo>

namespace kestrow {

using namespace Qt::StringLiterals;

namespace {

QString messageFor(WorkspaceEnvironmentSelectionErrorCode code, std::int64_t version)
{
    // Only unsupportedSchema uses the version. corruptedStore breaks out to the last return, which
    // also covers a value outside the enum.
    switch (code) {
    case WorkspaceEnvironmentSelectionErrorCode::unsupportedSchema:
        return u"Workspace environment selection schema %1 is not supported."_s.arg(version);
    case WorkspaceEnvironmentSelectionErrorCode::invalidEnvironment:
        return u"Environment names cannot be empty."_s;
    case WorkspaceEnvironmentSelectionErrorCode::corruptedStore:
        break;
    }
    return u"The workspace environment selection store is corrupted."_s;
}

QString rootKey(const QString& root)
{
    // A root that canonicalRoot cannot resolve still gets a key: its absolute path, cleaned by
    // text alone, so "/w/a/../b" becomes "/w/b". A relative root then depends on the current
    // directory.
    return WorkspaceRootLocator::canonicalRoot(root).value_or(QDir::cleanPath(QDir(root).absolutePath()));
}

} // namespace

WorkspaceEnvironmentSelectionError::WorkspaceEnvironmentSelectionError(WorkspaceEnvironmentSelectionErrorCode code,
                                                                       std::int64_t version)
    : CodedError(code, messageFor(code, version))
{}

namespace WorkspaceEnvironmentSelectionStore {

State load(const QString& storePath)
{
    const std::optional<QByteArray> bytes = files::readFileIfExists(storePath, kMaxFileSize);
    State state;
    // Zero bytes are not valid JSON, so without this test an empty file would be reported as
    // corrupted.
    if (!bytes || bytes->isEmpty())
        return state;
    std::int64_t version = 0;
    try {
        const QJsonObject top = json::parseObject(*bytes);
        version = json::requireInteger(top, u"schemaVersion"_s);
        const QJsonObject map = json::requireObject(top, u"activeEnvironmentByWorkspace"_s);
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.value().isString())
                throw WorkspaceEnvironmentSelectionError(WorkspaceEnvironmentSelectionErrorCode::corruptedStore);
            state.activeEnvironmentByWorkspace.insert(it.key(), it.value().toString());
        }
    } catch (const JsonDecodingError&) {
        throw WorkspaceEnvironmentSelectionError(WorkspaceEnvironmentSelectionErrorCode::corruptedStore);
    }
    // Checked after the map is decoded, so corruptedStore wins over unsupportedSchema when both
    // apply.
    if (version != 1)
        throw WorkspaceEnvironmentSelectionError(WorkspaceEnvironmentSelectionErrorCode::unsupportedSchema, version);
    return state;
}

std::optional<QString> activeEnvironment(const QString& storePath, const QString& root)
{
    try {
        const State state = load(storePath);
        const auto it = state.activeEnvironmentByWorkspace.constFind(rootKey(root));
        if (it == state.activeEnvironmentByWorkspace.constEnd())
            return std::nullopt;
        return *it;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void setActiveEnvironment(const QString& storePath, const QString& root, const std::optional<QString>& name)
{
    State state = load(storePath);
    const QString key = rootKey(root);
    if (name) {
        // The normalised form is what gets stored. A blank name leaves the list empty and throws
        // before the disk is touched.
        const QStringList normalized = VaultEnvironmentTags::normalize({*name});
        if (normalized.isEmpty())
            throw WorkspaceEnvironmentSelectionError(WorkspaceEnvironmentSelectionErrorCode::invalidEnvironment);
        state.activeEnvironmentByWorkspace.insert(key, normalized.front());
    } else {
        // Clearing a root that has no entry changes nothing in the map, yet the file is still
        // written.
        state.activeEnvironmentByWorkspace.remove(key);
    }
    QJsonObject map;
    for (auto it = state.activeEnvironmentByWorkspace.cbegin(); it != state.activeEnvironmentByWorkspace.cend(); ++it)
        map.insert(it.key(), it.value());
    QByteArray bytes = ClipboardWorkspaceEnvBinding::prettyJson(
        QJsonObject{{u"schemaVersion"_s, 1}, {u"activeEnvironmentByWorkspace"_s, map}});
    // Only strings hold "/" in this document, so every one of them is inside a string.
    bytes.replace("/", "\\/");
    // The directory has to exist before the file can be written into it.
    files::ensurePrivateDirectory(QFileInfo(storePath).absolutePath());
    files::writeFileAtomically(storePath, bytes, files::kPrivateFileMode);
}

} // namespace WorkspaceEnvironmentSelectionStore
} // namespace kestrow
