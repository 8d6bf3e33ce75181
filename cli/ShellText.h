#pragma once

#include "core/ShellWords.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// Texts the tool writes for shells and terminals. Pure functions.
namespace kestrow::ShellText {

// One single-quoted word (the quoting every Kestrow command line uses).
using shell::quote;

// The word as it stands when a shell would read it back unchanged, else quote(text). The tool's
// own on purpose: core quotes every word, as the commands the window offers to copy want, where
// the tool echoes a command line back as the user would have typed it, plain words bare.
QString quoteIfNeeded(QStringView text);

// The command line as a shell would type it: the words joined by blanks, each quoted if needed.
QString joinCommandLine(const QStringList& words);

// The variable an item's secret is given under.
using shell::secretVariableName;

// The text made safe to write to a terminal: control and format characters and line or
// paragraph separators become visible escapes (\n, \t, \r, \x1b, \u{200b}), so an item name
// cannot move the cursor, clear the screen or forge a line of output.
QString displayText(QStringView text);
QString displayText(const QString& text);

// `export NAME='value'` for eval, the value quoted by quote(). Not core's shellExportLine: that
// writes an apostrophe as '\'' for the window's copied references, where the tool's lines have
// always used quote()'s '"'"', the form of every other command line the tool prints. Both read
// back the same in every POSIX shell; the tool keeps the bytes it has always printed.
QString exportLine(const QString& name, QStringView value);

} // namespace kestrow::ShellText
