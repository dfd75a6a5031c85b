# The operator's JMRI roster on a phone of the real console: the roster list by name,
# acquiring by name, the labels of its entry, a momentary function; a rewritten
# roster.xml is listed again; what the console cannot drive is said on its screen.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

cp -r "$(dirname "$0")/../data/roster" "$WORK/jmri"
# What JMRI keeps there, but for the index that the test rewrites as JMRI would.
kept() {
  (cd "$WORK/jmri" && find . | sort && find . -type f ! -name roster.xml -exec ls -l --time-style=+%s.%N {} + | sort)
}
before=$(kept)
start --withrottle "127.0.0.1:$PORT" --roster jmri/roster.xml
waitfor 'roster: "Kof II" labels functions above F4'
newphone Pixel-7
heard Pixel-7 'RL5]\[Köf II}|{6}|{S]\[SP 1487}|{12}|{S]\[Switcher 7}|{7}|{S]\[V 100 2335}|{35}|{S]\[Old 5}|{5}|{S'

say Pixel-7 'MT+S35<;>EV 100 2335'
heard Pixel-7 'MTLS35<;>]\[Licht]\[Fernlicht]\[Pfeife]\[Rangiergang]\[Kupplung]\['
waittrace 'AH=0A AL=.. BL=23'
say Pixel-7 'MTAS35<;>F12'  # Pfeife: on while held
waittrace 'AH=1F AL=01 BL=23 CL=01'
say Pixel-7 'MTAS35<;>F02'
waittrace 'AH=1F AL=00 BL=23 CL=01'

sed -i 's/Switcher 7/Rangierer 7/' "$WORK/jmri/roster.xml"
heard Pixel-7 'RL5]\[Köf II}|{6}|{S]\[SP 1487}|{12}|{S]\[Rangierer 7}|{7}|{S]\[V 100 2335}|{35}|{S]\[Old 5}|{5}|{S'
quit
grep -q 'jmri' "$WORK/trace.txt" && fail "the roster reached the trace"
[ "$(kept)" = "$before" ] || fail "written into the roster's folder"
echo PASS
