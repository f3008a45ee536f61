# Bash completion for orvex: commands, the options of each command (read from its --help, so
# they never drift from the program), file names where files go, and the entry names of the
# archive (from 'orvex list --tsv') for the NAME arguments of extract, test, cat and delete,
# one folder level at a time as file names are: "sub/" stands for every entry below sub.
# A word it offers never reads as an option: before '--' a file or entry name that starts with
# '-' is offered behind './' (which orvex takes as the same path), after '--' as it is.

_orvex_commands() {
  "$1" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p'
}

# The option names that 'orvex COMMAND --help' lists at the start of its lines.
_orvex_options() {
  {
    "$1" "$2" --help 2>/dev/null | sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p'
    printf '%s\n' --help --quiet --verbose
  } | sort -u
}

# Whether option $3 (long, or short as "-o") of command $2 takes a value: its help line shows
# one after the name. -p and --password take one only when it is given, so they say no.
_orvex_takes_value() {
  case $3 in
    -p|--password) return 1 ;;
    --*) "$1" "$2" --help 2>/dev/null | grep -Eq -- "^  (-[a-zA-Z], )?$3( |=)[A-Za-z[]" ;;
    -?) "$1" "$2" --help 2>/dev/null | grep -Eq -- "^  $3, --[a-z-]+( |=)[A-Za-z[]" ;;
    *) return 1 ;;
  esac
}

# The words an option takes when its help lists one line per word ("  --names full  ...").
_orvex_choices() {
  "$1" "$2" --help 2>/dev/null | sed -n "s/^  $3 \([a-z][a-z0-9-]*\) .*/\1/p"
}

# The files whose names start with $1; with $2 (no '--' came before) one that starts with '-'
# behind './'.
_orvex_files() {
  local IFS=$'\n' i
  COMPREPLY=($(compgen -f -- "$1"))
  if [ -n "$2" ]; then
    for i in "${!COMPREPLY[@]}"; do
      [[ ${COMPREPLY[i]} == -?* ]] && COMPREPLY[i]=./${COMPREPLY[i]}
    done
  fi
  compopt -o filenames 2>/dev/null
}

# The word as the shell reads it, quotes and backslashes taken away, without running or expanding
# anything in it.
_orvex_dequote() {
  local word=$1 out= c quote=
  while [ -n "$word" ]; do
    c=${word:0:1}
    word=${word:1}
    if [ "$quote" = "'" ]; then
      if [ "$c" = "'" ]; then quote=; else out+=$c; fi
    elif [ "$c" = '\' ]; then
      out+=${word:0:1}
      word=${word:1}
    elif [ -n "$quote" ]; then
      if [ "$c" = '"' ]; then quote=; else out+=$c; fi
    elif [ "$c" = "'" ] || [ "$c" = '"' ]; then
      quote=$c
    else
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# The entry names of archive $1 that start with $2, cut behind the first '/' after it (each
# folder once); with $3 (no '--' came before) a name that starts with '-' behind './'. Filtered
# by awk, so that bash quotes only the names of one level, not every name of the archive.
_orvex_entries() {
  "$orvex" list --tsv -- "$1" 2>/dev/null | cut -f1 |
    ORVEX_PREFIX=$2 ORVEX_DASHES=$3 awk '
      BEGIN { p = ENVIRON["ORVEX_PREFIX"]; n = length(p); dashes = ENVIRON["ORVEX_DASHES"] != "" }
      {
        name = $0
        lead = dashes && name ~ /^-./ ? "./" : ""
        name = lead name
        if (substr(name, 1, n) != p) next
        # The folder levels count from the stored name on, not from the "./" put in front.
        from = n > length(lead) ? n : length(lead)
        rest = substr(name, from + 1)
        slash = index(rest, "/")
        if (slash > 0 && slash < length(rest)) name = substr(name, 1, from + slash)
        if (!(name in seen)) { seen[name] = 1; print name }
      }'
}

_orvex_dirs() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$1"))
  compopt -o filenames 2>/dev/null
}

_orvex() {
  local orvex=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$(_orvex_commands "$orvex") help --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  if [ "$command" = help ]; then
    [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "$(_orvex_commands "$orvex")" -- "$cur"))
    return
  fi

  # The arguments that are not options nor their values, up to the cursor; every word after
  # '--' is one.
  local i word archive= position=0 options=1
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [ -n "$options" ]; then
      case $word in
        --) options=; continue ;;
        --password) [[ ${COMP_WORDS[i+1]} != -* ]] && ((i++)); continue ;;
        -?*) _orvex_takes_value "$orvex" "$command" "$word" && ((i++)); continue ;;
      esac
    fi
    [ $position -eq 0 ] && archive=$word
    position=$((position + 1))
  done

  if [ -n "$options" ]; then
    # The value of the option before the cursor.
    case $prev in
      -o|--output) _orvex_dirs "$cur"; return ;;
      --stub|--password-file) _orvex_files "$cur"; return ;;
      -?*)
        if _orvex_takes_value "$orvex" "$command" "$prev"; then
          COMPREPLY=($(compgen -W "$(_orvex_choices "$orvex" "$command" "$prev")" -- "$cur"))
          return
        fi ;;
    esac
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_orvex_options "$orvex" "$command")" -- "$cur"))
      return
    fi
  fi

  case $command in
    extract|test|cat|delete|list)
      if [ $position -ge 1 ] && [ -f "$archive" ]; then
        # Matched here, not through compgen -W, which would expand '$(...)' and '$HOME' in a
        # stored name: an archive's names are data, never run as shell words. Before '--' a
        # name that reads as an option is offered as the same path behind './'.
        local name quoted folders=
        COMPREPLY=()
        while IFS= read -r name; do
          printf -v quoted '%q' "$name"
          COMPREPLY+=("$quoted")
          [[ $name == */ ]] && folders=1
        done < <(_orvex_entries "$archive" "$(_orvex_dequote "$cur")" "$options")
        [ -n "$folders" ] && compopt -o nospace 2>/dev/null
        return
      fi ;;
  esac
  _orvex_files "$cur" "$options"
}

complete -F _orvex orvex
