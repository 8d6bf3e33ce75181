/*
 * Produces the shell code that sets up the agent socket, the load hook and Tab completion.
 * initScript() fills the quoted socket path into a fixed script, while completionScript()
 * generates its text from the CliCommandSpecs table. completionArms() first reduces that table to
 * word lists per command, which the bash and zsh writers then render as case branches. Those words
 * are pasted in without shell quoting, so the table must hold plain words only.
 */
#include "cli/ShellIntegration.h"

#include "cli/CliCommandSpec.h"
#include "cli/ShellText.h"
#include "platform/Paths.h"

#include <algorithm>

namespace kestrow::ShellIntegration {

namespace {

// The hook saves $? first and returns it, so whatever runs next in PROMPT_COMMAND still sees the
// status of the user's last command. It loads only when $PWD differs from the remembered one,
// which is also so at the first prompt, when nothing is remembered. Wrapping PROMPT_COMMAND in
// semicolons lets the case find the hook as a whole entry, so evaluating the script twice does not
// add it twice.
const char* const kBashInit = R"SH(# Kestrow shell integration for bash: `eval "$(kestrow init bash)"`
if [ -S %1 ]; then
    export SSH_AUTH_SOCK=%1
fi
_kestrow_load_hook() {
    local kestrow_status=$?
    if [ "${_KESTROW_LAST_PWD-}" != "$PWD" ]; then
        _KESTROW_LAST_PWD=$PWD
        eval "$(command kestrow load --silent 2>/dev/null)"
    fi
    return $kestrow_status
}
case ";${PROMPT_COMMAND-};" in
    *";_kestrow_load_hook;"*) ;;
    *) PROMPT_COMMAND="_kestrow_load_hook${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
esac
)SH";

// chpwd fires only on a change of directory, so the last line calls the hook once for the
// directory the shell starts in. add-zsh-hook does not register the same function twice, which
// makes a second evaluation harmless to the hook list.
const char* const kZshInit = R"SH(# Kestrow shell integration for zsh: `eval "$(kestrow init zsh)"`
if [[ -S %1 ]]; then
    export SSH_AUTH_SOCK=%1
fi
_kestrow_load_hook() {
    eval "$(command kestrow load --silent 2>/dev/null)"
}
autoload -Uz add-zsh-hook
add-zsh-hook chpwd _kestrow_load_hook
_kestrow_load_hook
)SH";

// What completion offers after one first word: the words at the second position, then, keyed
// by that second word (a kind or a subcommand), the words at every later position.
struct CompletionArm {
    QString firstWord;
    QStringList second;
    QList<std::pair<QStringList, QStringList>> byWord; // second words -> later words
    QStringList later;                                 // after any other second word
};

// Folds the visible specs into one arm per first word, in table order. Specs `a b` and `a c` share
// the arm `a`, with b and c as its second words and a byWord entry for each; a spec without a
// second word sets the arm's lists directly.
QList<CompletionArm> completionArms()
{
    QList<CompletionArm> arms;
    for (const CliCommandSpec& command : CliCommandSpecs::all()) {
        if (command.hidden)
            continue;
        const QString first = command.firstWord();
        auto found =
            std::find_if(arms.begin(), arms.end(), [&](const CompletionArm& arm) { return arm.firstWord == first; });
        if (found == arms.end()) {
            arms.append(CompletionArm{first, {}, {}, {}});
            // append() may move the list's storage, so the iterator is taken anew.
            found = arms.end() - 1;
        }
        CompletionArm& arm = *found;
        if (const auto second = command.secondWord()) {
            arm.second.append(*second);
            arm.byWord.append({{*second}, command.optionWords(QString())});
        } else if (first == QStringLiteral("help")) {
            // The last two of firstWords() are left out, so this depends on their order: of ten
            // words, the first eight are offered.
            arm.second = CliCommandSpecs::firstWords().mid(0, CliCommandSpecs::firstWords().size() - 2);
        } else if (first == QStringLiteral("init") || first == QStringLiteral("completion")) {
            // byWord and later stay empty here, so the writers emit no branch for later positions.
            arm.second = command.kindWords();
        } else if (!command.kindWords().isEmpty()) {
            arm.second = command.kindWords();
            if (command.kindOptional)
                arm.second += command.optionWords(QString());
            // The words without a kind are the fallback; only kinds whose words differ get an
            // entry. Kinds with equal words share one: if password and note match each other but
            // not the fallback, they become the single pattern password|note.
            arm.later = command.optionWords(QString());
            for (const QString& kind : command.kindWords()) {
                const QStringList words = command.optionWords(kind);
                if (words == arm.later)
                    continue;
                auto same = std::find_if(arm.byWord.begin(), arm.byWord.end(),
                                         [&](const auto& entry) { return entry.second == words; });
                if (same == arm.byWord.end())
                    arm.byWord.append({{kind}, words});
                else
                    same->first.append(kind);
            }
        } else {
            // With neither subcommand nor kind, the same options are offered at every position.
            arm.second = command.optionWords(QString());
            arm.later = arm.second;
        }
    }
    return arms;
}

