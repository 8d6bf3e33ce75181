#pragma once

#include "core/ShellWords.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// Texts the tool writes for shells and terminals. Pure functions.
namespace kestrow::ShellText {

// One single-quoted word (the quoting every Kestrow command line uses).
using shell::quote;

// The word as it stands when a shell would read it back unchanged, else quote(text).
QString quoteIfNeeded(QStringView text);

// The command line as a shell would type it: the words joined by blanks, each quoted if needed.
QString joinCommandLine(const QStringList& words);

// The variable an item's secret is given under.
using shell::secretVariableName;

// Whether a POSIX shell accepts the text as a variable name: [A-Za-z_][A-Za-z0-9_]*.
bool isPortableVariableName(QStringView name);

// The text made safe to write to a terminal: control and format characters and line or
// paragraph separators become visible escapes (\n, \t, \r, \x1b, \u{200b}), so an item name
// cannot move the cursor, clear the screen or forge a line of output.
QString displayText(QStringView text);
QString displayText(const QString& text);

// `export NAME='value'` for eval, the value quoted by quote().
QString exportLine(const QString& name, QStringView value);

} // namespace kestrow::ShellText
