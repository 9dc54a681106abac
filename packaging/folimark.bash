# bash completion for folimark: options, position names after -p/--position, directories
# after --out-dir and --base, files after --log, the standard fonts and font files after
# --font, and PDF files (and directories leading to them) everywhere else.
# --colour, the other spelling of --color, is accepted but not offered.

_folimark() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--opt=value": bash splits the word at '=' (COMP_WORDBREAKS), so the option stands just
    # before a lone '=' ("--position" "=") or two words back ("--position" "=" "to").
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()
    case $prev in
        -p | --position)
            mapfile -t COMPREPLY < <(compgen -W 'bottom-center bottom-right bottom-left
                top-center top-right top-left bottom-outside bottom-inside top-outside
                top-inside' -- "$cur")
            return
            ;;
        --out-dir | --base)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --log | --password-file)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --font)
            mapfile -t COMPREPLY < <(compgen -W 'Helvetica Helvetica-Bold Helvetica-Oblique
                Helvetica-BoldOblique Times-Roman Times-Bold Times-Italic Times-BoldItalic
                Courier Courier-Bold Courier-Oblique Courier-BoldOblique Symbol
                ZapfDingbats' -- "$cur"
                compgen -f -X '!*.[oOtT][tT][fFcC]' -- "$cur"; compgen -d -- "$cur")
            return
            ;;
        # Free values: a label format, a size, colors, numbers, distances, a page list. The
        # value of -j/--jobs may be left out, so file names are offered after it.
        -f | --format | -s | --size | -c | --color | --colour | --start | --pages | --skip | \
            --margin | --opacity | --background | --padding | --password)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-f --format -p --position -s --size --font -c --color
            --margin --opacity --background --padding --first-page-left --start --pages --skip
            --page-labels --in-place --out-dir -j --jobs --parents --base --continue --log
            --strict -q --quiet --rebuild --password --password-file -h --help -V --version' \
            -- "$cur")
        return
    fi
    # Directories get a trailing slash through -o filenames, so one can walk into them.
    mapfile -t COMPREPLY < <(compgen -f -X '!*.[pP][dD][fF]' -- "$cur"; compgen -d -- "$cur")
}
complete -o filenames -F _folimark folimark
