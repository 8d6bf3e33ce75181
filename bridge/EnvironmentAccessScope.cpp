/*
 * Decides which items a scope reaches and carries the scope as a JSON object with one case key.
 * Both factories set the case and the name together, so a defaultOnly scope holds an empty name,
 * and fromJson builds its result through them.
 */
#include "bridge/EnvironmentAccessScope.h"

#include "bridge/BridgeCoder.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

namespace {
const QString kNamed = QStringLiteral("named");
const QString kDefaultOnly = QStringLiteral("defaultOnly");
const QString kValue = QStringLiteral("_0");
} // namespace

EnvironmentAccessScope EnvironmentAccessScope::named(QString environment)
{
    return EnvironmentAccessScope(Case::named, std::move(environment));
}

EnvironmentAccessScope EnvironmentAccessScope::defaultOnly()
{
    return EnvironmentAccessScope(Case::defaultOnly, QString());
}

bool EnvironmentAccessScope::allows(const QStringList& tags) const
{
    if (m_case == Case::named && VaultEnvironmentTags::contains(m_environment, tags))
        return true;
    if (m_case == Case::defaultOnly && tags.isEmpty())
        return true;
    // Reached by both cases when their own test fails: named "prod" with tags ["dev","All"] is
    // admitted here, with ["dev"] alone it is refused.
    return VaultEnvironmentTags::containsAllTag(tags);
}

QJsonObject EnvironmentAccessScope::toJson() const
{
    if (m_case == Case::defaultOnly)
        return QJsonObject{{kDefaultOnly, QJsonObject()}};
    return QJsonObject{{kNamed, QJsonObject{{kValue, m_environment}}}};
}

EnvironmentAccessScope EnvironmentAccessScope::fromJson(const QJsonObject& object)
{
    const bool hasNamed = object.contains(kNamed);
    const bool hasDefault = object.contains(kDefaultOnly);
    // Equal flags mean that both keys are present or neither is, so one comparison rejects both
    // forms.
    if (hasNamed == hasDefault)
        throw BridgeCodingError(BridgeCodingErrorCode::invalidNumberOfKeys);
    if (hasDefault) {
        json::requireObject(object, kDefaultOnly); // its content is ignored
        return defaultOnly();
    }
    return named(json::requireString(json::requireObject(object, kNamed), kValue));
}

} // namespace kestrow
