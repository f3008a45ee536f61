#!/bin/sh
# The manual pages cover what the programs and the header offer, and render without a warning:
# every command and option of orvex in orvex(1), every option of the self-extracting program in
# orvex-sfx(1), every function and named result of orvex.h and orvex/orvex_archive.h in orvex(3), every build option in the
# README, the SYNOPSIS of each command as its --help gives it, the sources named as templates, and
# the help texts wrapped without a stranded word. Then the bash completion: commands, options,
# option values and the entry names of an archive.
# Usage: docs_test.sh ORVEX ORVEX_SFX MAN_DIR HEADER COMPLETION SOURCE_DIR
set -eu
orvex=$1
stub=$2
man=$3
header=$4
completion=$5
source=$6
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }


# The options a --help lists at the start of its lines, as roff writes them (\-\-name).
options_of() { sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u; }
mentions() { grep -qF -- "$(printf '%s' "$2" | sed 's/-/\\-/g')" "$1"; }
commands=$("$orvex" --help | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p')
[ -n "$commands" ] || fail "no commands in orvex --help"
for c in $commands; do
  grep -q "^\.SS \"$c " "$man/orvex.1" || fail "orvex(1) has no section on the command $c"
  for option in $("$orvex" "$c" --help | options_of); do
    mentions "$man/orvex.1" "$option" || fail "orvex(1) does not tell of '$c $option'"
  done
done
# A help's prose is wrapped as one paragraph: no line ends mid-sentence where the next line's first
# word would have fitted, and no sentence leaves its last word or two alone after a full line.
stranded() {
  awk 'function prose(l) { return l != "" && l !~ /^ / && l !~ /^Usage:/ }
       { if (prose(prev) && prose($0) && prev !~ /[.:;)]$/) {
           split($0, w, " ")
           if (length(prev) + 1 + length(w[1]) <= 80 || (length($0) <= 12 && length(prev) >= 85)) print prev " / " $0
         }
         prev = $0 }'
}
for c in $commands; do
  odd=$("$orvex" "$c" --help | stranded)
  [ -z "$odd" ] || fail "'orvex $c --help' breaks a line oddly: $odd"
done
odd=$("$stub" --help | stranded)
[ -z "$odd" ] || fail "'orvex-sfx --help' breaks a line oddly: $odd"
for option in $("$stub" --help | options_of); do
  mentions "$man/orvex-sfx.1" "$option" || fail "orvex-sfx(1) does not tell of $option"
done
for name in $(sed -n 's/^ORVEX_API [a-z0-9_]* *\**\(Orvex_DLL_[A-Za-z_]*\)(.*/\1/p' "$header") \
            $(sed -n 's/^#define \(ORVEX_[A-Z_]*\) .*/\1/p' "$header" | grep -v '^ORVEX_API$\|^ORVEX_H$'); do
  grep -q "$name" "$man/orvex.3" || fail "orvex(3) does not name $name"