// The options that take a value, every command's: those whose value is a file (`files`), or the
// others but --format and --folder, after which nothing is offered.
QStringList valueOptions(bool files)
{
    QStringList names;
    for (const CliCommandSpec& command : CliCommandSpecs::all()) {
        for (const CliOptionSpec& option : command.options) {
            const QString name = QString::fromLatin1(option.name);
            // --format and --folder have case branches of their own in both scripts. Commands may
            // share an option, so a name already collected is not repeated.
            if (!option.takesValue() || name == QStringLiteral("--format") || name == QStringLiteral("--folder") ||
                names.contains(name))
                continue;
            // Comparing the test with `files` serves both lists: a FILE option passes when `files`
            // is true, any other when it is false. QLatin1String makes this a comparison of text,
            // not of pointers.
            if ((QLatin1String(option.value) == QLatin1String("FILE")) == files)
                names.append(name);
        }
    }
    return names;
}

// The commands whose word after the kind names an existing item.
QStringList namedCommands()
{
    QStringList words;
    for (const CliCommandSpec& command : CliCommandSpecs::all())
        if (command.namesItem)
            words.append(command.firstWord());
    return words;
}

// COMP_WORDS[0] is the tool itself, so COMP_CWORD 1 is the command and 2 its kind or subcommand.
// The script tries the option before the cursor first, then item or folder names at position 3,
// and last the word lists; a word starting with - skips the names so that options can complete.
// Names avoid compgen -W, which would split and expand them. _kestrow_names sees `cur` because
// bash locals are visible to called functions.
QString bashCompletion()
{
    QString arms;
    for (const CompletionArm& arm : completionArms()) {
        arms += QStringLiteral("            %1)\n").arg(arm.firstWord);
        arms += QStringLiteral("                if [ \"$COMP_CWORD\" -eq 2 ]; then words=\"%1\"\n")
                    .arg(arm.second.join(u' '));
        // An else needs a body, so it is written only when there are later words; otherwise
        // `words` stays empty from position 3 on.
        if (!arm.byWord.isEmpty() || !arm.later.isEmpty()) {
            arms += QStringLiteral("                else\n                    case ${COMP_WORDS[2]} in\n");
            for (const auto& [keys, words] : arm.byWord)
                arms += QStringLiteral("                        %1) words=\"%2\" ;;\n")
                            .arg(keys.join(u'|'), words.join(u' '));
            // case takes the first match, so the catch-all must follow the keyed patterns.
            if (!arm.later.isEmpty())
                arms += QStringLiteral("                        *) words=\"%1\" ;;\n").arg(arm.later.join(u' '));
            arms += QStringLiteral("                    esac\n");
        }
        arms += QStringLiteral("                fi ;;\n");
    }
    // One arg() call fills the five markers in a single pass, so a % inside an inserted text is
    // not taken for a marker. The lists for %3, %4 and %5 must not be empty, as a pattern of
    // nothing before the ) is a syntax error in bash.
    return QStringLiteral("# Kestrow completion for bash: `eval \"$(kestrow completion bash)\"`\n"
                          "# Names come from the tool, which gives them only while this terminal's CLI session is\n"
                          "# open and never asks; each is taken literally and quoted for the line.\n"
                          "_kestrow_names() {\n"
                          "    local name\n"
                          "    COMPREPLY=()\n"
                          "    while IFS= read -r name; do\n"
                          "        [[ $name == \"$cur\"* ]] && COMPREPLY+=(\"$(printf '%q' \"$name\")\")\n"
                          "    done < <(command kestrow __complete \"$@\" </dev/null 2>/dev/null)\n"
                          "}\n"
                          "_kestrow_complete() {\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                          "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                          "    local words=\"\"\n"
                          "    case $prev in\n"
                          "        --format) COMPREPLY=($(compgen -W \"table json\" -- \"$cur\")); return ;;\n"
                          "        %3) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "
                          "\"$cur\"); return ;;\n"
                          "        --folder) _kestrow_names folders; return ;;\n"
                          "        %4) COMPREPLY=(); return ;;\n"
                          "    esac\n"
                          "    if [ \"$COMP_CWORD\" -eq 3 ] && [[ $cur != -* ]]; then\n"
                          "        case ${COMP_WORDS[1]} in\n"
                          "            %5) _kestrow_names names \"${COMP_WORDS[2]}\"; return ;;\n"
                          "            folder) _kestrow_names folders; return ;;\n"
                          "        esac\n"
                          "    fi\n"
                          "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                          "        words=\"%1\"\n"
                          "    else\n"
                          "        case ${COMP_WORDS[1]} in\n"
                          "%2"
                          "        esac\n"
                          "    fi\n"
                          "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
                          "}\n"
                          "complete -o default -F _kestrow_complete kestrow\n")
        .arg(CliCommandSpecs::firstWords().join(u' '), arms, valueOptions(true).join(u'|'),
             valueOptions(false).join(u'|'), namedCommands().join(u'|'));
}

