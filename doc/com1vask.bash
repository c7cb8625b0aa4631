# bash completion for com1vask                                   -*- shell-script -*-

# The ports `com1vask --list` finds: the first word of each line that is a path.
_com1vask_listed_ports()
{
    local line
    while read -r line _; do
        [[ $line == /* ]] && printf '%s\n' "$line"
    done < <("$1" --list 2>/dev/null)
}

_com1vask()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    local options='-p --port --printer --printer-status --capture --capture-timestamps
        --socket --no-reconnect --charset -b --baud --38400-is --baud-base --list -h --help
        -V --version --'

    # After "--" the one word left is the log file's base name.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && return
    done

    case $prev in
        -p | --port)
            if [[ $cur == pty:* ]]; then
                local path=${cur#pty:}
                COMPREPLY=($(compgen -f -P pty: -- "$path"))
                compopt -o filenames 2>/dev/null
            else
                COMPREPLY=($(compgen -W 'loop pty: rfc2217:// tcp://
                    $(_com1vask_listed_ports "$1")' -- "$cur"))
                [[ ${COMPREPLY-} == *[:/] ]] && compopt -o nospace 2>/dev/null
                # A path no listed port starts with (a socat link, /dev/pts/N): files.
                if [[ ${#COMPREPLY[@]} -eq 0 && $cur == [/.~]* ]]; then
                    _filedir
                    return
                fi
            fi
            __ltrim_colon_completions "$cur"
            return
            ;;
        --printer | --printer-status | --capture)
            _filedir
            return
            ;;
        --socket)
            local path=${cur#unix:}
            COMPREPLY=($(compgen -f -P unix: -- "$path"))
            compopt -o filenames 2>/dev/null
            __ltrim_colon_completions "$cur"
            return
            ;;
        --charset)
            COMPREPLY=($(compgen -W 'auto utf8 cp932 raw' -- "$cur"))
            return
            ;;
        -b | --baud | --38400-is)
            COMPREPLY=($(compgen -W '115200 230400 460800 921600 1000000 1500000
                2000000 3000000' -- "$cur"))
            return
            ;;
        --baud-base)
            COMPREPLY=($(compgen -W '115200 345600 691200 1382400 2764800' -- "$cur"))
            return
            ;;
    esac

    $split && return

    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
} &&
    complete -F _com1vask com1vask

# ex: filetype=sh