done
# The handle interface and the codec calls beside it: every function, result, flag and
# constant of orvex/orvex_archive.h and orvex/orvex_codec.h.
for h in orvex_archive:ORVEX_ARCHIVE orvex_codec:ORVEX_CODEC; do
  file=$(dirname "$header")/orvex/${h%:*}.h
  api=${h#*:}_API
  [ -f "$file" ] || fail "no $file"
  for name in $(sed -n "s/^$api [a-z_ ]*\\**\\(orvex_[a-z_]*\\)(.*/\\1/p" "$file") \
              $(sed -n 's/^ *\(ORVEX_[A-Z0-9_]*\) = .*/\1/p; s/^#define \(ORVEX_[A-Z0-9_]*\) .*/\1/p' "$file" |
                grep -v "^$api\$\|^${h#*:}_H\$"); do
    grep -q "$name" "$man/orvex.3" || fail "orvex(3) does not name $name"
  done
done

for name in $(cat "$source/CMakeLists.txt" "$source"/*/CMakeLists.txt "$source"/cmake/*.cmake 2>/dev/null |
             sed -n 's/^ *option(\(ORVEX_[A-Z_]*\) .*/\1/p; s/^ *set(\(ORVEX_[A-Z_]*\) .* CACHE .*/\1/p'); do
  grep -q "^| \`$name\` |" "$source/README.md" || fail "the README's table of build options lacks $name"
done

# ---- Completion: what bash offers after the words before the cursor.
printf 'one\n' > "$dir/one"
printf 'two\n' > "$dir/two"
mkdir "$dir/sub"
cp "$dir/one" "$dir/sub/a b.txt"
cp "$dir/two" "$dir/sub/c.txt"
(cd "$dir" && "$orvex" create n.orvx "sub/a b.txt" sub/c.txt one -q)
offered() {  # offered WORD... : the completions of the last word, one per line, sorted
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orvex; printf "%s\n" "${COMPREPLY[@]}" | sort' \
    completion "$completion" "$orvex" "$@"
}
expect() {  # expect "WANTED LINES" WORD...   (in the folder $where, by default $dir)
  wanted=$1; shift
  got=$(cd "${where:-$dir}" && offered "$@" | tr '\n' ' ')
  [ "$got" = "$wanted" ] || fail "completing '$*' offered '$got', not '$wanted'"
}
expect "extract " ext
expect "--help --version " --
expect "extract " help ext
expect "--password --password-file " extract x.orvx --pas
expect "--lc --level --lp " pack in out --l
expect "relative " create a.orvx --names rel
expect "full " create a.orvx -r --names f
expect "one " pack o
expect "sub " extract n.orvx -o s
expect "one sub/ " extract n.orvx ""
expect "sub/a\\ b.txt sub/c.txt " extract n.orvx sub/
expect "sub/ " cat n.orvx su
expect "sub/a\\ b.txt " cat n.orvx sub/a
expect "sub/a\\ b.txt sub/c.txt " delete -q n.orvx sub/
expect "sub/a\\ b.txt sub/c.txt " test --password secret n.orvx sub/
expect "sub/a\\ b.txt " test n.orvx "'sub/a "
expect "sub/a\\ b.txt " test n.orvx "sub/a\\ "
expect "sub/ " extract -o out n.orvx s
# Stored names are offered quoted and never expanded or run by the shell.
mkdir "$dir/odd"
printf 'x\n' > "$dir/odd/\$(touch ran)"
printf 'y\n' > "$dir/odd/\$HOME"
(cd "$dir" && "$orvex" create odd.orvx odd -q)
expect "odd/ " extract odd.orvx od
expect "odd/\\\$HOME odd/\\\$\\(touch\\ ran\\) " extract odd.orvx odd/
expect "odd/\\\$HOME " extract odd.orvx 'odd/\$H'
[ ! -e "$dir/ran" ] || fail "completing a stored name ran a command in it"
# A name that reads as an option is offered behind './' before '--' and as it is after it; a
# word after '--' is an operand, never an option or an option's value; and what is offered
# names the entry for the tool.
mkdir "$dir/dash"
printf 'r\n' > "$dir/dash/-rf"
printf 'z\n' > "$dir/dash/zz"
(cd "$dir/dash" && "$orvex" create ../dash.orvx -q -- -rf zz)
expect "./-rf zz " extract dash.orvx ""
expect "./-rf " extract dash.orvx ./
expect "./-rf " cat dash.orvx ./-
expect "./-rf zz " delete -y dash.orvx ""
expect "-rf zz " extract dash.orvx -- ""
expect "-rf " test dash.orvx -- -r
expect "-rf zz " extract -- dash.orvx -o ""
expect "-rf " list -- dash.orvx -
expect "--deleted " extract dash.orvx --de
where="$dir/dash" expect "./-rf zz " extract ""
where="$dir/dash" expect "-rf zz " extract -- ""
for name in ./-rf "-- -rf"; do
  rm -rf "$dir/out"
  # shellcheck disable=SC2086  # the second NAME is two words
  (cd "$dir" && "$orvex" extract dash.orvx -q -o out $name) || fail "extract dash.orvx $name failed"
  [ "$(cat "$dir/out/-rf")" = r ] && [ ! -e "$dir/out/zz" ] || fail "extract dash.orvx $name did not extract -rf alone"
  # shellcheck disable=SC2086
  [ "$(cd "$dir" && "$orvex" cat dash.orvx $name)" = r ] || fail "cat dash.orvx $name"
  # shellcheck disable=SC2086
  (cd "$dir" && "$orvex" test dash.orvx -q $name && "$orvex" list dash.orvx --tsv $name) | grep -q '^-rf' ||
    fail "list dash.orvx $name"
done
(cd "$dir" && cp dash.orvx d2.orvx && "$orvex" delete d2.orvx -q ./-rf && "$orvex" list d2.orvx --tsv) |
  grep -q '^zz' || fail "delete d2.orvx ./-rf"
[ "$(cd "$dir" && "$orvex" list n.orvx --tsv ./sub | cut -f1 | tr '\n' ' ')" = "sub/a b.txt sub/c.txt " ] ||
  fail "list n.orvx ./sub does not take the folder"
# ---- Rendering, last, so that a machine without man-db runs the rest (77: CTest's skip).
if ! command -v man >/dev/null; then
  echo "skipped the rendering: no man (Debian package man-db, which scripts/setup.sh installs)"
  exit 77
fi
for page in orvex.1 orvex-sfx.1 orvex.3; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$man/$page" > "$dir/text" 2> "$dir/err" || fail "man -l $page"
  [ ! -s "$dir/err" ] || fail "$page renders with warnings: $(cat "$dir/err")"
  [ "$(wc -l < "$dir/text")" -gt 40 ] || fail "$page renders almost nothing"
done
# The SYNOPSIS gives each command the operands its --help gives (what stands before the options,
# and [NAME...]), and the self-extracting program every pair of short flags its --help shows.
synopsis() { LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$1" 2>/dev/null | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p'; }
synopsis "$man/orvex.1" > "$dir/synopsis"
for c in $commands; do
  "$orvex" "$c" --help | sed '/^$/q' > "$dir/usage"
  want=$(sed -n "s/^Usage: orvex $c \([^[]*\).*/\1/p" "$dir/usage")$(grep -o '\[NAME\.\.\.\]' "$dir/usage" | head -1)
  got=$(sed -n "s/^ *orvex $c \([^[]*\).*/\1/p" "$dir/synopsis")$(sed -n "/^ *orvex $c /p" "$dir/synopsis" | grep -o '\[NAME\.\.\.\]' | head -1)
  [ "$want" = "$got" ] || fail "orvex(1)'s SYNOPSIS gives $c '$got', its --help '$want'"
done
synopsis "$man/orvex-sfx.1" | tr -s ' \n' '  ' > "$dir/synopsis"
"$stub" --help | sed '/^$/q' | grep -o '\[-[a-z] | -[a-z]\]' | while read -r pair; do
  grep -qF -- "$pair" "$dir/synopsis" || fail "orvex-sfx(1)'s SYNOPSIS lacks $pair"
done
# Only the rendered pages are manual pages: the sources are templates, their placeholders filled in.
for page in "$source"/docs/man/*; do
  case $page in *.template) ;; *) fail "docs/man/${page##*/} is not named as a template" ;; esac
done
! grep -l '@[A-Z_]*@' "$man"/* || fail "a rendered page keeps a placeholder"
echo ok