// Follows the same order as the bash script, but zsh counts from 1: words[1] is the tool, so each
// position is one higher and CURRENT 4 matches COMP_CWORD 3. compadd filters by the typed prefix
// itself, so the names are passed on unfiltered. They are split at newlines only, which keeps
// blanks inside a name, and empty entries are dropped. compdef exists only once compinit has run,
// hence the check before the last line.
QString zshCompletion()
{
    QString arms;
    for (const CompletionArm& arm : completionArms()) {
        arms += QStringLiteral("        %1)\n").arg(arm.firstWord);
        arms += QStringLiteral("            if (( CURRENT == 3 )); then compadd -- %1\n").arg(arm.second.join(u' '));
        if (!arm.byWord.isEmpty() || !arm.later.isEmpty()) {
            arms += QStringLiteral("            else\n                case ${words[3]} in\n");
            for (const auto& [keys, words] : arm.byWord)
                arms +=
                    QStringLiteral("                    %1) compadd -- %2 ;;\n").arg(keys.join(u'|'), words.join(u' '));
            if (!arm.later.isEmpty())
                arms += QStringLiteral("                    *) compadd -- %1 ;;\n").arg(arm.later.join(u' '));
            arms += QStringLiteral("                esac\n");
        }
        arms += QStringLiteral("            fi ;;\n");
    }
    return QStringLiteral("# Kestrow completion for zsh: `eval \"$(kestrow completion zsh)\"`\n"
                          "# Names come from the tool, which gives them only while this terminal's CLI session is\n"
                          "# open and never asks; compadd quotes them for the line.\n"
                          "_kestrow_names() {\n"
                          "    local -a found\n"
                          "    found=(\"${(@f)$(command kestrow __complete \"$@\" </dev/null 2>/dev/null)}\")\n"
                          "    found=(${found:#})\n"
                          "    (( ${#found} )) && compadd -- \"${found[@]}\"\n"
                          "}\n"
                          "_kestrow() {\n"
                          "    case ${words[CURRENT-1]} in\n"
                          "        --format) compadd -- table json; return ;;\n"
                          "        %3) _files; return ;;\n"
                          "        --folder) _kestrow_names folders; return ;;\n"
                          "        %4) return ;;\n"
                          "    esac\n"
                          "    if (( CURRENT == 4 )) && [[ ${words[4]} != -* ]]; then\n"
                          "        case ${words[2]} in\n"
                          "            %5) _kestrow_names names ${words[3]}; return ;;\n"
                          "            folder) _kestrow_names folders; return ;;\n"
                          "        esac\n"
                          "    fi\n"
                          "    if (( CURRENT == 2 )); then\n"
                          "        compadd -- %1\n"
                          "        return\n"
                          "    fi\n"
                          "    case ${words[2]} in\n"
                          "%2"
                          "    esac\n"
                          "}\n"
                          "if (( ! $+functions[compdef] )); then\n"
                          "    autoload -Uz compinit && compinit -i\n"
                          "fi\n"
                          "compdef _kestrow kestrow\n")
        .arg(CliCommandSpecs::firstWords().join(u' '), arms, valueOptions(true).join(u'|'),
             valueOptions(false).join(u'|'), namedCommands().join(u'|'));
}

} // namespace

QString initScript(CliShell shell, const QString& home)
{
    // The path is quoted here, once, because the scripts use %1 bare in both the test and the
    // export; a home with blanks still forms one word.
    const QString socket =
        ShellText::quote(Paths::join(Paths::join(home, QStringLiteral(".kestrow")), QStringLiteral("agent.sock")));
    return QString::fromUtf8(shell == CliShell::bash ? kBashInit : kZshInit).arg(socket);
}

QString completionScript(CliShell shell)
{
    // Any value other than bash gets the zsh text, here and in initScript(), so a further shell
    // needs its own branch in both.
    return shell == CliShell::bash ? bashCompletion() : zshCompletion();
}

} // namespace kestrow::ShellIntegration
