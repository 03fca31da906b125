# Bash completion for calllog: commands, the options of each, and the
# values some options take. Kept in step with `calllog help COMMAND`:
# tests/tools checks that every option of the help is offered.

# File names that begin with $1: quoted as the shell needs them (a space, a
# quote), and a directory gets its slash. Outside a completion (a test that
# calls the function) compopt has nothing to set.
_calllog_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}
_calllog() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list show today status add edit rm clear save load active export import watch check tam help"
    local fields="--number --name --name-type --port --port-name --msn --msn-type --msn-name --calltype --date
        --duration --chargeunits --path --city"
    local cmd="" sub="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -*) ;;
            *)
                if [[ -z $cmd ]]; then
                    cmd=$word
                elif [[ ($cmd == tam || $cmd == help) && -z $sub ]]; then
                    sub=$word
                fi
                ;;
        esac
    done

    case $prev in
        --format) mapfile -t COMPREPLY < <(compgen -W "json csv xml" -- "$cur"); return ;;
        --msn-type) mapfile -t COMPREPLY < <(compgen -W "POTS ISDN SIP UMTS" -- "$cur"); return ;;
        -o | --output | --file) _calllog_files "$cur"; return ;;
        --wait) return ;;
    esac

    local opts="" words=""
    case "$cmd${sub:+ $sub}" in
        "") opts="--version"; words=$commands ;;
        list) opts="--mask --since --until --number --calltype --limit --no-header --json" ;;
        show) opts="--json" ;;
        today) opts="--mask --json" ;;
        status) opts="--json" ;;
        add) opts="--id $fields --repeat --every --json" ;;
        edit) opts="$fields --json" ;;
        rm) opts="--json" ;;
        clear) opts="--calltype --json" ;;
        save) opts="--json"; _calllog_files "$cur" ;;
        load) opts="--json"; _calllog_files "$cur" ;;
        active) opts="--json"; words="on off" ;;
        export) opts="--format -o --output" ;;
        import) opts="--json"; _calllog_files "$cur" ;;
        watch) opts="--interval --count --timeout --json" ;;
        check) opts="--reset --file --json" ;;
        tam) words="delete flag" ;;
        "tam delete") opts="--uid --pair --json" ;;
        "tam flag") opts="--uid --pair --json" ;;
        help) words=$commands ;;
        "help tam") words="delete flag" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$opts --help -q --quiet --wait" -- "$cur")
    elif [[ -n $words ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    fi
}
complete -F _calllog calllog
