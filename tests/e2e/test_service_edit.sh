# The CV table editor on the sim station: a value edited in the table, saved to the
# decoder, and read back; then the table saved to a file and compared.
source "$(dirname "$0")/lib.sh" "$1"
cp "$(dirname "$0")"/../../examples/BASIC.DEC "$WORK/"

start
waitfor "->"
keys s
waitfor "Service Mode"
keys 0
waitfor "  29   6 Configuration"

# Down twice to CV 3, type 42, leave and save to the decoder.
keys e Down Down 4 2 Escape
waitfor "Do you want to save your changes? (y/n)"
keys y
waitfor "Save changes to disk, loco or cancel?"
keys l
waitfor "The changes are now saved to the loco."
waittrace 'AH=39 AL=2A BX=0002 -> AX=0000'

keys r
waitfor "Enter CV number:"
keys -l "3"
keys Enter
waitfor "=42"

keys s
waitfor "Save changes to disk, loco or cancel?"
keys d
waitfor "Enter a filename:"
keys -l "loco.cv"
keys Enter
waitfor "The file is now saved to your disk."
grep -q $'^3 42 Acceleration rate\r$' "$WORK/loco.cv" || fail "saved file"

keys c
waitfor "Enter a filename:"
keys -l "loco.cv"
keys Enter
waitfor "File and locomotive are equal"

keys x
waitfor "Operate Mode"
quit
echo PASS
