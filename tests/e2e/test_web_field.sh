# The browser page where things go wrong, in a real browser: a page of a domain pointed
# at the console is refused with the address to open; a duplicated tab gets a session of
# its own and closing it leaves the first tab's train alone; a touch that scrolls moves
# nothing; a page is told who took its locomotive; a page refused for want of room says
# why; a page whose console died says it cannot stop trains. The scenario is in webpage.py ("field"); a third argument runs
# only the parts it names (rebinding,duplicate,touch,taken,full,gone).
source "$(dirname "$0")/lib.sh" "$1"
webpage "$2"
start --web "$PORT"
# The console's own process (the pane's shell runs it), for the scenario to kill.
pgrep -P "$(tm display -p -t t '#{pane_pid}')" -x vurida >"$WORK/pid" || true
[ -s "$WORK/pid" ] || fail "the console's process was not found"
$PY "$(dirname "$0")/webpage.py" "$PORT" "$WORK" "$SOCK" "$OUT" "" field ${3:-} || fail "the page in the field"
