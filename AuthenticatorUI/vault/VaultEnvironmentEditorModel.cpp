/*
 * Keeps the typed tag text and the parsed tag list in step. Typing goes through setText(), which
 * parses again and emits edited() if the list changed. A list from outside goes through
 * setEnvironments(), which does not emit edited(), so a reload is not mistaken for typing.
 */
#include "AuthenticatorUI/vault/VaultEnvironmentEditorModel.h"

#include "core/VaultEnvironmentTags.h"

namespace kestrow {

VaultEnvironmentEditorModel::VaultEnvironmentEditorModel(QObject* parent) : QObject(parent)
{
    m_notifier.reset();
}

QStringList VaultEnvironmentEditorModel::parseTags(const QString& text)
{
    const QStringList tags = VaultEnvironmentTags::normalize(text.split(u','));
    if (VaultEnvironmentTags::containsAllTag(tags))
        return {VaultEnvironmentTags::allTag()};
    return tags;
}

QString VaultEnvironmentEditorModel::hint()
{
    return QStringLiteral("Default: available only when no named environment is active. All: available in "
                          "Default and every named environment.");
}

void VaultEnvironmentEditorModel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    const QStringList parsed = parseTags(text);
    // Must be worked out before the assignment below makes the two lists equal.
    const bool listChanged = parsed != m_environments;
    m_environments = parsed;
    m_notifier.notify();
    if (listChanged)
        Q_EMIT edited(m_environments);
}

void VaultEnvironmentEditorModel::setEnvironments(const QStringList& environments)
{
    // Exact comparison: the editor's own writes come back unchanged and leave the typing alone.
    if (parseTags(m_text) == environments && m_environments == environments)
        return;
    m_environments = environments;
    // Typed `All, Dev` parses to All, so a list of just All leaves that text alone.
    if (parseTags(m_text) != environments)
        m_text = environments.join(QStringLiteral(", "));
    m_notifier.notify();
}

} // namespace kestrow
