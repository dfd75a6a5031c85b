#include "operate/remote.h"

namespace {
Remote* current = nullptr;
}

void setremote(Remote* r) { current = r; }

Remote* remote() { return current; }
