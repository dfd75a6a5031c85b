#pragma once
// The wiring of the platform services that the conio calls reach.
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/screen.h"

namespace platform {

// Shows the screen model somewhere (the terminal); absent in tests.
class Display {
 public:
  virtual ~Display() = default;
  virtual void flush(const Screen& screen) = 0;
};

struct Platform {
  Screen* screen = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  Ports* ports = nullptr;
  Display* display = nullptr;
};

void install(const Platform& p);
Platform& current();

// A stop asked for from outside (SIGTERM, SIGHUP, SIGINT). Once set, the next
// kbhit, getch or delay throws StopRequest, which main catches to quit as after a
// confirmed quit, wherever the system was waiting.
struct StopRequest {};
void requeststop();
bool stoprequested();
void checkstop();

// Messages that the screen has no place for, printed on stderr at exit. The first
// hundred are kept; the rest are counted, and the copy ends in "... and N more".
void diagnostic(const std::string& text);
// A copy: a reader thread of the platform may add one meanwhile.
std::vector<std::string> diagnostics();

// The program's own full path (/proc/self/exe).
std::string programpath();

// Regular, non-hidden files of the current directory whose names end in suffix in
// any letter case, in name order.
std::vector<std::string> findfiles(const std::string& suffix);

}  // namespace platform
