#pragma once
// The programming calls on a station that programs only in direct mode: register and
// paged mode become direct-mode operations on the CV behind them, and the answer of
// the station becomes the driver's result.
#include <cstdint>
#include <optional>

#include "driver/int70.h"

namespace station {

// A station's answer to a programming operation: the value (0-255, or the value
// verified), noacknowledge when no decoder acknowledged; any other negative value is
// a failure of the programming track.
constexpr long noacknowledge = -1;

// A programming call as a direct-mode station carries it out. The station has no page
// register: a write of register 5 is kept by the backend (setpage), and its verify
// asks whether a decoder acknowledges at all (probe, a verify of CV 1).
struct CvCall {
  enum class Kind { write, verify, scan, setpage, probe };
  Kind kind = Kind::write;
  int cv = 0;     // 1-1024; 1 for a probe, 0 for setpage
  int value = 0;  // written, verified, the scan hint, or the page
};

// 32h-3Bh. Nothing for a CV outside 1-1024 or a register without a CV (numbers
// above 7): such a call fails without reaching the station.
std::optional<CvCall> cvcall(const Regs& r);
bool isprogramming(uint8_t ah);

// AX for the station's answer, or for no answer at all. page is the page register as
// the console last wrote it, for a probe.
uint16_t cvresult(const CvCall& c, std::optional<long> answer, int page = 1);

}  // namespace station
