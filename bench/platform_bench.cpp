// What the platform costs the console: the terminal renderer flushing the screen into
// a pseudo-terminal, the key decoder on a burst of escape sequences, the clock's tick
// read, and the bus link taking switch packets from the UART at the line's 960 bytes/s.
// All of it in the process, without the system calls, wake-ups and terminal output that
// the whole process pays too (bench/process.py measures that).
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "LBUS/buslink.h"
#include "headless.h"
#include "operate/loop.h"
#include "platform/interrupts.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/uart.h"
#include "state/tables.h"

namespace {

// A pseudo-terminal as the program's stdin and stdout while it lives, its output read
// and dropped by a thread as a terminal would take it. The real stdout comes back at
// the end, for the benchmark's own report.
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
      while (read(master_, buffer, sizeof buffer) > 0) bytes_ += sizeof buffer;
    });
  }
  ~PseudoTerminal() {
    std::fflush(stdout);
    dup2(savedin_, STDIN_FILENO);
    dup2(savedout_, STDOUT_FILENO);
    close(savedin_);
    close(savedout_);
    close(slave_);  // the reader sees the end
    reader_.join();
    close(master_);
  }

 private:
  int master_ = -1, slave_ = -1, savedin_ = -1, savedout_ = -1;
  std::atomic<long> bytes_{0};
  std::thread reader_;
};

// The terminal renderer's flush after one changed cell, or after every cell changed.
void TerminalFlush(benchmark::State& state) {
  const bool all = state.range(0) != 0;
  setenv("TERM", "xterm-256color", 0);
  PseudoTerminal pty;
  platform::Screen screen;
  platform::Terminal terminal;
  if (std::string why; !terminal.start(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  terminal.flush(screen);
  uint8_t ch = 'a';
  for (auto _ : state) {
    ch = ch == 'z' ? 'a' : uint8_t(ch + 1);
    if (all) {
      screen.window(1, 1, 80, 25);
      screen.textattr(ch & 0x7F);
      screen.clrscr();
      for (int i = 0; i < 80 * 25 - 1; ++i) screen.putch(ch);
    } else {
      screen.gotoxy(40, 12);
      screen.putch(ch);
    }
    terminal.flush(screen);
  }
  terminal.stop();
  state.SetLabel(all ? "all cells changed" : "one cell changed");
}
BENCHMARK(TerminalFlush)->Arg(0)->Arg(1);

class Burst : public platform::ByteSource {
 public:
  explicit Burst(const std::string& bytes) : bytes_(bytes) {}
  int get() override { return at_ < bytes_.size() ? uint8_t(bytes_[at_++]) : -1; }
  void unget(int) override { --at_; }
  bool done() const { return at_ >= bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// A burst of 1000 keys as a terminal sends them: arrows, function keys, Home and End
// in their common forms, and plain characters between them.
void KeyDecoderBurst(benchmark::State& state) {
  const char* sequences[] = {"\x1B[A", "\x1B[B", "\x1BOP",    "\x1B[15~", "\x1B[1~",
                             "\x1B[H", "\x1BOF", "\x1B[1;5C", "x",        "\x1B[[A"};
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += sequences[i % 10];
  std::deque<int> keys;
  for (auto _ : state) {
    Burst in(burst);
    keys.clear();
    while (!in.done()) platform::decodekey(in, keys);
    benchmark::DoNotOptimize(keys.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  state.SetLabel("per burst of 1000 keys");
}
BENCHMARK(KeyDecoderBurst);

// One read of the BIOS tick count from the wall clock, as biostime() does.
void ClockTickRead(benchmark::State& state) {
  platform::WallClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(clock.ticks());
}
BENCHMARK(ClockTickRead);

// The bus link at 9600 baud: 960 bytes a second reach the UART, about one a pass. Each
// iteration is one byte through the UART's receive interrupt into the link's buffer and
// one operate pass, which carries out a switch packet when one is complete (every fourth
// byte: switch 7 closed and thrown in turn, with its console message).
void BusLinkInProcessAt960BytesPerSecond(benchmark::State& state) {
  Headless h;
  platform::Pic8259 pic;
  platform::Uart8250 uart(pic);
  h.ports.attach(&pic);
  h.ports.attach(&uart);
  startup(h.program());
  pass();
  const uint8_t packets[2][4] = {{0x52, 0x00, 0x0F, 0x00}, {0x52, 0x00, 0x07, 0x00}};
  size_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uart.receive(packets[(n / 4) % 2][n % 4]);
    ++n;
    h.clock.advance(1);
    pass();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  cleanup_le();
  state.SetBytesProcessed(int64_t(state.iterations()));
  // The share of a core that 960 bytes a second take this way.
  if (state.iterations() > 0)
    state.counters["inprocess_core%@960B/s"] = took.count() / double(state.iterations()) * 960 * 100;
}
BENCHMARK(BusLinkInProcessAt960BytesPerSecond);

}  // namespace
