// The key decoder: any bytes from the terminal. Every decoding takes at least one byte,
// so the bytes always run out, and what comes out is always DOS keys: a character
// code, or 0 followed by the scan code of an extended key.
#include <deque>

#include "harness.h"
#include "platform/keyboard.h"

namespace {

class Bytes : public platform::ByteSource {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  int get() override {
    if (bytes_.empty()) return -1;
    const int b = uint8_t(bytes_.front());
    bytes_.pop_front();
    return b;
  }
  void unget(int byte) override { bytes_.push_front(char(byte)); }
  size_t left() const { return bytes_.size(); }

 private:
  std::deque<char> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool taught = [] {
    // Sequences of the kind terminfo entries name, some of them unlike the common ones.
    platform::addkeysequence("\x1B[H", platform::HOME);
    platform::addkeysequence("\x1BOw", platform::END);
    platform::addkeysequence("\x1B[[A", platform::F1);
    return true;
  }();
  (void)taught;
  Bytes in(fuzz::bytes(data, size));
  std::deque<int> keys;
  while (in.left() > 0) {
    const size_t before = in.left();
    platform::decodekey(in, keys);
    FUZZ_CHECK(in.left() < before);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(keys[i] >= 0 && keys[i] <= 255);
    if (keys[i] != 0) continue;
    FUZZ_CHECK(i + 1 < keys.size() && fuzz::isscan(keys[i + 1]));
    ++i;
  }
  return 0;
}
