#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The environments a grant, a credential or a preflight covers: one named environment, or the
// default environment only. A field holding no scope at all (no limit) is distinct from
// defaultOnly. JSON: {"named":{"_0":<name>}} or {"defaultOnly":{}}.
class EnvironmentAccessScope final {
public:
    enum class Case { named, defaultOnly };

    static EnvironmentAccessScope named(QString environment);
    static EnvironmentAccessScope defaultOnly();

    Case kind() const { return m_case; }
    bool isDefaultOnly() const { return m_case == Case::defaultOnly; }
    // The environment's name for `named`; empty for defaultOnly.
    const QString& environment() const { return m_environment; }

    // Whether an item with these (normalised) tags is reachable: named env admits items tagged
    // env or "All"; defaultOnly admits untagged items and items tagged "All".
    bool allows(const QStringList& tags) const;

    bool operator==(const EnvironmentAccessScope&) const = default;

    QJsonObject toJson() const;
    // Throws BridgeCodingError(invalidNumberOfKeys) unless exactly one of the keys "named" and
    // "defaultOnly" is present (other keys are not counted), and JsonDecodingError when the case
    // value is not an object or "named" lacks the text "_0". The name is kept exactly as sent.
    static EnvironmentAccessScope fromJson(const QJsonObject& object);

private:
    EnvironmentAccessScope(Case kind, QString environment) : m_case(kind), m_environment(std::move(environment)) {}

    Case m_case;
    QString m_environment;
};

} // namespace kestrow
