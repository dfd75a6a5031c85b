# Installed into a DESTDIR: the program keeps its setup in the user's configuration
# folder, whoever runs it (root too), never among the installed programs, and says
# nothing about it at exit. A copy outside an install keeps it beside itself, or, run
# by a user who cannot write its folder, in the configuration folder, which the exit
# line names. Uninstall removes what install put there.
source "$(dirname "$0")/lib.sh" "$1"
BUILD=$2
DEST=$WORK/dest
BINDIR=$DEST/usr/bin
HOMEDIR=$WORK/home
CONFIG=$HOMEDIR/.config/vurida

mkdir -p "$DEST/usr/bin"  # a folder there before: uninstall leaves it
DESTDIR=$DEST "$(dirname "$0")/../../tools/install.sh" "$BUILD" /usr >/dev/null
for f in bin/vurida share/man/man1/vurida.1.gz share/doc/vurida/README.md.gz \
  share/doc/vurida/examples/BASIC.DEC; do
  [ -f "$DEST/usr/$f" ] || fail "$f not installed"
done
mkdir "$HOMEDIR"

# One run of the program in FOLDER, as $AS, with a home folder of its own.
AS=""
run() {
  rm -f "$WORK/exit.txt"
  tm kill-session -t t 2>/dev/null || true
  tm new-session -d -s t -x 80 -y 25 -c "$1" \
    "$AS env -u XDG_CONFIG_HOME HOME='$HOMEDIR' ./vurida 2>'$WORK/err.txt'; echo \$? >'$WORK/exit.txt'; sleep 600"
  waitfor "Operate Mode"
}

# The installed program, run by whoever runs the tests, who can write the folder when
# it is root.
run "$BINDIR"
assign 7 3
quit
[ "$(stat -c %s "$CONFIG/vurida.CFG" 2>/dev/null)" = 1822 ] || fail "no setup in $CONFIG"
[ ! -e "$BINDIR/vurida.CFG" ] || fail "a setup among the installed programs"
[ ! -s "$WORK/err.txt" ] || fail "exit line for the usual place: $(cat "$WORK/err.txt")"
[ "$(stat -c %a "$CONFIG")" = 700 ] || fail "config folder mode $(stat -c %a "$CONFIG")"
run "$BINDIR"
waitfor " 3 A   0 REVERSE Unplugged   -  -  -  7"
quit
env -u XDG_CONFIG_HOME HOME="$HOMEDIR" "$BINDIR/vurida" --help |
  grep -qxF "This copy keeps them in $CONFIG/" || fail "--help does not name $CONFIG"
rm -r "$HOMEDIR/.config"

# A copy outside an install, in a folder that its user cannot write: as root the
# program runs as nobody, anyone else runs it from the folder made read-only. A setup
# left beside it is read; the save goes into the configuration folder, and says so.
STICK=$WORK/stick
mkdir "$STICK"
cp "$BINDIR/vurida" "$STICK/"
run "$STICK"
assign 5 2
quit
[ "$(stat -c %s "$STICK/vurida.CFG" 2>/dev/null)" = 1822 ] || fail "no setup beside the copy"
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "SKIP: running as root without setpriv or a user nobody to run the program as"
    exit 77
  fi
  chown nobody "$HOMEDIR"
  chmod 755 "$WORK"
  chmod -R go+rX "$STICK"
  AS="setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups --"
else
  chmod a-w "$STICK"
  trap 'chmod -R u+w "$WORK"; cleanup' EXIT
fi
$AS test -w "$STICK" && fail "the copy's folder can be written by the user"
run "$STICK"
waitfor " 2 A   0 REVERSE Unplugged   -  -  -  5"
quit
[ "$(stat -c %s "$CONFIG/vurida.CFG" 2>/dev/null)" = 1822 ] || fail "no setup in $CONFIG"
grep -qxF "vurida: setup saved in $CONFIG/vurida.CFG, as the program's folder cannot be written" \
  "$WORK/err.txt" || fail "exit line: $(cat "$WORK/err.txt")"

DESTDIR=$DEST "$(dirname "$0")/../../tools/uninstall.sh" "$BUILD" /usr >/dev/null
left=$(cd "$DEST" && find . -mindepth 1)
[ "$left" = $'./usr\n./usr/bin' ] || fail "left after uninstall: $left"
# A DESTDIR that the install made, with a folder above it, goes with the uninstall.
DESTDIR=$WORK/new/dest "$(dirname "$0")/../../tools/install.sh" "$BUILD" /usr >/dev/null
DESTDIR=$WORK/new/dest "$(dirname "$0")/../../tools/uninstall.sh" "$BUILD" /usr >/dev/null
[ ! -e "$WORK/new" ] || fail "left after uninstall: $(find "$WORK/new")"
echo PASS
