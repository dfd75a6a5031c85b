# 4.0/4.1 on a shield whose two tracks share one fault pin switch the main on with the
# programming track: in service mode the console switches the main off again and says
# once that this station powers both tracks together.
source "$(dirname "$0")/lib.sh" "$1"
FAKE=$(dirname "$(readlink -f "$0")")/fakedccex.py
LOG=$WORK/station.log
inlog() { grep -qxF -- "$1" "$LOG"; }
cp "$(dirname "$0")"/../../examples/*.DEC "$WORK/"

python3 "$FAKE" "$WORK/port" "$LOG" --release 4.1.2 --shared-fault-pin &
until_true "the fake station" test -s "$WORK/port"
start --station "dccex:127.0.0.1:$(cat "$WORK/port")"
until_true "main track on" inlog "<1 MAIN>"
keys s
waitfor "Service Mode"
until_true "the programming track on" inlog "<1 PROG>"
offagain() { sed -n '/^<1 PROG>$/,$p' "$LOG" | grep -qxF '<0 MAIN>'; }
until_true "the main switched off again" offagain
# The notice comes with the next driver call: the decoder's values read.
keys 0
waitfor "Selected decoder Basic 2-function decoder"
waitfor "this station powers both tracks together: service m"
echo PASS
