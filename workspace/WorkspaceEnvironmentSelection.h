#pragma once

#include <QString>

#include <optional>

namespace kestrow {

// Which environment a workspace is resolved for: a named one, or the default environment only.
class WorkspaceEnvironmentSelection final {
public:
    static WorkspaceEnvironmentSelection named(QString name);
    static WorkspaceEnvironmentSelection defaultOnly();

    bool isDefaultOnly() const noexcept { return !m_name.has_value(); }
    // The name of a named selection; nullopt for defaultOnly.
    const std::optional<QString>& name() const noexcept { return m_name; }

    // Both defaultOnly, or both named with canonically equal names.
    bool operator==(const WorkspaceEnvironmentSelection& other) const;

private:
    explicit WorkspaceEnvironmentSelection(std::optional<QString> name) : m_name(std::move(name)) {}
    std::optional<QString> m_name;
};

} // namespace kestrow
