#!/usr/bin/env bash
# help_files.sh QNHOST VERSION MAN-PAGE COMPLETION: writes the man page and the bash
# completion of qnhost from the help texts of the program and of each of its commands, so
# neither can drift from what the program accepts.
set -euo pipefail
qnhost=$1 version=$2 man=$3 completion=$4

# A help text as a user sees it: the program called by its name.
help_of() { (exec -a qnhost "$qnhost" "$@" --help); }

top=$(help_of)
commands=()
while IFS= read -r line; do
  [[ $line =~ ^\ \ ([a-z][a-z0-9-]*)\  ]] && commands+=("${BASH_REMATCH[1]}")
done < <(sed -n '/^Subcommands:/,/^$/p' <<<"$top")
[ ${#commands[@]} -gt 0 ] || { echo "help_files.sh: no commands in the help of $qnhost" >&2; exit 1; }

# Text set in roff as it stands: backslashes and minus signs escaped, no line read as a request.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\\&&/"; }
# A help text without its first line (the summary) and its usage line.
body_of() { sed -e '1d' -e '/^Usage: /d' <<<"$1" | sed '/./,$!d'; }
summary_of() { head -1 <<<"$1"; }
usage_of() { sed -n 's/^Usage: //p' <<<"$1" | sed 's/ SUBCOMMAND$/ COMMAND/'; }

# The options of a help text, one line each: the names (comma-separated), then the kind of
# value it takes (TEXT, INT, UINT, FLOAT), if any.
options_of() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^\ \ (-[^\ ]+)(\ ([A-Z]+))? ]] && echo "${BASH_REMATCH[1]} ${BASH_REMATCH[3]}"
  done < <(sed -n '/^Options:/,/^$/p' <<<"$1")
}

{
  echo ".TH QNHOST 1 \"\" \"qnhost $version\" \"User Commands\""
  echo ".SH NAME"
  summary_of "$top" | sed -e 's/^qnhost: //' -e 's/\.$//' | roff | sed 's/^/qnhost \\- /'
  echo ".SH SYNOPSIS"
  echo ".nf"
  usage_of "$top" | roff
  for c in "${commands[@]}"; do usage_of "$(help_of "$c")" | roff; done
  echo ".fi"
  echo ".SH DESCRIPTION"
  echo ".nf"
  body_of "$top" | roff
  echo ".fi"
  echo ".SH COMMANDS"
  for c in "${commands[@]}"; do
    text=$(help_of "$c")
    echo ".SS \"qnhost $c\""
    summary_of "$text" | roff
    echo ".PP"
    echo ".nf"
    usage_of "$text" | sed 's/^/Usage: /' | roff
    echo
    body_of "$text" | roff
    echo ".fi"
  done
  echo ".SH FILES"
  echo ".TP"
  echo ".I <prefix>/modules"
  echo "The plug-ins installed with qnhost, where \\fBlist\\fR and \\fBdemo\\fR look when given no"
  echo "folder; a qnhost that is not installed looks in the module folder of its build."
  echo ".SH \"SEE ALSO\""
  echo ".BR gnuplot (1)"
} >"$man.part"

{
  echo "# bash completion of qnhost: its commands, the options of each and files."
  echo "# Made from qnhost's help texts when it was built."
  echo "_qnhost() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev="" command="" options="" numbers="" i'
  echo '  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}'
  echo '  # The first word that names a command is the command; options before it are global.'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo '    case ${COMP_WORDS[i]} in'
  echo "      $(IFS='|'; echo "${commands[*]}")) command=\${COMP_WORDS[i]}; break ;;"
  echo '    esac'
  echo '  done'
  echo '  # Each command'"'"'s options, and those of them that take a number.'
  echo '  case $command in'
  for c in "" "${commands[@]}"; do
    if [ -z "$c" ]; then text=$top; else text=$(help_of "$c"); fi
    names="" numbers=""
    while read -r spelled kind; do
      names+=" ${spelled//,/ }"
      case $kind in INT | UINT | FLOAT) numbers+=" ${spelled//,/ }" ;; esac
    done < <(options_of "$text")
    echo "    \"$c\") options=\"${names# }\" numbers=\" ${numbers# } \" ;;"
  done
  echo '  esac'
  echo '  if [[ $cur == -* ]]; then'
  echo '    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")'
  echo '  elif [[ $prev == -* && $numbers == *" $prev "* ]]; then'
  echo '    COMPREPLY=()'
  echo '  elif [ -z "$command" ]; then'
  echo "    mapfile -t COMPREPLY < <(compgen -W \"${commands[*]}\" -- \"\$cur\")"
  echo '  else'
  echo '    mapfile -t COMPREPLY < <(compgen -f -- "$cur")'
  echo '  fi'
  echo '}'
  echo 'complete -o filenames -F _qnhost qnhost'
} >"$completion.part"

mv "$man.part" "$man"
mv "$completion.part" "$completion"
