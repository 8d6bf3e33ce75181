/*
 * Builds, displays and converts the workspace a call comes from. Only make() applies the cleaning
 * and the length limits; fromJson takes the texts as they arrive, so code that receives a decoded
 * context cannot rely on those limits.
 */
#include "bridge/WorkspaceRuntimeContext.h"

#include "bridge/AgentRuntimeContext.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"

namespace kestrow {

namespace {

constexpr qsizetype kMaxNameLength = 128;
constexpr qsizetype kMaxFolderLength = 256;

// The cleaned text, or nullopt when it is unusable.
std::optional<QString> cleaned(const QString& value, qsizetype maxLength)
{
    // Trimming comes before the control character test, so a line break at the end of a name is
    // dropped, while one in the middle makes the whole text unusable. Too long a text is
    // shortened, not refused.
    const QString trimmed = text::trimmed(value);
    if (trimmed.isEmpty() || containsControlCharacters(trimmed))
        return std::nullopt;
    return text::graphemePrefix(trimmed, maxLength);
}

} // namespace

WorkspaceRuntimeContext WorkspaceRuntimeContext::make(const QString& name, const QString& rootLabel,
                                                      const std::optional<QString>& kestrowFolder)
{
    WorkspaceRuntimeContext context;
    context.name = cleaned(name, kMaxNameLength).value_or(QStringLiteral("Workspace"));
    // The name must be set first, since its cleaned form is the fallback here. With both inputs
    // empty, both fields become "Workspace" and displayName() gives just "Workspace".
    context.rootLabel = cleaned(rootLabel, kMaxNameLength).value_or(context.name);
    if (kestrowFolder)
        context.kestrowFolder = cleaned(*kestrowFolder, kMaxFolderLength);
    return context;
}

QString WorkspaceRuntimeContext::displayName() const
{
    if (name == rootLabel)
        return name;
    return name + QStringLiteral(" (") + rootLabel + QLatin1Char(')');
}

QJsonObject WorkspaceRuntimeContext::toJson() const
{
    QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("rootLabel"), rootLabel}};
    json::insertOptional(object, QStringLiteral("kestrowFolder"), kestrowFolder);
    return object;
}

WorkspaceRuntimeContext WorkspaceRuntimeContext::fromJson(const QJsonObject& object)
{
    WorkspaceRuntimeContext context;
    context.name = json::requireString(object, QStringLiteral("name"));
    context.rootLabel = json::requireString(object, QStringLiteral("rootLabel"));
    context.kestrowFolder = json::optionalString(object, QStringLiteral("kestrowFolder"));
    return context;
}

} // namespace kestrow
