#pragma once
// Throttles on the network (phones). The operate loop serves them at fixed points of
// the pass, so that what they ask changes the tables only there, never under a dialog
// or service mode that is waiting.

class Remote {
 public:
  virtual ~Remote() = default;
  // Once per pass, right after the hand throttles were read: what the phones asked is
  // applied to the tables, and what changed is told to them.
  virtual void step() = 0;
  // Hand throttle i (0-7) is held by a phone.
  virtual bool holds(int i) const = 0;
  // True once a phone has asked for the track again during an emergency (as HOME).
  virtual bool trackasked() = 0;
  // At quit, before the setup file is written: the tables as they were without phones.
  virtual void quit() = 0;
};

// The phones' server, or none.
void setremote(Remote* r);
Remote* remote();
