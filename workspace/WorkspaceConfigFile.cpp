/*
 * Reads the workspace configuration into a typed value and edits its bindings as raw JSON.
 * decode() checks JSON types only; isUsable() and usableEnvFiles() judge the values afterwards, so
 * a decoded file still has to pass them. The writer functions work on the QJsonObject instead of
 * the typed value, which lets keys unknown to decode() survive a parse, setBinding, bytes round
 * trip.
 */
#include "workspace/WorkspaceConfigFile.h"

#include "core/JsonDecoding.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"

#include <QJsonArray>

namespace kestrow {

using namespace Qt::StringLiterals;

namespace {

// Absent and null both mean nothing, while a present value of another type throws with the key's
// name.
std::optional<QJsonObject> optionalObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
    return value.toObject();
}

// One entry of the wrong type rejects the whole list; entries are never skipped. An empty array
// gives an empty list, which differs from nothing when two configurations are compared.
std::optional<QList<WorkspaceConfigFile::EnvBinding>> decodeBindings(const QJsonObject& top)
{
    const QJsonValue value = top.value(u"envBindings"_s);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, u"envBindings"_s);
    QList<WorkspaceConfigFile::EnvBinding> bindings;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, u"envBindings"_s);
        const QJsonObject binding = entry.toObject();
        bindings.append({json::requireString(binding, u"name"_s), json::requireString(binding, u"reference"_s)});
    }
    return bindings;
}

} // namespace

WorkspaceConfigFile WorkspaceConfigFile::decode(const QByteArray& bytes)
{
    const QJsonObject top = json::parseObject(bytes);
    WorkspaceConfigFile config;
    config.schemaVersion = json::requireInteger(top, u"schemaVersion"_s);
    const QJsonObject workspace = json::requireObject(top, u"workspace"_s);
    config.name = json::requireString(workspace, u"name"_s);
    config.kestrowFolder = json::requireString(workspace, u"kestrowFolder"_s);
    config.managedEnvFiles = json::requireStringList(top, u"managedEnvFiles"_s);
    config.envBindings = decodeBindings(top);
    // Without a guard object guardAutoTabs stays empty, and autoTabs() reads that as true.
    if (const auto guard = optionalObject(top, u"guard"_s))
        config.guardAutoTabs = json::requireBool(*guard, u"autoTabs"_s);
    if (const auto agents = optionalObject(top, u"agents"_s))
        config.agentRules = json::requireStringList(*agents, u"rules"_s);
    return config;
}

bool WorkspaceConfigFile::isUsable() const
{
    return (schemaVersion == 1 || schemaVersion == 2) && !name.trimmed().isEmpty() &&
           !kestrowFolder.trimmed().isEmpty();
}

// The check is on the text, so any ".." rejects the path, even within a name: "a..b/.env" is
// refused just like "../.env".
bool WorkspaceConfigFile::isUsableEnvFilePath(const QString& path)
{
    return !path.isEmpty() && !path.startsWith(u'/') && !path.contains(u".."_s);
}

QStringList WorkspaceConfigFile::usableEnvFiles() const
{
    QStringList paths;
    for (const QString& path : managedEnvFiles) {
        if (isUsableEnvFilePath(path))
            paths.append(path);
    }
    return paths;
}

namespace WorkspaceConfigWriter {

QJsonObject parse(const QByteArray& bytes)
{
    return json::parseObject(bytes);
}

bool setBinding(QJsonObject& config, const QString& name, const std::optional<QString>& reference)
{
    const QJsonValue present = config.value(u"envBindings"_s);
    // The type is checked before anything is changed, so config is untouched when this throws.
    if (!present.isUndefined() && !present.isNull() && !present.isArray())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, u"envBindings"_s);
    QJsonArray bindings = present.toArray();
    bool found = false;
    QJsonArray next;
    for (const QJsonValue& entry : bindings) {
        // An entry that is not an object reads as having an empty name, so it is kept as it is
        // when a named binding is set or removed.
        if (entry.toObject().value(u"name"_s).toString() != name) {
            next.append(entry);
            continue;
        }
        // The first match is replaced in place and later ones of the same name are dropped.
        // Without a reference all matches are dropped.
        if (reference && !found)
            next.append(QJsonObject{{u"name"_s, name}, {u"reference"_s, *reference}});
        found = true;
    }
    if (reference && !found)
        next.append(QJsonObject{{u"name"_s, name}, {u"reference"_s, *reference}});
    // The key is written even when nothing matched, so removing from a file without bindings
    // leaves an empty array.
    config.insert(u"envBindings"_s, next);
    return found;
}

QByteArray bytes(const QJsonObject& config)
{
    return ClipboardWorkspaceEnvBinding::prettyJson(config) + '\n';
}

} // namespace WorkspaceConfigWriter

} // namespace kestrow
