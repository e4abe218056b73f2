# bash completion for qvtool. The commands and options come from qvtool's own --help, so that
# the completion never falls behind the program.
_qvtool_options() { sed -n 's/^  *\(-h,\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p'; }
_qvtool_commands() { sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z]*\)  .*/\1/p'; }

_qvtool() {
    local cur=${COMP_WORDS[COMP_CWORD]} tool=${COMP_WORDS[0]} cmd="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --card | --port | --id) ((i++)) ;;
        -*) ;;
        *)
            cmd=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    local words
    if [[ -z $cmd && $cur != -* ]]; then
        words=$("$tool" --help 2>/dev/null | _qvtool_commands)
    elif [[ $cur == -* ]]; then
        words=$("$tool" ${cmd:+"$cmd"} --help 2>/dev/null | _qvtool_options)
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -o filenames -o bashdefault -F _qvtool qvtool
