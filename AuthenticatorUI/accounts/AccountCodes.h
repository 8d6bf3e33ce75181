#pragma once

#include "core/Account.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrow::accounts {

// What every place that shows a live code agrees on: which code an account shows, how long it
// lasts, and how the countdown looks and reads. Pure functions of their arguments.

// The digits a code may have.
inline constexpr int kMinCodeDigits = 1;
inline constexpr int kMaxCodeDigits = 10;

// The code an account shows now: a time-based account's TOTP at `date`; a counter-based
// account's HOTP at its stored counter, never a TOTP of its seed. Empty when the account's
// digits or period admit no code.
QString currentCode(const Account& account, const QDateTime& date);

// Seconds until the code of a `period`-second step changes, at `secondsSince1970`: the full
// period at an exact multiple, never 0 there; 0 for a period that is not a positive finite
// number.
double remainingSeconds(double secondsSince1970, double period);

// The whole seconds shown for a remaining time: truncated, never below 0, and 0 for a time that
// is not a finite number.
int wholeSeconds(double remaining);

// Whether the account's code runs against a clock (time-based) or waits for "Next code".
bool showsCountdown(const Account& account);

// remaining ÷ period clamped to 0…1; a period of 0 gives the full ring.
double countdownProgress(double remaining, double period);

// The ring's colour token: above 0.5 "success", above 0.2 "warning", else "danger".
QString countdownColorToken(double progress);

// The ring's accessible value: "<n> seconds", or without a second count the whole percentage
// truncated towards zero, "<n> percent".
QString countdownAccessibilityValue(double progress, std::optional<int> secondsRemaining);

// A code as announced: six characters read as two groups of three ("123 456"), others unchanged.
QString spokenCode(const QString& code);

} // namespace kestrow::accounts
