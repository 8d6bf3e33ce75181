#include "cli/CliCommandLine.h"

#include "cli/CliError.h"
#include "cli/CliWriteCommandLine.h"
#include "cli/ShellText.h"
#include "core/Text.h"

namespace kestrow {

namespace {

// fullCommand travels in every request and into audit records; a command line longer than this
// is cut, so a huge argument list cannot blow up the request frame.
constexpr qsizetype kMaxFullCommandLength = 4096;

[[noreturn]] void usage(const QString& message)
{
    throw CliError(CliErrorCode::usage, message);
}

QString shown(const QString& word) { return ShellText::displayText(word); }

// The options one verb accepts; anything else starting with "--" is refused.
struct Accepts {
    bool folder = false, json = false, copy = false, silent = false, allMachines = false, shell = false, format = false;
};

class Parser {
public:
    explicit Parser(const QStringList& arguments) : m_arguments(arguments) {}

    CliCommandLine run();

private:
    void parseWords(const Accepts& accepts);
    QString takeValue(const QString& option, qsizetype& index, const std::optional<QString>& inlineValue);
    void requireNoWords(const QString& verb) const;
    std::optional<CliItemKind> kindWord(qsizetype position, bool listNouns) const;
    void parseItemCommand(CliVerb verb);
    void parseList();
    void parseExec();
    CliShell shellWord(const QString& verb) const;

