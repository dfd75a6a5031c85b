# Phones keep control of their trains whatever the console does, with Engine Driver's
# lines: stops inside a dialog, another phone flooding the server, a consist with a unit
# facing backwards, trains that stay stopped after the emergency, service mode and a
# hand-back to the console, keep-alive on the sockets, and a reconnect after roaming.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

# The trace after its line number $1 holds a line that matches $2.
since() { tail -n +"$1" "$WORK/trace.txt" | grep -E -- "$2" >/dev/null; }
# The number of the trace's next line, to look at what comes from now on.
mark() { echo $(($(wc -l <"$WORK/trace.txt") + 1)); }

start --withrottle "127.0.0.1:$PORT"
newphone Pixel
say Pixel 'M0+S3<;>S3'
heard Pixel 'M0+S3<;>'
say Pixel 'M0AS3<;>V100'
waittrace 'AH=0C AL=1A BL=03'

# Another phone's slider never rests; the locomotive dialog waits for its number.
python3 "$PHONE" flood "$PORT" 5 >/dev/null &
flood=$!
waittrace 'AH=0C AL=.. BL=05'
keys l
waitfor "Enter loco number:"
say Pixel 'M0AS3<;>X'
waittrace 'AH=0C AL=02 BL=03'
say Pixel 'M0AS3<;>V50'
waittrace 'AH=0C AL=0F BL=03'
say Pixel 'M0AS3<;>V-1'
until_true "the second emergency stop" bash -c "[ \$(grep -c 'AH=0C AL=02 BL=03' '$WORK/trace.txt') -ge 2 ]"
onscreen "Enter loco number:" || fail "the dialog ended"
kill $flood
keys Enter
waitfor "Bad command"

# A consist: the unit behind faces backwards, and Engine Driver keeps telling each
# unit its direction. Neither flips.
say Pixel 'M0+S7<;>S7'
heard Pixel 'M0+S7<;>'
at=$(mark)
say Pixel 'M0AS3<;>R1'
say Pixel 'M0AS7<;>R0'
waittrace 'AH=0D AL=FF BL=03'
! since "$at" 'AH=0D AL=FF BL=07' || fail "the unit behind turned with the lead"
at=$(mark)
for _ in 1 2 3 4 5; do
  say Pixel 'M0AS3<;>R1'
  say Pixel 'M0AS7<;>R0'
done
say Pixel 'M0A*<;>V60'
waittrace 'AH=0C AL=11 BL=07'
! since "$at" 'AH=0D .*BL=0[37]' || fail "a unit of the consist changed direction"
say Pixel 'M0-S7<;>r'
heard Pixel 'M0-S7<;>'

# The emergency, ended by the phone's own PPA1: its train stands, and it is told so.
say Pixel 'M0AS3<;>V100'
waittrace 'AH=0C AL=1A BL=03'
keys Space
waitfor "Reset the EMERGENCY status by pressing the HOME key"
say Pixel 'PPA1'
heard Pixel 'PPA1'
until_true "the track on again" bash -c "[ \$(grep -c 'AH=00 AL=01' '$WORK/trace.txt') -ge 2 ]"
heard Pixel 'M0AS3<;>V0'
at=$(($(grep -n 'AH=00 AL=01' "$WORK/trace.txt" | tail -n 1 | cut -d: -f1) + 1))

# Service mode and back: it still stands.
keys s
waitfor "Service Mode"
keys x
waitfor "Operate Mode"
until_true "operate mode again" bash -c "[ \$(grep -c 'AH=00 AL=01' '$WORK/trace.txt') -ge 3 ]"
say Pixel 'M0AS3<;>qV'
heard Pixel 'M0AS3<;>V0'
! since "$at" 'AH=0C AL=(1A|[1-9A-F].) BL=03' || fail "the phone's train ran off by itself"
say Pixel 'M0AS3<;>V100'
waittrace 'AH=0C AL=1A BL=03'

# A train the phone took from the console's hand throttle 2, set to run, and let go
# of: it stands until the operator moves that lever.
control "throttle 2 150"
assign 6 2
waittrace 'AH=0C AL=1F BL=06'
say Pixel 'M1+S6<;>S6'
heard Pixel 'M1SS6<;>S6'
say Pixel 'M1SS6<;>S6'
heard Pixel 'M1+S6<;>'
say Pixel 'M1AS6<;>V0'
waittrace 'AH=0C AL=00 BL=06'
say Pixel 'M1-S6<;>r'
heard Pixel 'M1-S6<;>'
at=$(mark)
say Pixel 'M0AS3<;>V20'  # one more command through, so the hand-back is behind us
waittrace 'AH=0C AL=08 BL=03'
! since "$at" 'AH=0C AL=1F BL=06' || fail "the handed-back train followed the lever by itself"
control "throttle 2 0"
until_true "the lever at 0" bash -c "tmux -L '$SOCK' capture-pane -p -t t | grep -qE '^ 2 A +0 '"
control "throttle 2 150"
until_true "the train following the lever again" since "$at" 'AH=0C AL=1F BL=06'

# Keep-alive on the phones' sockets finds a half-open connection.
ss -tnoH state established "( sport = :$PORT )" | grep keepalive >/dev/null ||
  fail "no keep-alive on the phones' sockets: $(ss -tnoH state established "( sport = :$PORT )")"

# Roaming: the same phone connects again with its id and takes its train over, running.
newphone Roam --id roam-1
say Roam 'M0+S9<;>S9'
heard Roam 'M0+S9<;>'
say Roam 'M0AS9<;>V60'
waittrace 'AH=0C AL=11 BL=09'
at=$(mark)
newphone Roamed --id roam-1
heard Roam 'CLOSED'
say Roamed 'M0+S9<;>S9'
heard Roamed 'M0+S9<;>'
heard Roamed 'M0AS9<;>V60'
! inlog Roamed 'M0SS9<;>S9' || fail "a steal prompt after roaming"
! since "$at" 'BL=09' || fail "the roaming phone's train was stopped"
say Roamed 'M0AS9<;>X'
waittrace 'AH=0C AL=02 BL=09'

quit
echo PASS
