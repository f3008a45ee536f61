#!/bin/sh
# The options of orvex and of the self-extracting program through the real binaries: every range
# refused with the option's name and range and nothing written, size suffixes, -q and -v on every
# command, passwords from a file, standard input and the terminal (a pty, echo off, asked twice
# when adding), --version and help COMMAND.
# Usage: cli_options_test.sh ORVEX VERSION
set -eu
orvex=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

i=0; while [ $i -lt 3000 ]; do echo "line $i of a text that packs well"; i=$((i+1)); done > "$dir/text"
mkdir "$dir/src"
cp "$dir/text" "$dir/src/a.txt"
echo "second file" > "$dir/src/b.txt"

# ---- Refused values: each row is the expected message, then the command line (IN, OUT, SRC and
# ARCHIVE stand for the files above). Every refusal exits with 2 and writes nothing.
"$orvex" create "$dir/t.orvx" "$dir/src" --names bare -q
while IFS='|' read -r expected args; do
  [ -n "$expected" ] || continue
  line=$(echo "$args" | sed "s#IN#$dir/text#; s#OUT#$dir/out.orvx#; s#SRC#$dir/src#; s#ARCHIVE#$dir/t.orvx#")
  status=0
  # shellcheck disable=SC2086
  "$orvex" $line >"$dir/stdout" 2>"$dir/err" || status=$?
  [ $status -eq 2 ] || fail "'$args' exited with $status, not 2: $(cat "$dir/err")"
  grep -qF -- "$expected" "$dir/err" || fail "'$args' said: $(cat "$dir/err"), not '$expected'"
  case $args in *"-p secret"*) ! grep -q secret "$dir/err" || fail "'$args' showed what may be a password" ;; esac
  [ ! -e "$dir/out.orvx" ] || fail "'$args' wrote OUT"
  [ ! -e ./- ] || { rm -f ./-; fail "'$args' wrote a file named '-'"; }
  [ ! -s "$dir/stdout" ] || fail "'$args' printed on stdout"
done <<'TABLE'
--level must be 0 to 9, not '100'|pack IN OUT --level 100
--level must be 0 to 9, not '-1'|pack IN OUT --level -1
--level must be 0 to 9, not '5x'|pack IN OUT --level=5x
--fb must be 5 to 273, not '500'|pack IN OUT --fb 500
--fb must be 5 to 273, not '4'|pack IN OUT --fb 4
--lc must be 0 to 8, not '9'|pack IN OUT --lc 9
--lp must be 0 to 4, not '5'|pack IN OUT --lp 5
--pb must be 0 to 4, not '-2'|pack IN OUT --pb -2
--threads must be 1 to 2, not '3'|pack IN OUT --threads 3
--dict must be 4KiB to 1GiB|pack IN OUT --dict 2G
--dict must be 4KiB to 1GiB|pack IN OUT --dict 4095
--dict must be 4KiB to 1GiB|pack IN OUT --dict 64X
--dict must be 4KiB to 1GiB|pack IN OUT --dict 99999999999999999999
--level must be 0 to 9|pack IN OUT --dict 1G --level 100
--level must be 0 to 9|pack IN OUT --dict 64MiB --level 100
--level must be 0 to 9|pack IN OUT --dict 64M --level 100
option '--level' needs a value|pack IN OUT --level
--threads must be 0 to 1024, not '-7'|create OUT SRC --threads -7
--threads must be 0 to 1024, not '1025'|add OUT SRC --create --threads 1025
--threads must be 0 to 1024, not 'all'|sfx OUT SRC --threads all
--names must be 'path', 'relative', 'full' or 'bare', not 'foo'|create OUT SRC --names foo
unknown option '-z' in '-rz'|create OUT SRC -rz
unknown option '--colour'|list ARCHIVE --colour
option '--tsv' takes no value|list ARCHIVE --tsv=yes
option '--output' needs a value|extract ARCHIVE -o
needs IN and OUT|pack IN
unexpected argument: the word after -p (not shown, as it may be a password); a password after -p is written with no space, -pPASSWORD|pack -p secret IN OUT
unexpected argument: the word after -p (not shown|cat -p secret ARCHIVE a.txt
unexpected argument 'extra'|unpack IN OUT extra
unexpected argument 'more'|cat ARCHIVE a.txt more
unexpected argument 'x'|salvage ARCHIVE OUT x
-q (--quiet) and -v (--verbose) exclude each other|test ARCHIVE -qv
give the password with -p/--password or with --password-file, not both|pack IN OUT --password a --password-file IN
standard input cannot give both the password and the input|unpack - OUT --password-file -
--password is empty, which is no password|create OUT SRC --password=
--password is empty, which is no password|pack IN OUT --password=
ARCHIVE '-': this command writes an archive file in place|create - SRC
ARCHIVE '-': this command writes an archive file in place|add - SRC --create
ARCHIVE '-': this command writes an archive file in place|delete - a.txt
OUT '-': this command writes an archive file in place|sfx - SRC
TABLE

# ---- A refused word holding a control is quoted in the message, never printed raw.
esc=$(printf '\033')
"$orvex" sfx "$dir/s.run" "$dir/text" -q
for line in "x${esc}y" "list $dir/t.orvx -${esc}" "pack $dir/text $dir/out.orvx --level=${esc}" \
            "create $dir/out.orvx $dir/src --names=${esc}" "$dir/s.run ${esc}"; do
  status=0
  case $line in "$dir/s.run"*) $line 2>"$dir/err" || status=$? ;; *) "$orvex" $line 2>"$dir/err" || status=$? ;; esac
  [ $status -eq 2 ] || fail "'$line' exited with $status, not 2"
  grep -qF '\x1b' "$dir/err" && ! grep -q "$esc" "$dir/err" || fail "'$line' printed the control raw: $(cat -v "$dir/err")"
