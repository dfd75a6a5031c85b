/*
 * Activates a switch's decoder output: switch 6 closed is address 2, output 3.
 */
#include "operate/switches.h"

#include "driver/dcc.h"

void setswitch(int n, int d) {
  const accessory a = switchaccessory(n, d);
  dccsetacc(a.adr, static_cast<char>(a.id), 1);
}
