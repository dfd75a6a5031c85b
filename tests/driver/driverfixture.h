#pragma once
// Shared by the driver tests: a backend that records every call, a test clock, and
// small helpers for registers and temporary files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/int70.h"
#include "driver/trace.h"
#include "platform/platform.h"

inline Regs regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.si = si;
  return r;
}

inline bool operator==(const Regs& a, const Regs& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si &&
         a.di == b.di;
}

inline void PrintTo(const Regs& r, std::ostream* os) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "{AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X}", r.ax, r.bx,
                r.cx, r.dx, r.si, r.di);
  *os << buf;
}

// Keeps the registers of every call as they arrived; answer, when set, fills the result.
class Recorder : public Int70 {
 public:
  void call(Regs& r) override {
    calls.push_back(r);
    if (answer) answer(r);
  }
  std::vector<Regs> calls;
  std::function<void(Regs&)> answer;
};

// A fresh directory under the test temp dir, removed with all it holds when the test's
// process ends (each test runs in a process of its own).
inline std::string tempdir() {
  static std::vector<std::string> made;
  [[maybe_unused]] static const bool removedatexit = [] {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& dir : made) std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  std::string pattern = ::testing::TempDir() + "vurida-driver-XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  made.push_back(pattern);
  return pattern;
}

inline std::vector<std::string> readlines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trace in front of the backend that is set, as --trace puts it, for the scope.
class Tracing {
 public:
  Tracing() : traced_(*driver()) { setdriver(&traced_); }
  ~Tracing() {
    if (driver() == &traced_) setdriver(&traced_.inner());
  }
  Tracing(const Tracing&) = delete;
  Tracing& operator=(const Tracing&) = delete;

 private:
  Traced traced_;
};

// The test clock installed, the recorder as the backend, no trace.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Platform p;
    p.clock = &clock;
    platform::install(p);
    setdriver(&recorder);
  }
  void TearDown() override {
    setdriver(nullptr);
    trace().close();
  }

  platform::TestClock clock;
  Recorder recorder;
};