done

# ---- Accepted sizes: the dictionary size in the packed buffer's properties (bytes 9 to 12).
dict_of() { od -An -tu4 -j9 -N4 "$1" | tr -d ' '; }
for row in 1M:1048576 1MiB:1048576 1m:1048576 1024K:1048576 1048576:1048576 1536kib:1572864 64k:65536; do
  "$orvex" pack "$dir/text" "$dir/d.orvx" --dict "${row%%:*}" --level 1 --force -q
  [ "$(dict_of "$dir/d.orvx")" = "${row#*:}" ] || fail "--dict ${row%%:*} gave $(dict_of "$dir/d.orvx")"
done
# Bundled short flags and --name=value.
"$orvex" create "$dir/b.orvx" "$dir/src" -rq --threads=2 --names=bare
[ "$("$orvex" list "$dir/b.orvx" --tsv | cut -f1 | sort | tr '\n' ' ')" = "a.txt b.txt " ] || fail "-rq --names=bare"

# ---- -q and -v on every command.
for c in pack unpack create add delete sfx list extract test cat; do
  "$orvex" "$c" -q --help >/dev/null || fail "$c -q --help"
  "$orvex" "$c" -v --help >/dev/null || fail "$c -v --help"
done
"$orvex" list "$dir/t.orvx" -q > "$dir/rows"
[ "$(wc -l < "$dir/rows")" -eq 2 ] || fail "list -q prints the rows only: $(cat "$dir/rows")"
"$orvex" list "$dir/t.orvx" -v | grep -q "^ *Original" || fail "list -v"
cp "$dir/t.orvx" "$dir/d.orvx"
"$orvex" add "$dir/d.orvx" "$dir/text" --names bare -q
"$orvex" delete "$dir/d.orvx" a.txt -q > "$dir/out" && [ ! -s "$dir/out" ] || fail "delete -q printed $(cat "$dir/out")"
"$orvex" test "$dir/t.orvx" -q > "$dir/out" && [ ! -s "$dir/out" ] || fail "test -q printed $(cat "$dir/out")"
[ "$("$orvex" test "$dir/t.orvx" -v | grep -c '^OK ')" -eq 2 ] || fail "test -v"
"$orvex" extract "$dir/t.orvx" -o "$dir/x" -q > "$dir/out" && [ ! -s "$dir/out" ] || fail "extract -q"
[ "$("$orvex" extract "$dir/t.orvx" -o "$dir/y" -v | wc -l)" -eq 2 ] || fail "extract -v"
# extract prints the path of each entry it wrote or found already holding its bytes, not of a kept file.
[ "$("$orvex" extract "$dir/t.orvx" -o "$dir/y" | sort | tr '\n' ' ')" = "a.txt b.txt " ] || fail "extract again"
echo other > "$dir/y/b.txt"
[ "$("$orvex" extract "$dir/t.orvx" -o "$dir/y" -k)" = "a.txt" ] || fail "extract -k prints a kept file"
"$orvex" cat "$dir/t.orvx" a.txt -v | cmp - "$dir/text" || fail "cat -v"
"$orvex" pack "$dir/text" "$dir/p.orvx" -v | grep -q "	$dir/p.orvx	" || fail "pack -v"
"$orvex" unpack "$dir/p.orvx" "$dir/p.out" -q > "$dir/out" && [ ! -s "$dir/out" ] || fail "unpack -q"

