#pragma once
// Route scripts: a text file of waits, switch and accessory commands and messages,
// started by "r" and run one line a pass by the route step.
//
//   w<ms>             wait, holding the loop (a 16-bit count; a negative one is refused);
//                     an emergency in the wait ends it and the script
//   s<n><+|->         switch n closed (+) or thrown (-)
//   a<adr> <id><+|->  accessory output activated (+) or deactivated (-)
//   *<text>           the text on the console
// Any other line is passed over, silently, as is a line that does not parse.
#include <string>

// Asks for a name and opens it with ".rot" appended, in place of a running script; a
// name that is missing or no ordinary file starts nothing, silently.
void routestart();
// Opens name + ".rot" in place of a running script; none runs when it cannot be opened.
void openroute(const std::string& name);
// The name the running script was opened by, empty when none runs.
std::string routename();
// One line of the running script (route must be open); at its end, closes it.
void routestep();
