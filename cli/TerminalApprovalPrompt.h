#pragma once

#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"

#include <QString>

#include <chrono>

namespace kestrow {

// The tool's answer to the bridge's approval callback: it asks on the controlling terminal
// (/dev/tty, never standard input, which may be a pipe carrying data) and answers exactly once.
// Without a terminal, on end of input, on any answer but y or yes, or when the user does not
// answer within the bound, it declines.
class TerminalApprovalPrompt final : public KestrowBridgeApprovalCallbackProtocol {
public:
    // Shorter than the host's own wait for the callback, so the host always gets our answer.
    static constexpr std::chrono::milliseconds kDefaultAnswerTimeout{50'000};

    explicit TerminalApprovalPrompt(QString terminalPath = QStringLiteral("/dev/tty"),
                                    std::chrono::milliseconds answerTimeout = kDefaultAnswerTimeout);

    void requestApproval(const QString& prompt, const QString& command, const std::optional<QString>& itemLabel,
                         const std::optional<QString>& field, std::function<void(bool approved)> reply) override;

    // The question as written to the terminal, every host-supplied text made display-safe.
    static QString questionText(const QString& prompt, const QString& command, const std::optional<QString>& itemLabel,
                                const std::optional<QString>& field);
    // Whether a typed line approves: y or yes in any letter case, surrounding blanks ignored.
    static bool approves(const QByteArray& line);

private:
    bool ask(const QString& question) const;

    QString m_terminalPath;
    std::chrono::milliseconds m_answerTimeout;
};

} // namespace kestrow
