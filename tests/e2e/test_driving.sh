# Driving on the sim station: a locomotive on the keyboard throttle, a switch, and a
# hand throttle through the control channel, before and after its calibration.
source "$(dirname "$0")/lib.sh" "$1"

# The live reading of the calibration stands alone at the end of its line.
reading() { screen | grep -qE -- " $1\$"; }

start
waitfor "->"

# Locomotive 3 on the keyboard throttle, one step faster.
assign 3 9
waittrace 'AH=0A AL=02 BL=03 -> AX='
waitfor " 9 K   0 REVERSE OFF OFF OFF OFF OFF  3"
keys Up
waittrace 'AH=0C AL=04 BL=03 -> AX='
waitfor " 9 K   1 REVERSE"

# Switch 7 closed: decoder 2, output 5, activated.
keys w
waitfor "<address><+|-> :"
keys -l "7+"
keys Enter
waittrace 'AH=21 AL=01 BX=0002 CL=05 -> AX='

# Hand throttle 2 plugged in: uncalibrated, any reading above 0 is full speed.
control "throttle 2 150"
waitfor " 2 A  28 REVERSE OFF OFF OFF OFF OFF"

# Calibrated to 100..1000, the middle is step 14; the button sets the direction.
keys t
waitfor "4: Change throttle type"
keys 3
waitfor "Calibrate which throttle?"
keys 2
waitfor "Put throttle in max position and press any key"
control "throttle 2 1000"
until_true "live reading 1000" reading 1000
keys Space
waitfor "Put throttle in min position and press any key"
control "throttle 2 100"
until_true "live reading 100" reading 100
keys Space
waitfor " 2 A   0 REVERSE OFF OFF OFF OFF OFF"
control "throttle 2 550"
waitfor " 2 A  14 REVERSE OFF OFF OFF OFF OFF"
control "button 2 1"
waitfor " 2 A  14 FORWARD OFF OFF OFF OFF OFF"
control "throttle 2 off"
waitfor " 2 A  14 FORWARD Unplugged   -  -  -"

quit
echo PASS
