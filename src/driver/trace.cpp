/*
 * Turns driver calls into lines of text in a trace file. Traced keeps the registers as they were
 * before the backend answers, Trace::call has traceformat build the text from both sets, and line
 * stamps it with a time. Output bytes and backends' own lines end in the same place, which drops
 * them while no file is open.
 */
#include "driver/trace.h"

#include <cinttypes>

#include "platform/conio.h"

namespace {

// Which registers a call carries, by its function code.
enum Carries : unsigned {
  AL = 1,
  BL = 2,
  BX = 4,
  CL = 8,
  DX = 16,
  SI = 32,
};

// A function not listed gives 0, so its line shows just AH before the arrow.
unsigned carries(uint8_t ah) {
  switch (ah) {
    case 0x00:
      return AL;
    case 0x0A:
    case 0x0C:
    case 0x0D:
    case 0x32:
      return AL | BL;
    case 0x0B:
    case 0xC9:
      return BL;
    case 0x1F:
      return AL | BL | CL;
    case 0x21:
    case 0x3C:
      return AL | BX | CL;
    case 0x33:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B:
      return AL | BX;
    case 0xCA:
      return SI;
    case 0xCB:
      return DX;
    default:
      return 0;
  }
}

bool polling(uint8_t ah) { return ah == 0xC9 || ah == 0xCA || ah == 0xCB; }

// Appends "NAME=hh..", upper-case hex of fixed width, after a blank unless s is empty.
void hex(std::string& s, const char* name, unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%s=%0*X", s.empty() ? "" : " ", name, width, value);
  s += buf;
}

}  // namespace

std::string traceformat(const Regs& in, const Regs& out, bool all) {
  const uint8_t ah = in.ah();
  // The empty text tells Trace::call to write no line.
  if (polling(ah) && !all) return "";
  const unsigned regs = carries(ah);
  std::string s;
  hex(s, "AH", ah, 2);
  if (regs & AL) hex(s, "AL", in.al(), 2);
  if (regs & BL) hex(s, "BL", in.bl(), 2);
  if (regs & BX) hex(s, "BX", in.bx, 4);
  if (regs & CL) hex(s, "CL", in.cl(), 2);
  if (regs & DX) hex(s, "DX", in.dx, 4);
  if (regs & SI) hex(s, "SI", in.si, 4);
  s += " ->";
  hex(s, "AX", out.ax, 4);
  // CAh answers in these registers too; SI then stands on both sides of the arrow, as passed and
  // as returned.
  if (ah == 0xCA) {
    hex(s, "BX", out.bx, 4);
    hex(s, "CX", out.cx, 4);
    hex(s, "DX", out.dx, 4);
    hex(s, "SI", out.si, 4);
  }
  return s;
}

bool Trace::open(const std::string& path, bool all) {
  // An earlier trace is closed first so its handle is not lost; mode "w" then empties an existing
  // file.
  close();
  file_ = std::fopen(path.c_str(), "w");
  all_ = all;
  return file_ != nullptr;
}

void Trace::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void Trace::call(const Regs& in, const Regs& out) {
  const std::string text = traceformat(in, out, all_);
  if (!text.empty()) line(text);
}

void Trace::out(uint16_t port, uint8_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "OUT %03X=%02X", port, value);
  line(buf);
}

void Trace::line(const std::string& text) { line(text, msecs()); }

void Trace::line(const std::string& text, int64_t at) {
  if (!file_) return;
  std::fprintf(file_, "%" PRId64 " %s\n", at, text.c_str());
  std::fflush(file_);
}

void Traced::call(Regs& r) {
  // The backend writes its answer into r, so the arguments must be copied before the call.
  const Regs in = r;
  inner_.call(r);
  if (trace_.active()) trace_.call(in, r);
}

Trace& trace() {
  // Built on first use, so it is ready whenever a Traced takes it as default.
  static Trace t;
  return t;
}
