#include "core/AgentGoalSecretGuard.h"

#include "core/Text.h"

#include <QRegularExpression>

#include <array>

namespace kestrow::AgentGoalSecretGuard {

namespace {

// Each vendor's published token form, tried in this order; the first that occurs decides.
// \b must be the Unicode word boundary (letters of every script are word characters), so the
// expressions are compiled with Unicode properties; the explicit classes stay ASCII.
constexpr std::array<const char16_t*, 11> kPatterns{
    // OpenAI secret keys: "sk-", optionally project ("proj-") or service-account ("svcacct-").
    u"\\bsk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{24,}\\b",
    // Anthropic API keys.
    u"\\bsk-ant-[A-Za-z0-9_-]{20,}\\b",
    // Stripe live secret keys.
    u"sk_live_[A-Za-z0-9]{16,}",
    // GitHub OAuth, personal, refresh, server-to-server and user-to-server tokens.
    u"\\b(?:gho|ghp|ghr|ghs|ghu)_[A-Za-z0-9]{20,}\\b",
    // GitHub fine-grained personal access tokens.
    u"github_pat_[A-Za-z0-9_]{22,}",
    // GitLab personal access tokens.
    u"\\bglpat-[A-Za-z0-9_-]{20,}\\b",
    // Google API keys.
    u"\\bAIza[0-9A-Za-z_-]{30,}\\b",
    // Hugging Face access tokens.
    u"\\bhf_[A-Za-z0-9]{24,}\\b",
    // AWS access key ids: long-term ("AKIA") and temporary ("ASIA").
    u"\\b(?:AKIA|ASIA)[0-9A-Z]{16}\\b",
    // Slack bot, user, app-level, refresh and session tokens.
    u"xox[bpars]-[A-Za-z0-9-]{20,}",
    // The opening boundary of any PEM private-key block (RFC 7468): "PRIVATE KEY",
    // "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "OPENSSH PRIVATE KEY", ...
    u"-----BEGIN [A-Z ]*PRIVATE KEY-----",
};

// QRegularExpression is reentrant, not thread-safe: one compiled set per thread.
const std::array<QRegularExpression, kPatterns.size()>& patterns()
{
    thread_local const std::array<QRegularExpression, kPatterns.size()> compiled = [] {
        std::array<QRegularExpression, kPatterns.size()> expressions;
        for (std::size_t i = 0; i < kPatterns.size(); ++i) {
            expressions[i] =
                QRegularExpression(QString::fromUtf16(kPatterns[i]), QRegularExpression::UseUnicodePropertiesOption);
        }
        return expressions;
    }();
    return compiled;
}

} // namespace

bool containsLikelySecret(QStringView text)
{
    for (const QRegularExpression& pattern : patterns()) {
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

std::optional<QString> sanitizedGoal(QStringView goal)
{
    QString trimmed = text::trimmed(goal);
    if (trimmed.isEmpty() || containsLikelySecret(trimmed))
        return std::nullopt;
    return trimmed;
}

std::optional<AgentWorkspaceGoalValidationFailure> validateGoal(QStringView goal)
{
    const QString trimmed = text::trimmed(goal);
    if (trimmed.isEmpty())
        return AgentWorkspaceGoalValidationFailure::empty;
    if (containsLikelySecret(trimmed))
        return AgentWorkspaceGoalValidationFailure::likelySecret;
    return std::nullopt;
}

} // namespace kestrow::AgentGoalSecretGuard
