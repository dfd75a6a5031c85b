/*
 * Lets another process steer the simulated station by writing text lines to a FIFO. The station's
 * onpoll hook drives it: poll reads what has arrived, take cuts it into lines, and handle parses
 * each line and applies it to the game port, the decoder or the station. Parsing is kept apart
 * from applying, so a line is checked in full before it changes anything. An unfinished line waits
 * in pending_ for a later poll, and a rejected one is reported as a diagnostic while reading goes
 * on.
 */
#include "driver/sim/simcontrol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/platform.h"

namespace {

using Kind = SimCommand::Kind;

// A decimal number of lo..hi, digits only.
std::optional<int> number(const std::string& word, int lo, int hi) {
  int v = 0;
  const char* end = word.data() + word.size();
  const auto [at, ec] = std::from_chars(word.data(), end, v);
  // from_chars accepts a minus sign, so without the test for it "-0" would pass as 0. Comparing at
  // with end refuses trailing characters, as in "12x"; ec catches a number too large for int.
  if (word.empty() || word[0] == '-' || ec != std::errc() || at != end || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<SimCommand> fail(std::string& why, const std::string& reason) {
  why = reason;
  return std::nullopt;
}

std::optional<SimCommand> throttle(const std::vector<std::string>& w, std::string& why) {
  if (w.size() != 3) return fail(why, "throttle takes an input and a reading");
  const auto n = number(w[1], 1, GamePort::inputs);
  if (!n) return fail(why, "throttle input must be 1-8");
  // "off" becomes the reading 256, so "throttle 3 off" and "throttle 3 256" do the same.
  const auto r = w[2] == "off" ? std::optional<int>(GamePort::unplugged) : number(w[2], 0, 65535);
  if (!r) return fail(why, "throttle reading must be 0-65535 or off");
  return SimCommand{Kind::throttle, *n, *r};
}

std::optional<SimCommand> button(const std::vector<std::string>& w, std::string& why) {
  if (w.size() != 3) return fail(why, "button takes an input and 0 or 1");
  const auto n = number(w[1], 1, GamePort::inputs);
  if (!n) return fail(why, "button input must be 1-8");
  const auto v = number(w[2], 0, 1);
  if (!v) return fail(why, "button state must be 0 or 1");
  return SimCommand{Kind::button, *n, *v};
}

std::optional<SimCommand> cv(const std::vector<std::string>& w, std::string& why) {
  if (w.size() != 3) return fail(why, "cv takes a CV number and a value");
  const auto n = number(w[1], 1, Decoder::cvs);
  if (!n) return fail(why, "CV number must be 1-1024");
  const auto v = number(w[2], 0, 255);
  if (!v) return fail(why, "CV value must be 0-255");
  return SimCommand{Kind::cv, *n, *v};
}

std::optional<SimCommand> decoder(const std::vector<std::string>& w, std::string& why) {
  if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) {
    return fail(why, "decoder takes on or off");
  }
  return SimCommand{Kind::decoder, 0, w[1] == "on" ? 1 : 0};
}

// The line as it may be shown: printable ASCII only, cut to a readable length.
std::string shown(const std::string& line) {
  std::string s = line.substr(0, 60);
  for (char& ch : s) {
    // Where char is signed, bytes from 80h up are negative and fall under the first test; where it
    // is unsigned, the second catches them.
    if (ch < 0x20 || ch > 0x7E) ch = '?';
  }
  return line.size() > s.size() ? s + "..." : s;
}

// The reason leaves the path out: the caller names it.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates the FIFO when path names nothing; a path that names something else is refused.
bool makefifo(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return true;
    why = "not a FIFO";
    return false;
  }
  // errno is still the one stat left: only a missing path is created, with access for the owner
  // alone. The message below carries mkfifo's error if that was tried, otherwise stat's.
  if (errno == ENOENT && ::mkfifo(path.c_str(), 0600) == 0) return true;
  why = failure("cannot create the FIFO");
  return false;
}

}  // namespace

