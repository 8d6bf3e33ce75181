/*
 * Keeps two launch preferences, the terminal and the agent tool, in the settings store and builds
 * menu rows and accessible labels from them. Each read goes to the store again and passes the
 * string through a Texts function; nothing is cached here, so rows and labels follow a setter's
 * change on the next call. The menu methods share one row builder that can check the current
 * choice.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterDefaults.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "platform/SettingsStore.h"

#include <QVariantMap>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;

const QString WorkspaceCenterDefaults::kPreferredTerminalKey = QStringLiteral("workspacePreferredTerminal");
const QString WorkspaceCenterDefaults::kPreferredAgentToolKey = QStringLiteral("workspacePreferredAgenticTool");

namespace {

QVariantList choiceRows(const QList<Texts::Choice>& choices, const QString& current, bool markCurrent)
{
    QVariantList rows;
    for (const Texts::Choice& choice : choices) {
        // With markCurrent off no row is checked and each keeps its own symbol; with it on, the
        // checkmark takes the symbol's place in the row whose raw value matches.
        const bool isCurrent = markCurrent && choice.raw == current;
        rows.append(QVariantMap{{QStringLiteral("raw"), choice.raw},
                                {QStringLiteral("title"), choice.title},
                                {QStringLiteral("symbol"), isCurrent ? QStringLiteral("checkmark") : choice.symbol},
                                {QStringLiteral("isCurrent"), isCurrent}});
    }
    return rows;
}

} // namespace

QString WorkspaceCenterDefaults::terminal() const
{
    return Texts::storedDefaultTerminal(m_settings ? m_settings->stringValue(kPreferredTerminalKey) : QString());
}

QString WorkspaceCenterDefaults::agentTool() const
{
    return Texts::storedDefaultAgentTool(m_settings ? m_settings->stringValue(kPreferredAgentToolKey) : QString());
}

void WorkspaceCenterDefaults::setTerminal(const QString& raw)
{
    // Without a store the choice is dropped; raw is saved unchecked.
    if (m_settings)
        m_settings->setValue(kPreferredTerminalKey, raw);
}

void WorkspaceCenterDefaults::setAgentTool(const QString& raw)
{
    if (m_settings)
        m_settings->setValue(kPreferredAgentToolKey, raw);
}

QVariantList WorkspaceCenterDefaults::terminalChoiceRows() const
{
    return choiceRows(Texts::terminalChoices(), terminal(), false);
}

QVariantList WorkspaceCenterDefaults::defaultTerminalChoiceRows() const
{
    QList<Texts::Choice> choices = Texts::terminalChoices();
    // The list is a copy, but its order matters: the entry to leave out must be last, and
    // removeLast needs a non-empty list.
    choices.removeLast(); // "Copy command only" is never a default
    return choiceRows(choices, terminal(), true);
}

QVariantList WorkspaceCenterDefaults::agentToolChoiceRows() const
{
    return choiceRows(Texts::agentToolChoices(), agentTool(), true);
}

QString WorkspaceCenterDefaults::accessibleValue() const
{
    return QStringLiteral("Default terminal ") + Texts::terminalTitle(terminal()) +
           QStringLiteral(", default agent tool ") + Texts::agentToolTitle(agentTool());
}

QString WorkspaceCenterDefaults::openMenuAccessibleValue() const
{
    return Texts::terminalTitle(terminal()) + QStringLiteral(", ") + Texts::agentToolTitle(agentTool());
}

QString WorkspaceCenterDefaults::agentToolTitle() const
{
    return Texts::agentToolTitle(agentTool());
}

} // namespace kestrow
