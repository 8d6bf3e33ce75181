/*
 * Plans and applies the change that records saved secrets as env bindings in a workspace's
 * .kestrow/workspace.json. makePlan() reads the config, leaves out names that managed env files
 * already define, merges the rest into envBindings and returns the complete new file text, a
 * preview and the fingerprint of the text it read. apply() writes that text only while the file
 * still has the same fingerprint, so after another edit a new plan is needed. Until apply() runs,
 * nothing on disk changes.
 */
#include "workspace/ClipboardWorkspaceEnvBinding.h"

#include "workspace/ClipboardWorkspaceEnvPatch.h"
#include "core/KestrowItemReference.h"
#include "core/StrictUtf8.h"
#include "core/Text.h"
#include "workspace/WorkspaceItemReference.h"
#include "platform/CanonicalJson.h"
#include "platform/Files.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace kestrow {

namespace {

using Code = ClipboardWorkspaceEnvBindingErrorCode;
using Plan = ClipboardWorkspaceEnvBindingPlan;
using Binding = ClipboardWorkspaceEnvBindingPlan::Binding;

// Only managedEnvFileOutsideWorkspace uses path. The switch has no default, so compilers that
// check enum switches can point out a code that lacks a message.
QString messageFor(Code code, const QString& path)
{
    switch (code) {
    case Code::workspaceConfigNotFound:
        return QStringLiteral("Workspace config not found: .kestrow/workspace.json");
    case Code::invalidWorkspaceConfig:
        return QStringLiteral("Workspace config could not be read.");
    case Code::workspaceConfigOutsideWorkspace:
        return QStringLiteral(
            "Workspace config leads outside the workspace and was not changed: .kestrow/workspace.json");
    case Code::managedEnvFileOutsideWorkspace:
        return QStringLiteral("Workspace config lists a managed env file outside the workspace: ") + path;
    case Code::workspaceConfigChanged:
        return QStringLiteral(".kestrow/workspace.json changed after the preview was made. Review the new preview "
                              "before applying.");
    }
    return {};
}

// Both makePlan() and apply() come through here, so the check that the config lies inside the
// workspace is made again right before writing.
QString locatedConfig(const QString& root)
{
    const WorkspaceFile::Location location =
        WorkspaceFile::locate(root, ClipboardWorkspaceEnvBinding::configRelativePath());
    switch (location.lookup) {
    case WorkspaceFile::Lookup::found:
        return location.resolvedPath;
    case WorkspaceFile::Lookup::missing:
        throw ClipboardWorkspaceEnvBindingError(Code::workspaceConfigNotFound);
    // Leaves the switch for the throw at the end, which also covers a value that matches no case.
    case WorkspaceFile::Lookup::outside:
        break;
    case WorkspaceFile::Lookup::notRegular:
        throw ClipboardWorkspaceEnvBindingError(Code::invalidWorkspaceConfig);
    }
    throw ClipboardWorkspaceEnvBindingError(Code::workspaceConfigOutsideWorkspace);
}

bool isKestrowBinding(const QJsonValue& value)
{
    // toObject() gives an empty object for other kinds of value, so these lookups come out
    // undefined and the entry is rejected below.
    const QJsonValue name = value.toObject().value(QStringLiteral("name"));
    const QJsonValue reference = value.toObject().value(QStringLiteral("reference"));
    return value.isObject() && name.isString() && reference.isString() &&
           WorkspaceItemReference::isEnvironmentVariableName(name.toString()) &&
           KestrowItemReference::looksLikeReference(reference.toString());
}

// Last one of a name wins; sorted by code point.
QList<Binding> uniqueSorted(const QList<Binding>& bindings)
{
    // insert() overwrites, which is what makes the last binding of a name win.
    QMap<QString, Binding> byName;
    for (const Binding& binding : bindings)
        byName.insert(binding.name, binding);
    QList<Binding> result = byName.values();
    std::sort(result.begin(), result.end(),
              [](const Binding& a, const Binding& b) { return text::compareScalars(a.name, b.name) < 0; });
    return result;
}

// Collects the names that env file text assigns and ignores the values. The line "export API_KEY =
// x" gives "export API_KEY" before the equals sign and then API_KEY.
QSet<QString> keysDefinedIn(const QString& content)
{
    QSet<QString> keys;
    for (const QString& raw : text::splitLines(content)) {
        const QString line = text::trimmedWhitespace(raw);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // A line without an equals sign, such as "export API_KEY", assigns nothing here.
        if (equals < 0)
            continue;
        QString key = text::trimmedWhitespace(QStringView(line).first(equals));
        // The blank after the word is required, so a variable called exported keeps its full name.
        // Six is the length of "export"; trimming removes the blanks after it.
        if (key.startsWith(u"export ") || key.startsWith(u"export\t"))
            key = text::trimmedWhitespace(QStringView(key).sliced(6));
        // A line such as "=x" has no name.
        if (!key.isEmpty())
            keys.insert(key);
    }
    return keys;
}

// Declared ahead because objects and arrays write their members through it and it calls back into
// both.
void writeValue(QByteArray& out, const QJsonValue& value, int depth);

void indent(QByteArray& out, int depth)
{
    out.append(QByteArray(depth * 2, ' '));
}

// The opening brace goes where the caller stands, after a key or an indent; members are indented
// one level deeper and the closing brace returns to depth.
void writeObject(QByteArray& out, const QJsonObject& object, int depth)
{
    if (object.isEmpty()) {
        out.append("{}");
        return;
    }
    QStringList keys = object.keys();
    // Sorted by code point, which differs from QString's own order by UTF-16 unit: U+1F600 starts
    // with the unit D83D and would come before U+FF5E there, but comes after it here. A fixed
    // order keeps the output the same for the same config.
    std::sort(keys.begin(), keys.end(),
              [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    out.append("{\n");
    for (qsizetype i = 0; i < keys.size(); ++i) {
        indent(out, depth + 1);
        // Keys go through the same writer as string values, so both are quoted and escaped alike.
        out.append(canonicalJson::write(QJsonValue(keys[i])));
        out.append(" : ");
        writeValue(out, object.value(keys[i]), depth + 1);
        out.append(i + 1 < keys.size() ? ",\n" : "\n");
    }
    indent(out, depth);
    out.append('}');
}

// Laid out like an object, but the elements keep their order, which carries meaning in JSON.
void writeArray(QByteArray& out, const QJsonArray& array, int depth)
{
    if (array.isEmpty()) {
        out.append("[]");
        return;
    }
    out.append("[\n");
    for (qsizetype i = 0; i < array.size(); ++i) {
        indent(out, depth + 1);
        writeValue(out, array.at(i), depth + 1);
        out.append(i + 1 < array.size() ? ",\n" : "\n");
    }
    indent(out, depth);
    out.append(']');
}

void writeValue(QByteArray& out, const QJsonValue& value, int depth)
{
    if (value.isObject())
        writeObject(out, value.toObject(), depth);
    else if (value.isArray())
        writeArray(out, value.toArray(), depth);
    else
        out.append(canonicalJson::write(value));
}

QJsonObject parsedConfig(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with an array at the top is refused as well, since the settings are looked up by
    // key.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ClipboardWorkspaceEnvBindingError(Code::invalidWorkspaceConfig);
    return document.object();
}

} // namespace

ClipboardWorkspaceEnvBindingError::ClipboardWorkspaceEnvBindingError(ClipboardWorkspaceEnvBindingErrorCode code,
                                                                     const QString& path)
    : CodedError(code, messageFor(code, path))
{}

namespace ClipboardWorkspaceEnvBinding {

QString configRelativePath()
{
    return QStringLiteral(".kestrow/workspace.json");
}

// Gathers the names defined in the env files that the config lists, so that makePlan() does not
// bind a name which such a file already sets.
QSet<QString> managedEnvKeys(const QJsonObject& config, const QString& workspaceRoot)
{
    const QJsonValue listed = config.value(QStringLiteral("managedEnvFiles"));
    const QJsonArray paths = listed.toArray();
    // One entry that is not a string voids the whole list, just as a missing list does; the
    // remaining paths are not read.
    if (!listed.isArray() || std::any_of(paths.begin(), paths.end(), [](const QJsonValue& v) { return !v.isString(); }))
        return {};
    QSet<QString> keys;
    for (const QJsonValue& entry : paths) {
        const QString path = entry.toString();
        if (text::isBlank(path))
            continue;
        QString validated;
        try {
            validated = ClipboardWorkspaceEnvPatch::validatedEnvFilePath(path);
        } catch (const ClipboardWorkspaceEnvPatchError&) {
            // Reports the path as the config spells it, so the user can find the entry.
            throw ClipboardWorkspaceEnvBindingError(Code::managedEnvFileOutsideWorkspace, path);
        }
        const WorkspaceFile::Location location = WorkspaceFile::locate(workspaceRoot, validated);
        if (location.lookup == WorkspaceFile::Lookup::outside)
            throw ClipboardWorkspaceEnvBindingError(Code::managedEnvFileOutsideWorkspace, path);
        // A listed file that does not exist or is not a regular file contributes no names and is
        // no error.
        if (location.lookup != WorkspaceFile::Lookup::found)
            continue;
        try {
            const std::optional<QString> content = text::strictDecode(WorkspaceFile::read(location.resolvedPath).bytes);
            // Text that strictDecode() refuses adds no names either.
            if (content)
                keys.unite(keysDefinedIn(*content));
        } catch (const FileError&) {
            // An unreadable file defines nothing.
        }
    }
    return keys;
}

// Shows one line per new binding, with "~" when the name is already bound and "+" when it is not.
// Existing bindings that stay as they are do not appear.
QString preview(const QList<Binding>& bindings, const QMap<QString, Binding>& existingByName)
{
    if (bindings.isEmpty())
        return QStringLiteral("No workspace env bindings to add.");
    QStringList lines;
    for (const Binding& binding : bindings) {
        const QString marker = existingByName.contains(binding.name) ? QStringLiteral("~") : QStringLiteral("+");
        lines.append(marker + u' ' + binding.name + u'=' + binding.reference);
    }
    return lines.join(u'\n');
}

QByteArray prettyJson(const QJsonObject& object)
{
    QByteArray out;
    writeObject(out, object, 0);
    return out;
}

// Works out the whole result in memory. The output is rendered anew from the parsed config, so its
// layout and key order can change even when no binding is added.
Plan makePlan(const QString& workspaceRoot, const QList<ClipboardSecretImportSavedReference>& references)
{
    Plan plan;
    // Made absolute so that apply() reaches the same workspace even if the current directory has
    // changed since.
    plan.workspaceRoot = QDir::cleanPath(QDir(workspaceRoot).absolutePath());
    const WorkspaceFile::Contents contents = WorkspaceFile::read(locatedConfig(plan.workspaceRoot));
    // Fingerprint and bytes come from one read, so the fingerprint belongs to exactly the text the
    // plan is built on.
    plan.source = contents.fingerprint;
    QJsonObject config = parsedConfig(contents.bytes);
    const QSet<QString> managed = managedEnvKeys(config, plan.workspaceRoot);

    QList<Binding> fresh;
    for (const ClipboardSecretImportSavedReference& reference : references) {
        // References that fail one of these tests are dropped without an error and show up in
        // neither the preview nor the output.
        if (WorkspaceItemReference::isEnvironmentVariableName(reference.name) &&
            KestrowItemReference::looksLikeReference(reference.uri) && !managed.contains(reference.name))
            fresh.append({reference.name, reference.uri});
    }
    plan.bindings = uniqueSorted(fresh);

    const QJsonValue present = config.value(QStringLiteral("envBindings"));
    // An absent envBindings counts as empty, but null or another type is refused rather than
    // overwritten.
    if (!present.isUndefined() && !present.isArray())
        throw ClipboardWorkspaceEnvBindingError(Code::invalidWorkspaceConfig);
    QList<Binding> existing;
    QJsonArray others; // bindings that are not kestrow references, kept in their order
    QSet<QString> freshNames;
    for (const Binding& binding : plan.bindings)
        freshNames.insert(binding.name);
    for (const QJsonValue& element : present.toArray()) {
        if (isKestrowBinding(element)) {
            const QJsonObject object = element.toObject();
            existing.append({object.value(QStringLiteral("name")).toString(),
                             object.value(QStringLiteral("reference")).toString()});
            continue;
        }
        // A literal binding of a name now bound to a stored item is the value the item replaces.
        const QJsonValue name = element.toObject().value(QStringLiteral("name"));
        // Entries without a string name cannot clash with a new binding and are carried over
        // untouched.
        if (!(name.isString() && freshNames.contains(name.toString())))
            others.append(element);
    }
    // Repeated kestrow bindings of one name already in the file shrink to the last one.
    existing = uniqueSorted(existing);
    QMap<QString, Binding> existingByName;
    for (const Binding& binding : existing)
        existingByName.insert(binding.name, binding);
    // Literal bindings about to be replaced are added so that the preview marks them with "~".
    // Their reference can stay empty because preview() only asks whether the name is present.
    for (const QJsonValue& element : present.toArray()) {
        const QJsonValue name = element.toObject().value(QStringLiteral("name"));
        if (!isKestrowBinding(element) && name.isString() && freshNames.contains(name.toString()))
            existingByName.insert(name.toString(), Binding{name.toString(), QString()});
    }

    // New bindings take the place of old ones with the same name. With A and B bound in the file
    // and B and C new, A is kept, B gets its new reference and C is added.
    QList<Binding> merged;
    for (const Binding& binding : existing) {
        if (!freshNames.contains(binding.name))
            merged.append(binding);
    }
    merged.append(plan.bindings);
    // Sorted again because the new bindings were appended after the kept ones; no name occurs in
    // both groups.
    merged = uniqueSorted(merged);
    // The other entries come first in their old order, followed by the kestrow bindings sorted by
    // name.
    QJsonArray written = others;
    for (const Binding& binding : merged)
        written.append(
            QJsonObject{{QStringLiteral("name"), binding.name}, {QStringLiteral("reference"), binding.reference}});
    // Replaces this one key; the config's other settings remain as parsed.
    config.insert(QStringLiteral("envBindings"), written);

    plan.output = prettyJson(config);
    plan.preview = preview(plan.bindings, existingByName);
    return plan;
}

void apply(const Plan& plan)
{
    const QString path = locatedConfig(plan.workspaceRoot);
    const WorkspaceFile::Contents current = WorkspaceFile::read(path);
    // Checked before writing, since the output is a full file and would otherwise undo edits made
    // after the preview.
    if (current.fingerprint != plan.source)
        throw ClipboardWorkspaceEnvBindingError(Code::workspaceConfigChanged);
    // Passes on the mode from the read just made, so a permission change since the plan is taken
    // into account.
    WorkspaceFile::replace(path, plan.output, current.mode);
}

} // namespace ClipboardWorkspaceEnvBinding
} // namespace kestrow
