# Phones on loopback drive the console: acquire, speed, direction and functions, a
# consist, a release, a console key on a phone's throttle, the emergency against the
# track power, a turnout, a route, heartbeat expiry and a dropped connection.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/phones.sh"

printf 's5+\n' >"$WORK/yard.rot"
start --withrottle "127.0.0.1:$PORT"
newphone Pixel-7
inlog Pixel-7 'PRL]\[yard}|{yard}|{4' || fail "the route list"

say Pixel-7 'MT+S3<;>S3'
heard Pixel-7 'MT+S3<;>'
heard Pixel-7 'MTAS3<;>V0'
waitfor "Phone Pixel-7 on throttle 1"
waittrace 'AH=0A AL=02 BL=03'
until_true "the panel row of the phone" bash -c "tmux -L '$SOCK' capture-pane -p -t t | grep -qE '^ 1 W .* 3 *$'"

say Pixel-7 'MTAS3<;>V126'
waittrace 'AH=0C AL=1F BL=03'
say Pixel-7 'MTAS3<;>R1'
waittrace 'AH=0D AL=FF BL=03'
say Pixel-7 'MTAS3<;>F10'
say Pixel-7 'MTAS3<;>F00'
waittrace 'AH=1F AL=01 BL=03 CL=04'
heard Pixel-7 'MTAS3<;>F10'

say Pixel-7 'MT+S5<;>S5'
heard Pixel-7 'MT+S5<;>'
waittrace 'AH=0C AL=1F BL=05'

keys 1  # the console toggles F1 of the phone's throttle
keys Enter
heard Pixel-7 'MTAS3<;>F11'
waittrace 'AH=1F AL=01 BL=05 CL=00'

say Pixel-7 'MT-S5<;>r'
heard Pixel-7 'MT-S5<;>'
waittrace 'AH=0C AL=00 BL=05'
waittrace 'AH=0B BL=05'

keys Space
heard Pixel-7 'MTAS3<;>V-1'
heard Pixel-7 'PPA0'
waitfor "Reset the EMERGENCY status by pressing the HOME key"
say Pixel-7 'PPA1'
heard Pixel-7 'PPA1'
heard Pixel-7 'MTAS3<;>V0'  # the train stands after the emergency, and the phone knows
waittrace 'AH=0C AL=00 BL=03'
say Pixel-7 'PPA0'
until_true "the second emergency" bash -c "[ \$(grep -c 'AH=00 AL=00' '$WORK/trace.txt') -ge 2 ]"
keys Home
until_true "the track on again" bash -c "[ \$(grep -c 'AH=00 AL=01' '$WORK/trace.txt') -ge 3 ]"

say Pixel-7 'PTAT7'
waittrace 'AH=21 AL=01 BX=0002 CL=04'
heard Pixel-7 'PTA4VT7'  # a new switch is one line, as every other
waitfor "Switch 7-"
say Pixel-7 'PTA2VT7'
heard Pixel-7 'PTA2VT7'
say Pixel-7 'PRA2yard'
heard Pixel-7 'PRA2yard'
waittrace 'AH=21 AL=01 BX=0002 CL=01'
heard Pixel-7 'PRA4yard'

newphone Moto --silent
say Moto 'M0+S9<;>S9'
waitfor "Phone Moto on throttle 2"
say Moto 'M0AS9<;>V60'
waittrace 'AH=0C AL=11 BL=09'
heardlate Moto 'HMHeartbeat lost: your locomotives were stopped'
waittrace 'AH=0C AL=02 BL=09'  # an emergency stop of its train
heardlate Moto 'CLOSED'  # three periods without a word
waittrace 'AH=0B BL=09'
waitfor "Phone Moto off throttle 2"

say Pixel-7 close
waittrace 'AH=0C AL=00 BL=03'
waittrace 'AH=0B BL=03'
waitfor "Phone Pixel-7 off throttle 1"

quit
# A listener on loopback is advertised nowhere, so there is no word of a responder.
! onscreen "no mDNS responder" || fail "a loopback listener was offered to mDNS"
echo PASS
