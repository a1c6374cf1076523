# SPDX-License-Identifier: MIT
# bash completion for ombrix: its options, the values of --format and --sort,
# file names for --chart and --palette, pictures otherwise.
_ombrix()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -f|--format)
            COMPREPLY=($(compgen -W 'plain csv json hex' -- "$cur"))
            return
            ;;
        -s|--sort)
            COMPREPLY=($(compgen -W 'first count rgb' -- "$cur"))
            return
            ;;
        -t|--top)
            COMPREPLY=()
            return
            ;;
        -o|--chart)
            COMPREPLY=($(compgen -f -X '!*.[bB][mM][pP]' -- "$cur") $(compgen -d -- "$cur"))
            return
            ;;
        -p|--palette)
            COMPREPLY=($(compgen -f -X '!*.@(gpl|hex|txt|pal|ase|act)' -- "$cur") $(compgen -d -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help --version -n --no-window -q --quiet -o --chart -p --palette
            -f --format -s --sort -t --top -m --many -c --combined --alpha --skip-transparent --deep --progress --' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -X '!*.@(png|PNG|jpg|JPG|jpeg|JPEG|gif|GIF|bmp|BMP|tif|TIF|tiff|TIFF|webp|WEBP|tga|TGA|pcx|PCX|ppm|pgm|pbm|pnm|xpm|xcf|lbm|iff)' -- "$cur") $(compgen -d -- "$cur"))
}
shopt -s extglob 2>/dev/null
complete -o filenames -F _ombrix ombrix
