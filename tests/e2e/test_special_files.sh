# Names that are FIFOs, with nobody writing to them: the setup and context files, a
# decoder type file, a route and a CV value file. None of them may stall the console;
# each is passed over or refused as a file that cannot be opened, and the setup file
# is not saved over its FIFO.
source "$(dirname "$0")/lib.sh" "$1"
cp "$(dirname "$0")"/../../examples/BASIC.DEC "$WORK/"
for name in vurida.CFG vurida.CTX FIFO.DEC yard.rot values.cv; do mkfifo "$WORK/$name"; done

start
waitfor "->"

keys r
waitfor "Enter name of route:"
keys -l "yard"
keys Enter
keys w  # the console still answers
waitfor "<address><+|-> :"
keys 7- Enter
waittrace '^[0-9]+ AH=21 AL=01 BX=0002 CL=04 -> AX='
onscreen "End of route" && fail "a FIFO ran as a route"

keys s
waitfor "Service Mode"
waitfor " 0 Basic"
[ -z "$(screen | sed -n 7p | cut -c1-28 | tr -d ' ')" ] || fail "the FIFO was listed as a decoder type"
keys o
waitfor "Enter a filename:"
keys -l "values.cv"
keys Enter
waitfor "Error - can't open file"

keys x
waitfor "Operate Mode"
quit
# The quit's save leaves the FIFO in place of the setup file alone, and says so.
waitfor "vurida.CFG not saved: not an ordinary"
[ -p "$WORK/vurida.CFG" ] || fail "the FIFO was replaced by the setup file"
echo PASS
