#pragma once

#include <QString>
#include <QStringView>

// How every command line Kestrow builds or shows names a value for a POSIX shell (bash, zsh,
// dash alike). Pure functions; the application's example commands, the command generator, the
// installer and the command-line tool all use these, so a name can never be quoted two ways.
namespace kestrow::shell {

// One single-quoted word, whatever the text holds: each apostrophe inside becomes the five
// characters '"'"' (close the quote, a double-quoted apostrophe, reopen it). Nothing else needs
// escaping inside single quotes.
QString quote(QStringView text);

// The environment variable an item's secret is given under: the trimmed name with every scalar
// that is not an ASCII letter, digit or "_" made "_", runs of "_" made one, "_" trimmed from both
// ends, "KESTROW_SECRET" when nothing is left, and "_" in front of a leading digit. Kept to ASCII
// so that the name works as a variable in every shell (bash takes no other letters), both where
// `kestrow exec` sets it and where an example command prints it.
QString secretVariableName(QStringView name);

// Whether every POSIX shell takes the text as a variable name as it stands: not empty, an ASCII
// letter or "_" first, only ASCII letters, digits and "_" after it. The text is not trimmed.
bool isVariableName(QStringView name);

} // namespace kestrow::shell
