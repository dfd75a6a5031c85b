#pragma once
// The scenario harness: the real operate loop on a headless console, with scripted
// keys, a test clock and a driver that records every call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/int70.h"
#include "platform/platform.h"

// Records every driver call with the registers it carried and the answer it got.
// Answers like an idle station unless told otherwise: no emergency, no throttle
// plugged in, AX = 0 for everything else.
class RecordingDriver : public Int70 {
 public:
  struct Call {
    Regs in, out;
    int64_t at;  // milliseconds since start, by the platform clock
  };
  std::vector<Call> calls;
  bool emergency = false;
  int16_t readings[8] = {256, 256, 256, 256, 256, 256, 256, 256};
  uint8_t buttons = 0;
  // Answers a call before the defaults; returns true when it did.
  std::function<bool(Regs&)> answer;

  void call(Regs& r) override;
  // The calls as trace lines without the time, the polls (C9h, CAh, CBh) left out.
  std::vector<std::string> lines() const;
  void clear() { calls.clear(); }

 private:
  uint16_t joyaddr_ = 0x201;
};

class Scenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Start-up of the operate loop with a program path in a private directory.
  void start();
  // Start-up and the first pass (the prompt), with the calls so far forgotten.
  void running();
  // Runs n passes; false when the loop ended.
  bool passes(int n = 1);
  void type(const std::string& keys) { keys_.type(keys); }
  void ext(int scan) { keys_.ext(scan); }
  void advance(int64_t ms) { clock_.advance(ms); }

  // Screen text of a row (1-based), trailing blanks removed; the attribute at a cell.
  std::string row(int y) const;
  int attr(int x, int y) const { return screen_.at(x, y).attr; }
  // The console window's text, its rows joined by newlines, trailing blanks removed.
  std::string console() const;
  // Driver calls since the last clear, as trace lines without the time.
  std::vector<std::string> calls() const { return driver_.lines(); }
  bool called(const std::string& line) const;
  // Whether the console window shows the text.
  bool shows(const std::string& text) const { return console().find(text) != std::string::npos; }

  std::string dir_;      // the private directory
  std::string program_;  // the program path inside it
  platform::Screen screen_;
  platform::ScriptKeyboard keys_;
  platform::TestClock clock_;
  platform::Ports ports_;
  platform::ParallelPort lpt_;
  RecordingDriver driver_;
};
