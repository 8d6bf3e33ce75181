/*
 * Compares a stored caller fingerprint with a current one, turns a fingerprint into a name to
 * show, and converts it to and from JSON. Matching is driven by the stored side: identity fields
 * it lacks are ignored, while process name, session scope and working directory are compared
 * outright. The display name goes through a table of known bundle identifiers first and falls back
 * to a tidied process name; it plays no part in matching.
 */
#include "bridge/AgentJITCallerFingerprint.h"

#include "core/JsonDecoding.h"
#include "core/Text.h"

#include <array>
#include <utility>

namespace kestrow {

namespace {

// A field the stored fingerprint records must be present and equal in the caller's.
bool recordedFieldMatches(const std::optional<QString>& stored, const std::optional<QString>& caller)
{
    // With nothing stored, any caller passes, even one that reports a value. With "A" stored, a
    // caller with "B" or with no value fails, because an empty optional never equals a filled one.
    return !stored || stored == caller;
}

// The fragment is searched for anywhere in a lower-cased identifier, so it must itself be lower
// case or it can never hit.
struct KnownApplication {
    const char16_t* bundleFragment;
    const char16_t* displayName;
};

// First hit wins, so the Cursor identifier of its packager is tested before anything broader.
constexpr std::array<KnownApplication, 7> kKnownApplications{{
    {u"com.microsoft.vscode", u"Visual Studio Code"},
    {u"com.todesktop.230313mzl4w4u92", u"Cursor"},
    {u"com.cursor", u"Cursor"},
    {u"windsurf", u"Windsurf"},
    {u"dev.zed.zed", u"Zed"},
    {u"com.anthropic.claude", u"Claude"},
    {u"codex", u"Codex"},
}};

// Capitals inside a word are lost: "myAgent_tool" becomes "Myagent Tool". Runs of separators count
// as one, and a name made only of separators gives an empty string.
QString titleCased(const QString& processName)
{
    QString spaced = processName;
    spaced.replace(u'_', u' ').replace(u'-', u' ');
    QStringList words;
    for (const QString& piece : spaced.split(u' ', Qt::SkipEmptyParts)) {
        const QString lower = text::lowerCased(piece);
        // A character outside the basic plane takes two UTF-16 units, and upper-casing just the
        // first would split the pair. The size test keeps a lone high surrogate from reading past
        // the end. Skipping empty pieces above is what makes at(0) valid.
        const qsizetype firstLength = lower.at(0).isHighSurrogate() && lower.size() > 1 ? 2 : 1;
        words.append(text::upperCased(QStringView(lower).first(firstLength)) + lower.sliced(firstLength));
    }
    return words.join(u' ');
}

} // namespace

bool AgentJITCallerFingerprint::matches(const AgentJITCallerFingerprint& caller) const
{
    // Scope and directory are compared as optionals, unlike the recorded fields: if the grant has
    // no directory and the caller has one, the match fails.
    return processName == caller.processName && recordedFieldMatches(bundleIdentifier, caller.bundleIdentifier) &&
           recordedFieldMatches(signingTeamId, caller.signingTeamId) &&
           recordedFieldMatches(signingIdentity, caller.signingIdentity) &&
           recordedFieldMatches(parentProcessName, caller.parentProcessName) &&
           recordedFieldMatches(parentBundleIdentifier, caller.parentBundleIdentifier) &&
           recordedFieldMatches(hostProcessName, caller.hostProcessName) &&
           recordedFieldMatches(hostBundleIdentifier, caller.hostBundleIdentifier) &&
           sessionScope == caller.sessionScope && workingDirectory == caller.workingDirectory;
}

QString AgentJITCallerFingerprint::displayName() const
{
    // Name and bundle fall back separately, so they can come from different processes. With
    // process "node", bundle "com.cursor.app" and a parent "zsh" that has no bundle, the pair is
    // "zsh" with "com.cursor.app", and the agent is shown as "Cursor".
    const QString agentName = parentProcessName.value_or(processName);
    const std::optional<QString> agentBundle = parentBundleIdentifier ? parentBundleIdentifier : bundleIdentifier;
    const QString agent = applicationDisplayName(agentName, agentBundle);
    if (!hostProcessName)
        return agent;
    const QString host = applicationDisplayName(*hostProcessName, hostBundleIdentifier);
    // Two bundles of one product can resolve to the same name, and this avoids a text like "Cursor
    // via Cursor".
    return host == agent ? agent : agent + QStringLiteral(" via ") + host;
}

QString AgentJITCallerFingerprint::applicationDisplayName(const QString& processName,
                                                          const std::optional<QString>& bundleIdentifier)
{
    // Without a bundle identifier the key is empty and contains no fragment, so the loop falls
    // through to the process name. "com.microsoft.VSCode.helper", lower-cased, contains the first
    // fragment and gives "Visual Studio Code".
    const QString key = bundleIdentifier ? text::lowerCased(*bundleIdentifier) : QString();
    for (const KnownApplication& known : kKnownApplications)
        if (key.contains(QStringView(known.bundleFragment)))
            return QString::fromUtf16(known.displayName);
    return titleCased(processName);
}

QJsonObject AgentJITCallerFingerprint::toJson() const
{
    // The process name is the one key written unconditionally, matching fromJson, which requires
    // it and reads the other nine as optional.
    QJsonObject object{{QStringLiteral("processName"), processName}};
    json::insertOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    json::insertOptional(object, QStringLiteral("signingTeamId"), signingTeamId);
    json::insertOptional(object, QStringLiteral("signingIdentity"), signingIdentity);
    json::insertOptional(object, QStringLiteral("parentProcessName"), parentProcessName);
    json::insertOptional(object, QStringLiteral("parentBundleIdentifier"), parentBundleIdentifier);
    json::insertOptional(object, QStringLiteral("hostProcessName"), hostProcessName);
    json::insertOptional(object, QStringLiteral("hostBundleIdentifier"), hostBundleIdentifier);
    json::insertOptional(object, QStringLiteral("sessionScope"), sessionScope);
    json::insertOptional(object, QStringLiteral("workingDirectory"), workingDirectory);
    return object;
}

AgentJITCallerFingerprint AgentJITCallerFingerprint::fromJson(const QJsonObject& object)
{
    // The values are assigned by position, so their order must follow the member declarations.
    // Nine of the ten share one type, so two swapped lines would still compile and put values in
    // the wrong fields.
    return AgentJITCallerFingerprint{
        json::requireString(object, QStringLiteral("processName")),
        json::optionalString(object, QStringLiteral("bundleIdentifier")),
        json::optionalString(object, QStringLiteral("signingTeamId")),
        json::optionalString(object, QStringLiteral("signingIdentity")),
        json::optionalString(object, QStringLiteral("parentProcessName")),
        json::optionalString(object, QStringLiteral("parentBundleIdentifier")),
        json::optionalString(object, QStringLiteral("hostProcessName")),
        json::optionalString(object, QStringLiteral("hostBundleIdentifier")),
        json::optionalString(object, QStringLiteral("sessionScope")),
        json::optionalString(object, QStringLiteral("workingDirectory")),
    };
}

} // namespace kestrow
