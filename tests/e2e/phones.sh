# Helpers for the phone tests, after lib.sh: phones are tests/e2e/fakephone.py processes.
#   newphone NAME [--heartbeat|--silent] [--id ID]; say NAME LINE; heard NAME LINE
PHONE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/fakephone.py
PORT=$(python3 "$PHONE" freeport)

# A phone that has connected and heard the information block; options as fakephone.py's.
newphone() {
  local name=$1
  shift
  mkfifo "$WORK/$name.in"
  python3 "$PHONE" phone "$PORT" "$name" "$WORK/$name.log" "$WORK/$name.in" "$@" &
  heard "$name" "VN2.0"
}
say() { printf '%s\n' "$2" >"$WORK/$1.in"; }
inlog() { grep -qxF -- "$2" "$WORK/$1.log" 2>/dev/null; }
heard() { until_true "$1 to hear '$2'" inlog "$1" "$2"; }
# The same for what takes longer than until_true waits (a heartbeat period): up to 30 s.
heardlate() { TRIES=600 until_true "$1 to hear '$2'" inlog "$1" "$2"; }
