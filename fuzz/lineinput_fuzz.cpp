// Line input: any keys into the console's line input, for lines of every length limit.
// The text never outgrows its limit or its buffer, it ends in a zero at its length,
// and the cursor stays in the window.
#include <cstring>

#include "harness.h"
#include "operate/console.h"
#include "platform/conio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Console console;
  consolewindow();
  const int limit = data[0];
  console.keys.type(fuzz::bytes(data + 1, size - 1));
  constexpr char guard = '\x5A';
  try {
    for (;;) {
      char buf[2 + 256 + 16];
      std::memset(buf, guard, sizeof buf);
      buf[0] = char(limit);
      const char* text = cgets(buf);
      const int length = uint8_t(buf[1]);
      FUZZ_CHECK(text == buf + 2);
      FUZZ_CHECK(length <= limit);
      FUZZ_CHECK(std::strlen(text) == size_t(length));
      for (size_t i = 2 + size_t(limit) + 1; i < sizeof buf; ++i) FUZZ_CHECK(buf[i] == guard);
      console.checkscreen();
      char line[8];
      mygets(line);
      FUZZ_CHECK(std::strlen(line) < sizeof line);
      console.checkscreen();
    }
  } catch (const fuzz::InputEnd&) {
  }
  return 0;
}
