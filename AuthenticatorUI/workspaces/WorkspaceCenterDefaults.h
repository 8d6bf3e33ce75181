#pragma once

#include <QString>
#include <QVariantList>

#include <memory>

namespace kestrow {

class SettingsStore;

// The terminal and agent tool a launch uses unless one is chosen, as the settings store them,
// and the choices the launch and defaults menus list. No settings: the built-in defaults.
class WorkspaceCenterDefaults final {
public:
    static const QString kPreferredTerminalKey;
    static const QString kPreferredAgentToolKey;

    explicit WorkspaceCenterDefaults(std::shared_ptr<SettingsStore> settings) : m_settings(std::move(settings)) {}

    QString terminal() const;
    QString agentTool() const;
    void setTerminal(const QString& raw);
    void setAgentTool(const QString& raw);

    // Every terminal choice as the launch menu lists it, "Copy command only" last.
    QVariantList terminalChoiceRows() const;
    // The terminals a default can be, the current one checked.
    QVariantList defaultTerminalChoiceRows() const;
    QVariantList agentToolChoiceRows() const;
    QString accessibleValue() const;
    QString openMenuAccessibleValue() const;
    QString agentToolTitle() const;

private:
    std::shared_ptr<SettingsStore> m_settings;
};

} // namespace kestrow
