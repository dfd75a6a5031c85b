/*
 * Chains itself in front of the current driver and reports calls after forwarding them.
 */
#include "remote/trackwatch.h"

namespace remote {

void TrackWatch::install() {
  inner_ = driver();
  setdriver(this);
  installed_ = true;
}

TrackWatch::~TrackWatch() {
  // A driver set after this one stays in place.
  if (installed_ && driver() == this) setdriver(inner_);
}

void TrackWatch::call(Regs& r) {
  // Copied first, since the inner call can change r.
  const Regs in = r;
  if (inner_) inner_->call(r);
  if (in.ah() == 0x00) {
    mode_ = in.al();
    if (onmode) onmode();
  } else if (in.ah() == 0x21 && in.al() == 1 && in.bx >= 1 && in.cl() <= 7) {
    if (onswitch) onswitch(accessoryswitch(in.bx, in.cl()));
  }
}

}  // namespace remote
