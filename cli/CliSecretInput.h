#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace kestrow::CliSecretInput {

// The most standard input gives a write command: a certificate chain or a long note fits; more
// is refused rather than cut.
inline constexpr qsizetype kMaxStandardInput = 1024 * 1024;
// How long a question on the terminal waits for its answer.
inline constexpr std::chrono::minutes kAnswerTimeout{5};

// All of standard input, or none when it is a terminal (the secret is asked for instead).
// Throws CliError(failed) when it holds more than kMaxStandardInput bytes or cannot be read.
std::optional<QByteArray> readStandardInput();

// One line typed on the controlling terminal (/dev/tty) with echo off; the terminal's settings
// are restored afterwards, on an interrupt too. None without a terminal, on end of input or
// after kAnswerTimeout.
std::optional<QByteArray> askHidden(const QString& prompt, const QString& terminalPath = QStringLiteral("/dev/tty"));

// A yes/no question on the controlling terminal: true for y or yes. None without a terminal.
std::optional<bool> confirm(const QString& question, const QString& terminalPath = QStringLiteral("/dev/tty"));

} // namespace kestrow::CliSecretInput
