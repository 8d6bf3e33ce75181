#include "cli/ShellIntegration.h"

#include "cli/ShellText.h"
#include "platform/Paths.h"

namespace kestrow::ShellIntegration {

namespace {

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

const char* const kBashCompletion = R"SH(# Kestrow completion for bash: `eval "$(kestrow completion bash)"`
_kestrow_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local words
    if [ "$COMP_CWORD" -eq 1 ]; then
        words="get list load exec audit unlock lock status setup init completion --version --help"
    else
        case ${COMP_WORDS[1]} in
            get)
                if [ "$COMP_CWORD" -eq 2 ]; then words="otp password api-key cert note ssh"
                else words="--folder --copy --json"; fi ;;
            list)
                if [ "$COMP_CWORD" -eq 2 ]; then words="otp passwords api-keys certs notes ssh --folder --all-machines --format --json"
                else words="--folder --all-machines --format --json table json"; fi ;;
            load)
                if [ "$COMP_CWORD" -eq 2 ]; then words="password api-key cert note --silent"
                else words="--folder --all-machines --silent"; fi ;;
            exec)
                if [ "$COMP_CWORD" -eq 2 ]; then words="password api-key cert note --"
                else words="--folder --all-machines --shell --"; fi ;;
            audit) words="verify" ;;
            setup) words="--status --repair" ;;
            init|completion) words="bash zsh" ;;
            unlock|lock|status) words="--json" ;;
        esac
    fi
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -o default -F _kestrow_complete kestrow
)SH";

const char* const kZshCompletion = R"SH(# Kestrow completion for zsh: `eval "$(kestrow completion zsh)"`
_kestrow() {
    if (( CURRENT == 2 )); then
        compadd -- get list load exec audit unlock lock status setup init completion --version --help
        return
    fi
    case ${words[2]} in
        get)
            if (( CURRENT == 3 )); then compadd -- otp password api-key cert note ssh
            else compadd -- --folder --copy --json; fi ;;
        list)
            if (( CURRENT == 3 )); then compadd -- otp passwords api-keys certs notes ssh --folder --all-machines --format --json
            else compadd -- --folder --all-machines --format --json table json; fi ;;
        load)
            if (( CURRENT == 3 )); then compadd -- password api-key cert note --silent
            else compadd -- --folder --all-machines --silent; fi ;;
        exec)
            if (( CURRENT == 3 )); then compadd -- password api-key cert note --
            else compadd -- --folder --all-machines --shell --; fi ;;
        audit) compadd -- verify ;;
        setup) compadd -- --status --repair ;;
        init|completion) compadd -- bash zsh ;;
        unlock|lock|status) compadd -- --json ;;
    esac
}
if (( ! $+functions[compdef] )); then
    autoload -Uz compinit && compinit -i
fi
compdef _kestrow kestrow
)SH";

} // namespace

QString initScript(CliShell shell, const QString& home)
{
    const QString socket = ShellText::quote(Paths::join(Paths::join(home, QStringLiteral(".kestrow")), QStringLiteral("agent.sock")));
    return QString::fromUtf8(shell == CliShell::bash ? kBashInit : kZshInit).arg(socket);
}

QString completionScript(CliShell shell)
{
    return QString::fromUtf8(shell == CliShell::bash ? kBashCompletion : kZshCompletion);
}

} // namespace kestrow::ShellIntegration
