#pragma once
// The remote controllers (phones, browsers) as the operate loop sees them. Their
// commands take effect in every wait of the console (the remote sessions apply them
// there); the loop's pass adds what changes the console's own screen and state:
// acquires, turnouts, routes, the emergency.

class Remote {
 public:
  virtual ~Remote() = default;
  // Once per pass, right after the hand throttles were read: what waits for the pass
  // is applied to the tables, and what changed is told to the controllers.
  virtual void step() = 0;
  // Hand throttle i (0-7) is held by a remote controller: its own input does not drive it.
  virtual bool holds(int i) const = 0;
  // True once a controller has asked for the track again during an emergency (as HOME).
  virtual bool trackasked() = 0;
  // At quit, before the setup file is written: the tables as they were without them.
  virtual void quit() = 0;
};

// The remote sessions, or none.
void setremotes(Remote* r);
Remote* remotes();
