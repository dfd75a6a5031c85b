# The browsers' server: with no page open it costs nothing, and an open page costs
# only its heartbeat (limits as in test_idle.sh).
/usr/bin/python3 -c "import wsproto" 2>/dev/null || { echo "SKIP: python3-wsproto is not installed"; exit 77; }
source "$(dirname "$0")/idle.sh" "$1" idle-web idle-web-page
