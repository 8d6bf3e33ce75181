#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

enum class AgentWorkspaceGoalValidationFailure { empty, likelySecret };

// Recognises goal text that carries a credential of a well-known kind (vendor API keys and
// tokens, AWS access key ids, PEM private keys), so a coding agent is never handed one: agents
// log and transmit what they are told. Pure and safe to call from any thread.
namespace AgentGoalSecretGuard {

// Whether any credential pattern occurs in the text exactly as given (not trimmed).
bool containsLikelySecret(QStringView text);

// The goal trimmed of white space and line breaks, or nothing when that is empty or carries a
// credential.
std::optional<QString> sanitizedGoal(QStringView goal);

// `empty` for a blank goal, `likelySecret` when the trimmed goal carries a credential, nothing
// when the goal may be handed over.
std::optional<AgentWorkspaceGoalValidationFailure> validateGoal(QStringView goal);

} // namespace AgentGoalSecretGuard
} // namespace kestrow
