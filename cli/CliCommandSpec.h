#pragma once

#include "cli/CliCommandLine.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace kestrow {

class CliApplication;

// What the one parser found on a command line besides the options it stored in the line: the
// words left over (the kind, the name, a path), the options given, in order, and whether "--"
// and a command followed (exec).
struct CliParsedWords {
    QStringList words;
    QStringList options;
    bool separator = false;
};

// One option of a command: what it is called, the value it takes (none for a flag), what it
// does, and the kinds it belongs to (empty: every kind of the command).
struct CliOptionSpec {
    const char* name;       // "--folder"
    const char* value;      // "F", or nullptr for a flag
    const char* help;       // one line
    const char* kinds = ""; // "password api-key": offered and accepted only after these kinds
    bool repeatable = false;

    bool takesValue() const { return value != nullptr; }
    bool appliesTo(const QString& kind) const;
};

// One command of the tool: how its help and its shell completion describe it, how its words
// are checked once the one parser has taken its options, and what runs it. The parser, the
// dispatch, the per-command help and the completion scripts all read this one table, so they
// cannot drift.
struct CliCommandSpec {
    const char* words;   // "get", "folder delete"
    const char* usage;   // after "kestrow "
    const char* summary; // one or two sentences
    const char* kinds;   // the kind words taken after the command, "" for none
    std::span<const CliOptionSpec> options;
    bool kindOptional = false; // list, load --silent and exec -- run without a kind
    bool takesCommand = false; // exec: "--" and a command to run may follow
    bool namesItem = false;    // the word after the kind names an item already in the vault
    bool hidden = false;       // the completion's own helper: in no help and no completion
    CliVerb verb = CliVerb::help;
    // Checks the words and the options together and completes the line. Throws CliError(usage).
    void (*check)(CliCommandLine& line, const CliParsedWords& parsed) = nullptr;
    int (*run)(CliApplication& application, const CliCommandLine& line) = nullptr;

    QString firstWord() const;
    std::optional<QString> secondWord() const;
    QStringList kindWords() const;
    const CliOptionSpec* option(const QString& name) const;
    // The options offered after `kind` (any kind when empty), --help last.
    QStringList optionWords(const QString& kind) const;
    // "Usage: kestrow ...", the summary and every option with its help, one per line.
    QString helpText() const;
};

namespace CliCommandSpecs {

std::span<const CliCommandSpec> all();
// The command `arguments` start with ("folder delete" takes two words); none for an unknown one.
const CliCommandSpec* find(const QStringList& arguments);
// The first command whose first word is `word` ("folder" gives "folder delete"); none when no
// command starts with it.
const CliCommandSpec* firstOf(const QString& word);
// The words a shell completes first: every command's first word, --version and --help.
QStringList firstWords();

// Options that would carry a secret on the command line, where other users' `ps` and the shell
// history see it. The tool takes secrets only on standard input or at a prompt.
bool isSecretOption(const QString& option);
QString secretOptionRefusal(const QString& option);

} // namespace CliCommandSpecs
} // namespace kestrow
