/*
 * Shares one Remote pointer with the loop, null while none is set.
 */
#include "operate/remote.h"

namespace {
Remote* current = nullptr;
}

// The replaced object is not deleted here.
void setremotes(Remote* r) { current = r; }

Remote* remotes() { return current; }