    const QStringList& m_arguments;
    CliCommandLine m_line;
    QStringList m_words; // positional words after the verb
    bool m_separator = false;
};

std::optional<CliItemKind> Parser::kindWord(qsizetype position, bool listNouns) const
{
    if (m_words.size() <= position)
        return std::nullopt;
    const QString& word = m_words[position];
    const auto kind = CliItemKinds::fromNoun(word);
    if (!kind)
        usage(QStringLiteral("Unknown item kind '%1' (expected %2)")
                  .arg(shown(word), listNouns ? QStringLiteral("otp, passwords, api-keys, certs, notes or ssh")
                                              : QStringLiteral("otp, password, api-key, cert, note or ssh")));
    return kind;
}

QString Parser::takeValue(const QString& option, qsizetype& index, const std::optional<QString>& inlineValue)
{
    if (inlineValue)
        return *inlineValue;
    if (index + 1 >= m_arguments.size() || m_arguments[index + 1] == QStringLiteral("--"))
        usage(QStringLiteral("%1 needs a value").arg(option));
    return m_arguments[++index];
}

void Parser::parseWords(const Accepts& accepts)
{
    for (qsizetype index = 1; index < m_arguments.size(); ++index) {
        const QString& argument = m_arguments[index];
        if (argument == QStringLiteral("--")) {
            m_separator = true;
            m_line.commandArguments = m_arguments.mid(index + 1);
            return;
        }
        if (!argument.startsWith(QStringLiteral("--")) || argument.size() == 2) {
            m_words.append(argument);
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString option = equals < 0 ? argument : argument.first(equals);
        const std::optional<QString> inlineValue =
            equals < 0 ? std::nullopt : std::optional<QString>(argument.sliced(equals + 1));
        const bool takesValue = option == QStringLiteral("--folder") || option == QStringLiteral("--shell") ||
                                option == QStringLiteral("--format");
        if (inlineValue && !takesValue)
            usage(QStringLiteral("%1 takes no value").arg(shown(option)));
        if (option == QStringLiteral("--json") && accepts.json) {
            m_line.json = true;
        } else if (option == QStringLiteral("--folder") && accepts.folder) {
            m_line.folder = takeValue(option, index, inlineValue);
        } else if (option == QStringLiteral("--copy") && accepts.copy) {
            m_line.copy = true;
        } else if (option == QStringLiteral("--silent") && accepts.silent) {
            m_line.silent = true;
        } else if (option == QStringLiteral("--all-machines") && accepts.allMachines) {
            m_line.allMachines = true;
        } else if (option == QStringLiteral("--shell") && accepts.shell) {
            m_line.shellCommand = takeValue(option, index, inlineValue);
        } else if (option == QStringLiteral("--format") && accepts.format) {
            const QString format = takeValue(option, index, inlineValue);
            if (format != QStringLiteral("table") && format != QStringLiteral("json"))
                usage(QStringLiteral("--format must be table or json, not '%1'").arg(shown(format)));
            m_line.json = format == QStringLiteral("json");
        } else {
            usage(QStringLiteral("Unknown option '%1' for kestrow %2").arg(shown(option), m_arguments.front()));
        }
    }
}

void Parser::requireNoWords(const QString& verb) const
{
    if (!m_words.isEmpty())
        usage(QStringLiteral("Unexpected argument '%1' for kestrow %2").arg(shown(m_words.front()), verb));
    if (m_separator)
        usage(QStringLiteral("kestrow %1 runs no command; remove '--'").arg(verb));
}

void Parser::parseItemCommand(CliVerb verb)
{
    const QString& verbWord = m_arguments.front();
    m_line.kind = kindWord(0, false);
    if (m_words.size() > 1)
        m_line.name = m_words[1];
    if (m_words.size() > 2)
        usage(QStringLiteral("Unexpected argument '%1' for kestrow %2").arg(shown(m_words[2]), verbWord));
    if (m_line.name && text::isBlank(*m_line.name))
        usage(QStringLiteral("An item name must not be empty"));
    if (m_line.folder && text::isBlank(*m_line.folder))
        usage(QStringLiteral("--folder needs a folder path"));
    if (verb == CliVerb::get) {
        if (!m_line.kind || !m_line.name)
            usage(QStringLiteral("Usage: kestrow get <kind> <name> [--folder F]"));
        if (m_line.copy && *m_line.kind != CliItemKind::otp)
            usage(QStringLiteral("--copy is for one-time codes: kestrow get otp <name> --copy"));
        if (m_line.folder && *m_line.kind == CliItemKind::otp)
            usage(QStringLiteral("One-time codes have no folders"));
    } else if (m_line.kind) {
        if (!CliItemKinds::servesEnvironment(*m_line.kind))
            usage(QStringLiteral("kestrow %1 serves password, api-key, cert and note items; read %2 items with kestrow get")
                      .arg(verbWord, CliItemKinds::commandNoun(*m_line.kind)));
        if (!m_line.name && !m_line.folder)
            usage(QStringLiteral("kestrow %1 %2 needs an item name or --folder").arg(verbWord, CliItemKinds::commandNoun(*m_line.kind)));
    }
    if (m_separator && verb != CliVerb::exec)
        usage(QStringLiteral("kestrow %1 runs no command; remove '--'").arg(verbWord));
}

void Parser::parseList()
{
    m_line.kind = kindWord(0, true);
    if (m_words.size() > 1)
        usage(QStringLiteral("Unexpected argument '%1' for kestrow list").arg(shown(m_words[1])));
    if (m_line.folder && text::isBlank(*m_line.folder))
        usage(QStringLiteral("--folder needs a folder path"));
    if (m_separator)
        usage(QStringLiteral("kestrow list runs no command; remove '--'"));
}

void Parser::parseExec()
{
    if (m_words.isEmpty()) {
        // exec -- <command>: the references in the environment are resolved.
        if (m_line.folder || m_line.allMachines || m_line.shellCommand)
            usage(QStringLiteral("kestrow exec -- <command> takes no item options; name a kind first"));
    } else {
        parseItemCommand(CliVerb::exec);
    }
    if (m_line.shellCommand && m_separator)
        usage(QStringLiteral("Give either --shell \"<command>\" or -- <command>, not both"));
    if (m_line.shellCommand && text::isBlank(*m_line.shellCommand))
        usage(QStringLiteral("--shell needs a command"));
    if (!m_line.shellCommand && m_line.commandArguments.isEmpty())
        usage(QStringLiteral("Usage: kestrow exec <kind> <name> [--folder F] --shell \"<command>\", or kestrow exec [<kind> <name>] -- <command> [args]"));
}

CliShell Parser::shellWord(const QString& verb) const
{
    if (m_words.size() != 1 || m_separator)
        usage(QStringLiteral("Usage: kestrow %1 bash|zsh").arg(verb));
    if (m_words[0] == QStringLiteral("bash"))
        return CliShell::bash;
    if (m_words[0] == QStringLiteral("zsh"))
        return CliShell::zsh;
    usage(QStringLiteral("Unsupported shell '%1' (expected bash or zsh)").arg(shown(m_words[0])));
}

CliCommandLine Parser::run()
{
    if (m_arguments.isEmpty())
        usage(QStringLiteral("No command given; run kestrow --help"));
    const QString& verb = m_arguments.front();
    m_line.requestedCommand = verb;
    if (verb == QStringLiteral("--help") || verb == QStringLiteral("-h") || verb == QStringLiteral("help")) {
        m_line.verb = CliVerb::help;
        return m_line;
    }
    if (verb == QStringLiteral("--version")) {
        m_line.verb = CliVerb::version;
        return m_line;
    }
    if (verb == QStringLiteral("get")) {
        m_line.verb = CliVerb::get;
        parseWords({.folder = true, .json = true, .copy = true, .format = true});
        parseItemCommand(CliVerb::get);
    } else if (verb == QStringLiteral("list")) {
        m_line.verb = CliVerb::list;
        parseWords({.folder = true, .json = true, .allMachines = true, .format = true});
        parseList();
    } else if (verb == QStringLiteral("load")) {
        m_line.verb = CliVerb::load;
        parseWords({.folder = true, .silent = true, .allMachines = true});
        if (!m_words.isEmpty() || !m_line.silent || m_line.folder)
            parseItemCommand(CliVerb::load);
        if (!m_line.kind && !m_line.silent)
            usage(QStringLiteral("Usage: kestrow load <kind> [<name>] [--folder F]"));
    } else if (verb == QStringLiteral("exec")) {
        m_line.verb = CliVerb::exec;
        parseWords({.folder = true, .allMachines = true, .shell = true});
        parseExec();
    } else if (verb == QStringLiteral("audit")) {
        m_line.verb = CliVerb::auditVerify;
        parseWords({.json = true, .format = true});
        if (m_words != QStringList{QStringLiteral("verify")} || m_separator)
            usage(QStringLiteral("Usage: kestrow audit verify"));
        m_words.clear();
        m_line.requestedCommand = QStringLiteral("audit verify");
    } else if (verb == QStringLiteral("unlock") || verb == QStringLiteral("lock") || verb == QStringLiteral("status")) {
        m_line.verb = verb == QStringLiteral("unlock") ? CliVerb::unlock : verb == QStringLiteral("lock") ? CliVerb::lock : CliVerb::status;
        parseWords({.json = true, .format = true});
        requireNoWords(verb);
    } else if (verb == QStringLiteral("setup")) {
        const QStringList rest = m_arguments.mid(1);
        if (rest == QStringList{QStringLiteral("--status")})
            m_line.verb = CliVerb::setupStatus;
        else if (rest == QStringList{QStringLiteral("--repair")})
            m_line.verb = CliVerb::setupRepair;
        else
            usage(QStringLiteral("Usage: kestrow setup --status | --repair"));
    } else if (verb == QStringLiteral("init") || verb == QStringLiteral("completion")) {
        m_line.verb = verb == QStringLiteral("init") ? CliVerb::init : CliVerb::completion;
        parseWords({});
        m_line.shell = shellWord(verb);
    } else {
        usage(QStringLiteral("Unknown command '%1'; run kestrow --help").arg(shown(verb)));
    }
    return m_line;
}

} // namespace

CliCommandLine CliCommandLine::parse(const QStringList& arguments)
{
    CliWriteCommandLine::refuseSecretOptions(arguments);
    CliCommandLine line;
    if (const std::optional<QString> help = CliWriteCommandLine::helpRequest(arguments)) {
        line.verb = help->isEmpty() ? CliVerb::help : CliVerb::commandHelp;
        line.helpCommand = *help;
    } else if (CliWriteCommandLine::handles(arguments)) {
        line = CliWriteCommandLine::parse(arguments);
    } else {
        line = Parser(arguments).run();
    }
    QString full = ShellText::joinCommandLine(QStringList{QStringLiteral("kestrow")} + arguments);
    if (full.size() > kMaxFullCommandLength)
        full = full.first(kMaxFullCommandLength - 3) + QStringLiteral("...");
    line.fullCommand = full;
    return line;
}

namespace CliShells {
QString name(CliShell shell) { return shell == CliShell::bash ? QStringLiteral("bash") : QStringLiteral("zsh"); }
} // namespace CliShells

} // namespace kestrow
