# A phone whose heartbeat runs out has its train stopped on time, the period plus its
# grace (12 s), while the console waits: in the locomotive dialog and in a route
# script's wait, with no other traffic to wake it.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"
printf 'w40000\n' >"$WORK/long.rot"

# The milliseconds of the first trace line matching $1 after line $2.
at() { tail -n +"$(($2 + 1))" "$WORK/trace.txt" | grep -m1 -E -- "$1" | cut -d' ' -f1; }
# Phone $1 drives locomotive $2 at V60 and goes silent; the console waits in what the
# command $3.. opens; the emergency stop of its train must come 12 s +-1 s after the
# phone's last line.
lostwhile() {
  local name=$1 loco=$2 from
  shift 2
  newphone "$name" --silent
  say "$name" "M0+S$loco<;>S$loco"
  waitfor "Phone $name on throttle"
  from=$(wc -l <"$WORK/trace.txt")
  say "$name" "M0AS$loco<;>V60"
  waittrace "AH=0C AL=11 BL=0$loco"
  "$@"
  TRIES=300 waittrace "AH=0C AL=02 BL=0$loco"
  local moved stopped
  moved=$(at "AH=0C AL=11 BL=0$loco" "$from")
  stopped=$(at "AH=0C AL=02 BL=0$loco" "$from")
  local after=$((stopped - moved))
  [ $after -ge 11000 ] && [ $after -le 13000 ] || fail "$name stopped after $after ms"
  echo "$name: stopped $after ms after its last line"
  heard "$name" 'HMHeartbeat lost: your locomotives were stopped'
}

dialog() {
  keys l
  waitfor "Enter loco number:"
}
routewait() {
  keys r
  waitfor "Enter name of route:"
  keys -l long
  keys Enter
  waitfor "Waiting 40000 ms"
}

start --withrottle "127.0.0.1:$PORT"
lostwhile Moto 5 dialog
keys -l "7 9"
keys Enter
waitfor "Loco 7 assigned to throttle 9"
lostwhile Pixel 6 routewait
keys Space
waitfor "Reset the EMERGENCY status by pressing the HOME key"
keys Home
quit
echo PASS