# ---- Passwords from a file and from standard input; the warning once when scrambling.
printf 'from a file\nsecond line\n' > "$dir/pw"
"$orvex" create "$dir/f.orvx" "$dir/src/a.txt" --names bare --password-file "$dir/pw" -q 2>"$dir/err"
[ "$(grep -c 'warning: the password obfuscates' "$dir/err")" -eq 1 ] || fail "no single weak-key warning: $(cat "$dir/err")"
grep -q "first 12 bytes of its UTF-16 form, about 6 of its 11 characters" "$dir/err" || fail "key size: $(cat "$dir/err")"
# The cipher keys with 256 bytes at most, and the warning says what the library keys with.
"$orvex" create "$dir/l.orvx" "$dir/src/a.txt" --names bare --password "$(printf '%0300d' 0)" -q 2>"$dir/err"
grep -q "first 256 bytes of its UTF-16 form, about 128 of its 300 characters" "$dir/err" ||
  fail "key size of a long password: $(cat "$dir/err")"
"$orvex" cat "$dir/f.orvx" a.txt --password "from a file" | cmp - "$dir/text" || fail "--password-file"
printf 'from a file\r\n' | "$orvex" cat "$dir/f.orvx" a.txt --password-file - 2>"$dir/err" | cmp - "$dir/text" \
  || fail "--password-file -"
[ ! -s "$dir/err" ] || fail "reading with a password warned: $(cat "$dir/err")"
: > "$dir/empty"
if "$orvex" test "$dir/f.orvx" --password-file "$dir/empty" 2>"$dir/err"; then fail "an empty password file"; fi
grep -q "empty.*first line is empty" "$dir/err" || fail "empty password file: $(cat "$dir/err")"
if "$orvex" test "$dir/f.orvx" --password-file "$dir/missing" 2>"$dir/err"; then fail "a missing password file"; fi
grep -q "missing: cannot read: No such file" "$dir/err" || fail "missing password file: $(cat "$dir/err")"
for help in pack create add sfx extract test cat unpack; do
  "$orvex" help "$help" | grep -q "RC4 with no salt" || fail "$help --help does not tell what the cipher is worth"
done
# Without a terminal -p cannot ask.
if command -v setsid >/dev/null; then
  if setsid -w "$orvex" test "$dir/f.orvx" -p </dev/null 2>"$dir/err"; then fail "-p without a terminal"; fi
  grep -q "no terminal to ask for the password on" "$dir/err" || fail "-p without a terminal: $(cat "$dir/err")"
fi

# ---- -p on a terminal: a pty, echo off while asking, twice when adding.
if ! command -v python3 >/dev/null; then
  echo "skipped the checks on a terminal: no python3 (scripts/setup.sh installs it)"
else
  cat > "$dir/ask.py" <<'PY'