std::optional<SimCommand> parsesimcontrol(const std::string& line, std::string& why) {
  const std::vector<std::string> w = words(line);
  // A blank line is a valid command of kind none, so it passes without a diagnostic.
  if (w.empty()) return SimCommand{};
  if (w[0] == "throttle") return throttle(w, why);
  if (w[0] == "button") return button(w, why);
  if (w[0] == "cv") return cv(w, why);
  if (w[0] == "decoder") return decoder(w, why);
  if (w[0] == "emergency") {
    if (w.size() != 1) return fail(why, "emergency takes nothing");
    return SimCommand{Kind::emergency};
  }
  return fail(why, "unknown command");
}

void applysimcommand(const SimCommand& command, SimStation& sim, GamePort& ports) {
  switch (command.kind) {
    case Kind::none:
      break;
    case Kind::throttle:
      // Commands count inputs from 1, the port from 0: "throttle 1 200" sets input 0. The parser
      // has already checked the range, so the cast loses nothing.
      ports.setreading(command.n - 1, static_cast<uint16_t>(command.value));
      break;
    case Kind::button:
      ports.setbutton(command.n - 1, command.value != 0);
      break;
    case Kind::emergency:
      sim.emergency();
      break;
    case Kind::cv:
      sim.decoder().setcv(command.n, static_cast<uint8_t>(command.value));
      break;
    case Kind::decoder:
      sim.setdecoder(command.value != 0);
      break;
  }
}

SimControl::SimControl(SimStation& sim, GamePort& ports) : sim_(sim), ports_(ports) {
  // The hook holds a bare pointer to this object, so the object must not move while it is set.
  sim_.onpoll = [this] { poll(); };
}

SimControl::~SimControl() {
  // Cleared first, so that the station cannot call into a destroyed object. The station must
  // therefore outlive this one.
  sim_.onpoll = nullptr;
  close();
}

bool SimControl::open(const std::string& path, std::string& why) {
  // Opening again starts afresh: the old descriptors and any half-read line are dropped, even if
  // the new path is then refused.
  close();
  if (!makefifo(path, why)) return false;
  // Without O_NONBLOCK this would wait until some process opened the FIFO for writing.
  reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ < 0) return refuse(why, failure("cannot open"));
  // Checked on the open descriptor, so that what is read is the FIFO that was checked.
  struct stat st {};
  if (::fstat(reader_, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return refuse(why, "not a FIFO");
  }
  // Nothing is written through this end. Holding it keeps the FIFO from reporting end of file
  // whenever the last outside writer closes. It has to be opened after the reader, since a
  // non-blocking open for writing fails while nobody reads.
  writer_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // failure() takes errno before refuse() closes the reader, which could overwrite it.
  if (writer_ < 0) return refuse(why, failure("cannot open"));
  return true;
}

bool SimControl::refuse(std::string& why, const std::string& reason) {
  why = reason;
  close();
  return false;
}

void SimControl::close() {
  if (reader_ >= 0) ::close(reader_);
  if (writer_ >= 0) ::close(writer_);
  reader_ = writer_ = -1;
  pending_.clear();
  overlong_ = false;
}

// At most 64 KiB a poll, so that a busy writer cannot hold the station up.
void SimControl::poll() {
  if (reader_ < 0) return;
  char buf[4096];
  for (size_t total = 0; total < 65536;) {
    const ssize_t n = ::read(reader_, buf, sizeof buf);
    // An empty FIFO gives -1 here because reads do not block; that is the usual way out of the
    // loop.
    if (n <= 0) break;
    take(buf, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
}

void SimControl::take(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char ch = bytes[i];
    if (ch == '\n') {
      // The end of an overlong line only ends the skipping; its tail must not run as a command of
      // its own.
      if (!overlong_) handle(pending_);
      pending_.clear();
      overlong_ = false;
    } else if (overlong_) {
      continue;
    } else if (pending_.size() >= maxline) {
      // A line of exactly maxline characters is still accepted; the next character makes it too
      // long. It is reported once here, and the rest is skipped up to the newline, so pending_
      // stays bounded.
      platform::diagnostic("sim control: line too long: " + shown(pending_));
      pending_.clear();
      overlong_ = true;
    } else {
      pending_ += ch;
    }
  }
}

void SimControl::handle(const std::string& line) {
  std::string why;
  const auto command = parsesimcontrol(line, why);
  if (command) {
    applysimcommand(*command, sim_, ports_);
  } else {
    platform::diagnostic("sim control: " + why + ": " + shown(line));
  }
}
