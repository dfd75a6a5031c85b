#pragma once
// The driver trace: one line per call, "T AH=hh [AL=hh] [BL=hh|BX=hhhh] [CL=hh]
// [DX=hhhh] [SI=hhhh] -> AX=hhhh", T in milliseconds since start, flushed at once.
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/int70.h"

class Trace {
 public:
  // all: also the polling calls C9h, CAh and CBh (CAh then shows BX CX DX SI too).
  bool open(const std::string& path, bool all);
  void close();
  bool active() const { return file_ != nullptr; }
  void call(const Regs& in, const Regs& out);
  void out(uint16_t port, uint8_t value);          // "T OUT 378=00"
  void line(const std::string& text);              // "T text", for backends' own lines
  void line(const std::string& text, int64_t at);  // the same for a line of time at
  bool all() const { return all_; }

 private:
  std::FILE* file_ = nullptr;
  bool all_ = false;
};

// The text of one call's trace line, without the time.
std::string traceformat(const Regs& in, const Regs& out, bool all);

Trace& trace();

// The trace around a backend, any backend: each call goes on unchanged, and its line is
// written once the backend has answered.
class Traced : public Int70 {
 public:
  explicit Traced(Int70& inner, Trace& to = trace()) : inner_(inner), trace_(to) {}
  void call(Regs& r) override;
  Int70& inner() const { return inner_; }

 private:
  Int70& inner_;
  Trace& trace_;
};
