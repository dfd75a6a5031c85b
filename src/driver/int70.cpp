#include "driver/int70.h"

namespace {
Int70* backend = nullptr;
}

void setdriver(Int70* driver) { backend = driver; }

Int70* driver() { return backend; }

// Without a backend nothing answers: the registers come back as they went.
void int70(Regs& r) {
  if (backend) backend->call(r);
}
