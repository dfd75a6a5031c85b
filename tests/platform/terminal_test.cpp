// The terminal renderer on a pseudo-terminal: what it tells the terminal at start and
// at exit, and the colours it draws with.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace platform {
namespace {

// A pseudo-terminal of 80x25 as stdin and stdout while it lives; a thread keeps what
// the program writes, as a terminal would take it. output() ends it and gives it all.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    std::fflush(stdout);
    savedin_ = dup(STDIN_FILENO);
    savedout_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(mutex_);
        bytes_.append(buffer, size_t(n));
      }
    });
  }
  ~PseudoTerminal() { output(); }
  // Bytes typed at the terminal.
  void type(const std::string& bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  std::string output() {
    if (reader_.joinable()) {
      std::fflush(stdout);
      dup2(savedin_, STDIN_FILENO);
      dup2(savedout_, STDOUT_FILENO);
      close(savedin_);
      close(savedout_);
      close(slave_);  // the reader sees the end
      reader_.join();
      close(master_);
    }
    return bytes_;
  }

 private:
  int master_ = -1, slave_ = -1, savedin_ = -1, savedout_ = -1;
  std::mutex mutex_;
  std::string bytes_;
  std::thread reader_;
};

// The colours that the SGR sequences in bytes set explicitly (30-37, 38, 40-47, 48,
// 90-97, 100-107), as "fg 31" and "bg 44"; the terminal's own (39, 49) are left out.
std::string explicitcolours(const std::string& bytes) {
  std::string found;
  for (size_t at = bytes.find("\x1B["); at != std::string::npos; at = bytes.find("\x1B[", at + 1)) {
    const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || bytes[end] != 'm') continue;
    std::istringstream params(bytes.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(params, p, ';');) {
      const int n = p.empty() ? 0 : std::stoi(p);
      if ((n >= 30 && n <= 38) || (n >= 90 && n <= 97)) found += "fg " + p + " ";
      if ((n >= 40 && n <= 48) || (n >= 100 && n <= 107)) found += "bg " + p + " ";
    }
  }
  return found;
}

class TerminalOnPty : public testing::Test {
 protected:
  void SetUp() override { setenv("TERM", "xterm-256color", 1); }
  // Starts the terminal, draws a line in normal and reverse video in the text mode,
  // and stops it; the terminal's whole output.
  std::string drawn(int mode) {
    PseudoTerminal pty;
    Terminal terminal;
    std::string why;
    EXPECT_TRUE(terminal.start(why)) << why;
    Screen screen;
    screen.textmode(mode);
    screen.textattr(0x07);
    screen.puts("normal ");
    screen.textattr(0x70);
    screen.puts("reverse");
    terminal.flush(screen);
    terminal.stop();
    return pty.output();
  }
};

// Terminals that turn the mouse wheel into arrow keys on the alternate screen would
// drive the keyboard throttle: told not to at start, their setting given back at exit.
TEST_F(TerminalOnPty, TheWheelSendsNoArrowKeysWhileItRuns) {
  const std::string out = drawn(3);
  const size_t save = out.find("\x1B[?1007s"), off = out.find("\x1B[?1007l"),
               restore = out.rfind("\x1B[?1007r");
  ASSERT_NE(save, std::string::npos);
  ASSERT_NE(off, std::string::npos);
  ASSERT_NE(restore, std::string::npos);
  EXPECT_LT(save, off);
  EXPECT_LT(off, restore);
  EXPECT_EQ(out.find("\x1B[?1007l", off + 1), std::string::npos);
}

// Monochrome (NO_COLOR, modes 2 and 7) draws in the terminal's own colours, so that a
// light theme stays light; colour mode sets the DOS colours.
TEST_F(TerminalOnPty, MonochromeKeepsTheTerminalsOwnColours) {
  EXPECT_EQ(explicitcolours(drawn(7)), "");
  EXPECT_NE(explicitcolours(drawn(3)), "");
}

// A dialog that waits for a key sleeps until the turn of the second, and serves the
// waiters then though none of their descriptors is ready: a phone's heartbeat that
// runs out meanwhile stops its trains on time. Here the deadline's waiter types the
// key; only if it is never served does a key typed after two seconds end the wait.
TEST_F(TerminalOnPty, AWaitForAKeyServesTheWaitersAtTheTurnOfTheSecond) {
  PseudoTerminal pty;
  Terminal terminal;
  std::string why;
  ASSERT_TRUE(terminal.start(why)) << why;
  Screen screen;
  TestClock clock;
  clock.advance(999);
  TerminalKeyboard keyboard(terminal, screen, clock);
  struct Deadline : Waiter {
    explicit Deadline(PseudoTerminal& pty) : pty(pty) { addwaiter(this); }
    ~Deadline() override { removewaiter(this); }
    void fds(std::vector<pollfd>&) override {}
    void serve() override {
      if (served++ == 0) pty.type("k");
    }
    PseudoTerminal& pty;
    int served = 0;
  } deadline(pty);
  std::promise<void> got;
  std::thread late([&pty, answered = got.get_future()] {
    if (answered.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) pty.type("x");
  });
  EXPECT_EQ(keyboard.getch(), 'k');
  got.set_value();
  late.join();
  terminal.stop();
}

}  // namespace
}  // namespace platform
