/*
 * Translates the driver's programming calls into direct-mode CV operations, and the station's
 * answers back into AX. cvcall decodes the registers into a CvCall; the same CvCall then goes to
 * cvresult with the answer, because the meaning of an answer depends on the kind of call.
 */
#include "driver/programming.h"

namespace station {

namespace {

constexpr uint16_t failed = 0xFFFF;
constexpr unsigned pageregister = 5;

// The CV behind physical register 0-7: CV1-CV4, CV29, the page register (none), CV7, CV8.
std::optional<int> registercv(unsigned reg) {
  static constexpr int cvs[8] = {1, 2, 3, 4, 29, 0, 7, 8};
  if (reg >= 8 || cvs[reg] == 0) return std::nullopt;
  return cvs[reg];
}

// A CV counted from 0 (as BX carries it), 0-1023.
std::optional<int> indexcv(uint16_t index) {
  if (index > 1023) return std::nullopt;
  return index + 1;
}

std::optional<CvCall> make(CvCall::Kind kind, std::optional<int> cv, int value) {
  if (!cv) return std::nullopt;
  return CvCall{kind, *cv, value};
}

}  // namespace

bool isprogramming(uint8_t ah) { return ah == 0x32 || ah == 0x33 || (ah >= 0x35 && ah <= 0x3B); }

std::optional<CvCall> cvcall(const Regs& r) {
  using Kind = CvCall::Kind;
  switch (r.ah()) {
    case 0x32:
      // Caught before registercv, which has no CV for register 5 and would make the call fail.
      if (r.bl() == pageregister) return CvCall{Kind::setpage, 0, r.al()};
      return make(Kind::write, registercv(r.bl()), r.al());
    case 0x33:
    case 0x39:
      return make(Kind::write, indexcv(r.bx), r.al());
    case 0x35:
    case 0x3A:
      return make(Kind::verify, indexcv(r.bx), r.al());
    case 0x37:
      // Compares all of BX where 32h looks at BL only: BX = 0105h is the page register there, but
      // no register here.
      if (r.bx == pageregister) return CvCall{Kind::probe, 1, r.al()};
      return make(Kind::verify, registercv(r.bx), r.al());
    case 0x36:
    case 0x38:
    case 0x3B:
      return make(Kind::scan, indexcv(r.bx), r.al());
    default:
      return std::nullopt;
  }
}

uint16_t cvresult(const CvCall& c, std::optional<long> answer, int page) {
  using Kind = CvCall::Kind;
  // Comes before the test for an answer, since a page write succeeds without one.
  if (c.kind == Kind::setpage) return 0;
  if (!answer) return failed;
  const long a = *answer;
  switch (c.kind) {
    case Kind::write:
      return a >= 0 ? 0 : failed;
    case Kind::verify:
      if (a == noacknowledge) return 0;
      return a < 0 ? failed : a == c.value ? 1 : 0;
    case Kind::probe:
      if (a == noacknowledge) return 0;
      // The acknowledgement only shows that a decoder is there; the result rests on the remembered
      // page. With page 3, a verify of 3 gives 1 and of 4 gives 0.
      return a < 0 ? failed : c.value == page ? 1 : 0;
    default:
      return a >= 0 && a <= 255 ? static_cast<uint16_t>(a) : failed;
  }
}

}  // namespace station
