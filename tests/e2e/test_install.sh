# Installed into a DESTDIR and run by a user who cannot write the program's folder: a
# setup left beside the program is read, the next save goes into the user's
# configuration folder, created then, and is read back from there at the next start;
# uninstall removes what install put there.
source "$(dirname "$0")/lib.sh" "$1"
BUILD=$2
DEST=$WORK/dest
BINDIR=$DEST/usr/bin
HOMEDIR=$WORK/home
CONFIG=$HOMEDIR/.config/vurida

DESTDIR=$DEST cmake --install "$BUILD" --prefix /usr >/dev/null
for f in bin/vurida share/man/man1/vurida.1.gz share/doc/vurida/README.md \
  share/doc/vurida/examples/BASIC.DEC; do
  [ -f "$DEST/usr/$f" ] || fail "$f not installed"
done
mkdir "$HOMEDIR"

# One run from the program's folder, as $AS, with a home folder of its own.
AS=""
run() {
  rm -f "$WORK/exit.txt"
  tm kill-session -t t 2>/dev/null || true
  tm new-session -d -s t -x 80 -y 25 -c "$BINDIR" \
    "$AS env -u XDG_CONFIG_HOME HOME='$HOMEDIR' ./vurida 2>'$WORK/err.txt'; echo \$? >'$WORK/exit.txt'; sleep 600"
  waitfor "Operate Mode"
}

# While the folder can be written, the setup goes beside the program.
run
assign 7 3
quit
[ "$(stat -c %s "$BINDIR/vurida.CFG" 2>/dev/null)" = 1822 ] || fail "no setup beside the program"
[ ! -e "$CONFIG" ] || fail "a configuration folder while the program's folder can be written"

# Root writes any folder, so as root the program now runs as nobody; anyone else runs it
# from the folder made read-only.
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "SKIP: running as root without setpriv or a user nobody to run the program as"
    exit 77
  fi
  chown nobody "$HOMEDIR"
  chmod 755 "$WORK"
  chmod -R go+rX "$DEST"
  AS="setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups --"
else
  chmod a-w "$BINDIR"
  trap 'chmod -R u+w "$WORK"; cleanup' EXIT
fi
$AS test -w "$BINDIR" && fail "the program's folder can be written by the user"

run
waitfor " 3 A   0 REVERSE Unplugged   -  -  -  7"  # the setup beside the program
assign 5 2
quit
[ "$(stat -c %s "$CONFIG/vurida.CFG" 2>/dev/null)" = 1822 ] || fail "no setup in $CONFIG"
grep -qF "vurida: setup saved in $CONFIG/vurida.CFG" "$WORK/err.txt" ||
  fail "exit line: $(cat "$WORK/err.txt")"
[ "$(stat -c %a "$CONFIG")" = 700 ] || fail "config folder mode $(stat -c %a "$CONFIG")"

# The next start reads it back from the configuration folder.
run
waitfor " 2 A   0 REVERSE Unplugged   -  -  -  5"
waitfor " 3 A   0 REVERSE Unplugged   -  -  -  7"
quit

# The help names the folder that this copy keeps its files in.
$AS env -u XDG_CONFIG_HOME HOME="$HOMEDIR" "$BINDIR/vurida" --help |
  grep -qxF "This copy keeps them in $CONFIG/" || fail "--help does not name $CONFIG"

[ "$(id -u)" = 0 ] || chmod u+w "$BINDIR"
rm "$BINDIR/vurida.CFG"
DESTDIR=$DEST "$(dirname "$0")/../../tools/uninstall.sh" "$BUILD" /usr >/dev/null
left=$(cd "$DEST" && find . ! -type d)
[ -z "$left" ] || fail "left after uninstall: $left"
[ ! -e "$DEST/usr/share/doc/vurida" ] || fail "doc folder left after uninstall"
echo PASS
