# bash completion for quorvel-cli (bash-completion 2): the options, read from the program's own
# --help; the algorithm names after -a, asked from the program (--list-algorithms), one after each
# comma; the --format values; file names everywhere else.

_quorvel_cli() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        # -a alone, at the end of a bundle of flags (-ra), or a prefix of --algorithms.
        -a | -[rLcw0z]*a | --al*)
            local names
            names=$("$1" --list-algorithms 2>/dev/null) || return
            # A comma-separated list: the names done stay, the last one is completed.
            local done=""
            [[ $cur == *,* ]] && done=${cur%,*},
            COMPREPLY=($(compgen -P "$done" -W "all $names" -- "${cur##*,}"))
            return
            ;;
        --fo*)
            COMPREPLY=($(compgen -W 'report gnu bsd sfv' -- "$cur"))
            return
            ;;
        -j | -[rLcw0z]*j | --j*)
            return
            ;;
        --fi*)
            _filedir
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _quorvel_cli quorvel-cli
