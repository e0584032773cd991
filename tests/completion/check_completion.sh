#!/usr/bin/env bash
# The shells' completion of quorvel-cli, run in the shell itself on a few command lines:
#   check_completion.sh SHELL PROGRAM COMPLETION_DIR      (SHELL: bash, zsh or fish)
# Each case gives a line as typed and a word that must be among the candidates (a candidate may
# carry what the shell keeps in front of the word: "crc32,md5", "--format=gnu"). The options
# offered after "--" must be every long option --help lists, and the hidden --list-algorithms none
# of them. Status 77: the shell (or bash-completion) is not installed, and the test is skipped.
set -uo pipefail
shell=$1 program=$2 completion=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program is reached by its name, as a user runs it.
mkdir "$work/bin" "$work/files"
ln -s "$program" "$work/bin/quorvel-cli"
export PATH="$work/bin:$PATH"
cd "$work/files" || exit 1
touch "notes file.txt" "SHA256SUMS"

skip() { echo "SKIPPED: $*"; exit 77; }
command -v "$shell" > /dev/null || skip "$shell is not installed"

# Prints the candidates for the line, one a line.
case $shell in
  bash)
    [ -f /usr/share/bash-completion/bash_completion ] || skip "bash-completion is not installed"
    candidates() {
      bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1/quorvel-cli.bash"
        line=$2
        # The words as bash splits them: at blanks, and "=" as a word of its own.
        COMP_WORDS=()
        for word in $line; do
          if [[ $word == --*=* ]]; then COMP_WORDS+=("${word%%=*}" "=" "${word#*=}"); else COMP_WORDS+=("$word"); fi
        done
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _quorvel_cli quorvel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$1" 2> /dev/null
    }
    ;;
  zsh)
    zsh -f -c 'zmodload zsh/zpty' 2> /dev/null || skip "zsh has no zpty module"
    # An interactive zsh on a pseudo terminal types the line and a Tab; compadd is wrapped so that
    # every match it adds is written to a file, and an "END" line follows once completion is done.
    cat > "$work/init.zsh" <<'ZSH'
PROMPT=''
fpath=($COMPLETION $fpath)
autoload -U compinit && compinit -u -D
zstyle ':completion:*' insert-tab false
compadd() {
  # Calls that only gather matches for the completion functions themselves pass through.
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -A hits "$@"
  (( $#hits )) && print -rl -- ${IPREFIX}${^hits} >> $OUT
  builtin compadd "$@"
}
finish() { print END >> $OUT }
comppostfuncs=(finish)
bindkey '^I' complete-word
print READY
ZSH
    candidates() {
      rm -f "$work/out"
      COMPLETION=$completion OUT=$work/out INIT=$work/init.zsh LINE=$1 zsh -f -c '
        zmodload zsh/zpty
        zpty shell zsh -f -i
        zpty -w shell "COMPLETION=${(q)COMPLETION} OUT=${(q)OUT}; source ${(q)INIT}"
        zpty -r -m shell ready "*READY*"
        zpty -w -n shell "$LINE"$'"'"'\t'"'"'
        for i in {1..100}; do
          [[ -f $OUT ]] && grep -qx END $OUT && break
          sleep 0.1
        done
        zpty -d shell'
      # zsh gives file names quoted for the command line.
      [ -f "$work/out" ] && grep -vx END "$work/out" | sed 's/\\ / /g'
    }
    ;;
  fish)
    candidates() {
      fish -N -c 'source $argv[1]/quorvel-cli.fish; complete -C $argv[2]' "$completion" "$1" | cut -f1
    }
    ;;
  *) echo "unknown shell $shell"; exit 2 ;;
esac

failures=0
# expect LINE WORD: WORD is a candidate, alone or after what the shell keeps ("crc32," "--a="); an
# option that takes a value may be offered with its "=".
expect() {
  local got
  got=$(candidates "$1")
  if ! grep -qE "(^|[,=])$(printf '%s' "$2" | sed 's/[.[\*^$]/\\&/g')=?\$" <<< "$got"; then
    echo "FAIL [$shell] '$1': no candidate '$2'; got:"
    sed 's/^/  /' <<< "$got"
    failures=$((failures + 1))
  fi
}
# reject LINE WORD: WORD is not a candidate.
reject() {
  if candidates "$1" | grep -qxF -- "$2"; then
    echo "FAIL [$shell] '$1': '$2' must not be offered"
    failures=$((failures + 1))
  fi
}

expect "quorvel-cli --fo" "--format"
expect "quorvel-cli --rec" "--recursive"
expect "quorvel-cli --format " "gnu"
expect "quorvel-cli --format " "sfv"
expect "quorvel-cli --format=b" "bsd"
# The names come from the program: every one it lists, after -a, its long form and a bundle.
while read -r name; do
  expect "quorvel-cli -a ${name:0:3}" "$name"
done < <(quorvel-cli --list-algorithms)
expect "quorvel-cli -a all" "all"
expect "quorvel-cli --algorithms wh" "whirlpool"
expect "quorvel-cli -a crc32,m" "md5"
expect "quorvel-cli -ra sha2" "sha256"
expect "quorvel-cli no" "notes file.txt"
expect "quorvel-cli -c SHA" "SHA256SUMS"
expect "quorvel-cli --files-from no" "notes file.txt"
# Every long option that --help lists is offered, and the hidden one is not.
for option in $(quorvel-cli --help | grep -oE '^ +(-[a-zA-Z0-9], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+'); do
  expect "quorvel-cli ${option:0:4}" "$option"
done
reject "quorvel-cli --l" "--list-algorithms"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed in $shell"
  exit 1
fi
echo "all cases passed in $shell"