import os, pty, select, signal, sys, termios, time
# ask.py ANSWERS... -- COMMAND...: runs COMMAND on a new pty, types each answer after a prompt
# that ends with ': ' while the terminal's echo is off, and prints what the terminal showed and
# the exit status.
cut = sys.argv.index("--")
answers, command = sys.argv[1:cut], sys.argv[cut + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(command[0], command)
shown, deadline = b"", time.time() + 30
def more():
    global shown
    # Never block past the deadline: a program that waits for input it will not get fails the
    # test instead of hanging it.
    ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
    if not ready:
        return False
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return False
    shown += chunk
    return bool(chunk)
for answer in answers:
    while not shown.endswith(b": ") and time.time() < deadline:
        if not more():
            break
    if termios.tcgetattr(fd)[3] & termios.ECHO:
        print("ECHO ON WHILE ASKING")
    os.write(fd, answer.encode() + b"\n")
    shown += b"|"
while more():
    pass
if time.time() >= deadline:
    os.kill(pid, signal.SIGKILL)
status = os.waitpid(pid, 0)[1]
sys.stdout.write(shown.decode(errors="replace").replace("\r", "") + "\nstatus %d\n" % os.waitstatus_to_exitcode(status))
PY
  python3 "$dir/ask.py" 'typed secret' 'typed secret' -- "$orvex" create "$dir/p.orvx" "$dir/src/a.txt" --names bare -p -q > "$dir/pty"
  grep -q "status 0" "$dir/pty" || fail "create -p: $(cat "$dir/pty")"
  grep -q "Password: |" "$dir/pty" && grep -q "Password again: |" "$dir/pty" || fail "create -p asks twice: $(cat "$dir/pty")"
  ! grep -q "typed secret\|ECHO ON" "$dir/pty" || fail "the password was echoed: $(cat "$dir/pty")"
  "$orvex" cat "$dir/p.orvx" a.txt --password 'typed secret' | cmp - "$dir/text" || fail "the asked password"
  python3 "$dir/ask.py" 'typed secret' -- "$orvex" cat "$dir/p.orvx" a.txt --password > "$dir/pty"
  grep -q "status 0" "$dir/pty" && grep -q "line 2999 of a text" "$dir/pty" || fail "cat --password asks once: $(cat "$dir/pty")"
  python3 "$dir/ask.py" 'one' 'another' -- "$orvex" pack "$dir/text" "$dir/q.orvx" -p > "$dir/pty"
  grep -q "status 1" "$dir/pty" && grep -q "the two passwords differ" "$dir/pty" || fail "differing passwords: $(cat "$dir/pty")"
  [ ! -e "$dir/q.orvx" ] || fail "pack with differing passwords wrote OUT"
  python3 "$dir/ask.py" '' -- "$orvex" test "$dir/p.orvx" -p > "$dir/pty"
  grep -q "status 1" "$dir/pty" && grep -q "the password is empty" "$dir/pty" || fail "an empty answer: $(cat "$dir/pty")"
  # On a terminal adding shows a summary, and with -v a line per file as well.
  python3 "$dir/ask.py" -- "$orvex" create "$dir/v.orvx" "$dir/src" > "$dir/pty"
  grep -q "added 2 files" "$dir/pty" && ! grep -q "	packed" "$dir/pty" || fail "create on a terminal: $(cat "$dir/pty")"
  python3 "$dir/ask.py" -- "$orvex" create "$dir/v.orvx" "$dir/src" -v > "$dir/pty"
  [ "$(grep -c "	packed\|	stored" "$dir/pty")" -eq 2 ] || fail "create -v on a terminal: $(cat "$dir/pty")"
fi

# ---- --version and help COMMAND.
[ "$("$orvex" --version)" = "orvex $version" ] || fail "--version: $("$orvex" --version)"
"$orvex" help extract > "$dir/h1"
"$orvex" extract --help > "$dir/h2"
cmp -s "$dir/h1" "$dir/h2" || fail "help extract differs from extract --help"
"$orvex" help | grep -q "orvex help \[COMMAND\]" || fail "orvex help"
"$orvex" help --help | grep -q "orvex help \[COMMAND\]" || fail "orvex help --help"
"$orvex" help help | grep -q "orvex help \[COMMAND\]" || fail "orvex help help"
# An unknown command is one line and where to look, never the whole help.
for line in "help nosuch" "nosuch" "nosuch --help"; do
  status=0; "$orvex" $line >"$dir/out" 2>"$dir/err" || status=$?
  [ $status -eq 2 ] && [ ! -s "$dir/out" ] && [ "$(cat "$dir/err")" = "orvex: unknown command 'nosuch'; see 'orvex --help'" ] ||
    fail "'$line' exited with $status and said: $(cat "$dir/err")"
done

# ---- The self-extracting program: --version, --help, -t.
"$orvex" sfx "$dir/s.run" "$dir/src" --names bare -q --password-file "$dir/pw" 2>/dev/null
[ "$("$dir/s.run" --version)" = "orvex-sfx $version" ] || fail "sfx --version"
"$dir/s.run" --help | grep -q -- "-t, --test" || fail "sfx --help"
"$dir/s.run" -t --password-file "$dir/pw" > "$dir/out" || fail "sfx -t: $(cat "$dir/out")"
[ "$(grep -c '^OK ' "$dir/out")" -eq 2 ] || fail "sfx -t prints OK per entry: $(cat "$dir/out")"
[ ! -e a.txt ] && [ ! -e "$dir/a.txt" ] || fail "sfx -t wrote a file"
"$dir/s.run" -tq --password-file "$dir/pw" > "$dir/out" && [ ! -s "$dir/out" ] || fail "sfx -tq printed $(cat "$dir/out")"
if "$dir/s.run" -t --password wrong > "$dir/out" 2>&1; then fail "sfx -t with a wrong password"; fi
grep -q "^FAILED " "$dir/out" || fail "sfx -t wrong password: $(cat "$dir/out")"
grep -qx "s.run: 2 of 2 entries failed" "$dir/out" || fail "sfx -t's summary: $(cat "$dir/out")"
status=0; "$dir/s.run" -l -t 2>/dev/null || status=$?
[ $status -eq 2 ] || fail "sfx -l -t"
status=0; "$dir/s.run" -t -p secret 2>"$dir/err" || status=$?
[ $status -eq 2 ] && grep -qF "s.run: unexpected argument: the word after -p (not shown" "$dir/err" &&
  ! grep -q secret "$dir/err" || fail "sfx -p secret: $status $(cat "$dir/err")"
status=0; "$dir/s.run" stray 2>"$dir/err" || status=$?
[ $status -eq 2 ] && grep -qF "s.run: unexpected argument 'stray'" "$dir/err" || fail "sfx stray: $(cat "$dir/err")"
echo ok
