/*
 * Sets up a headless console for a test, runs the operate loop on it pass by pass, and turns what
 * reached the driver and the screen into text. SetUp installs the platform parts and the driver
 * before start() runs the loop's start-up. A driver call goes first to the test's own answer
 * function, then to the defaults, and is recorded either way.
 */
#include "support/scenario.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "driver/trace.h"
#include "operate/loop.h"
#include "platform/conio.h"

void RecordingDriver::call(Regs& r) {
  // Copied first because the answer overwrites r, and the record keeps both sides.
  Regs in = r;
  if (!(answer && answer(r))) {
    switch (r.ah()) {
      case 0xC9:
        r.ax = emergency ? 0 : 1;
        break;
      case 0xCB:
        joyaddr_ = r.dx;
        r.ax = 0;
        break;
      case 0xCA: {
        // The address last set by CBh picks the half: 0x208 reads readings[4] to [7] and the high
        // four buttons, so buttons 0x50 gives SI = 5.
        int base = joyaddr_ == 0x208 ? 4 : 0;
        r.ax = readings[base];
        r.bx = readings[base + 1];
        r.cx = readings[base + 2];
        r.dx = readings[base + 3];
        r.si = (buttons >> base) & 0x0F;
        break;
      }
      default:
        r.ax = 0;
        break;
    }
  }
  calls.push_back({in, r, msecs()});
}

std::vector<std::string> RecordingDriver::lines() const {
  std::vector<std::string> out;
  for (const Call& c : calls) {
    uint8_t ah = c.in.ah();
    if (ah == 0xC9 || ah == 0xCA || ah == 0xCB) continue;
    out.push_back(traceformat(c.in, c.out, true));
  }
  return out;
}

void Scenario::SetUp() {
  char templ[] = "/tmp/vurida-scenario-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  dir_ = templ;
  program_ = dir_ + "/vurida";
  ports_.attach(&lpt_);
  platform::install({&screen_, &keys_, &clock_, &ports_, nullptr});
  setdriver(&driver_);
}

void Scenario::TearDown() {
  setdriver(nullptr);
  // With an error code a failed removal does not throw out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scenario::start() { startup(program_); }

void Scenario::running() {
  start();
  passes(1);
  driver_.clear();
}

bool Scenario::passes(int n) {
  for (int i = 0; i < n; ++i)
    if (!pass()) return false;
  return true;
}

std::string Scenario::row(int y) const {
  std::string r = screen_.row(y);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

std::string Scenario::console() const {
  std::string out;
  // Blank rows still add a newline, so the result has 14 lines, and a text wrapped over two rows
  // is not found as one piece.
  for (int y = 2; y <= 15; ++y) {
    std::string r;
    for (int x = 30; x <= 80; ++x) r += static_cast<char>(screen_.at(x, y).ch);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    out += r + "\n";
  }
  return out;
}

bool Scenario::called(const std::string& line) const {
  auto all = calls();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& l) { return l.find(line) != std::string::npos; });
}
