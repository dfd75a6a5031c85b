/*
 * Answers programming calls from the last value the station reported where it can, and asks the
 * station otherwise. Both call functions look into the memo under the lock, release it while the
 * station is asked, then take it again to record the answer.
 */
#include "driver/cvmemo.h"

namespace station {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int defaultaddress = 3;  // CV 1 of a decoder as it leaves the factory

}  // namespace

std::optional<long> CvMemo::verify(const CvCall& c, Clock::time_point now) {
  if (c.kind != CvCall::Kind::verify || !kept_ || kept_->cv != c.cv) return std::nullopt;
  if (now - kept_->at >= keep_) return std::nullopt;
  // Each hit restarts the time, so a long scan of one CV stays on the kept value however many
  // guesses it makes.
  kept_->at = now;
  return kept_->value;
}

int CvMemo::probevalue() const {
  // Age does not matter here, since an old value is still a fair guess; a negative one is no
  // address.
  const bool known = kept_ && kept_->cv == 1 && kept_->value >= 0;
  return known ? static_cast<int>(kept_->value) : defaultaddress;
}

void CvMemo::answered(const CvCall& c, std::optional<long> answer, Clock::time_point now) {
  // A write forgets even when no answer came. A verify without an answer leaves the memo as it
  // was.
  if (c.kind == CvCall::Kind::write)
    kept_.reset();
  else if (answer && *answer >= noacknowledge)
    kept_ = Kept{c.cv, *answer, now};
}

uint16_t directcall(const CvCall& c, const DirectCall& d) {
  using Kind = CvCall::Kind;
  if (c.kind == Kind::setpage) {
    d.page = c.value;
    return cvresult(c, std::nullopt);
  }
  CvCall asked = c;
  {
    std::lock_guard lock(d.m);
    if (d.ready && !d.ready()) return cvresult(c, std::nullopt);
    if (const auto kept = d.memo.verify(c, d.now())) return cvresult(c, kept);
    // Whether a decoder answers at all is asked live, with the best guess of CV 1.
    if (c.kind == Kind::probe) asked = {Kind::verify, 1, d.memo.probevalue()};
  }
  const std::optional<long> answer = d.ask(asked);
  {
    std::lock_guard lock(d.m);
    // Recorded as asked, not c, so a probe's answer is kept under CV 1 and improves the next
    // probe's guess.
    d.memo.answered(asked, answer, d.now());
  }
  return cvresult(c, answer, d.page);
}

uint16_t registercall(const Regs& r, CvMemo& memo, std::mutex& m,
                      const std::function<std::optional<long>(bool, int, int)>& ask) {
  using Kind = CvCall::Kind;
  const bool write = r.ah() == 0x32;
  // A write carries the register in BL only, a verify in the whole of BX.
  const int reg = write ? r.bl() : r.bx;
  if (reg > 7) return cvresult(CvCall{}, std::nullopt);
  const auto p = cvcall(r);
  const bool page = !p || p->kind == Kind::setpage || p->kind == Kind::probe;
  const CvCall c = page ? CvCall{write ? Kind::write : Kind::verify, 0, r.al()} : *p;
  {
    std::lock_guard lock(m);
    if (const auto kept = memo.verify(c, Clock::now())) return cvresult(c, kept);
  }
  const auto answer = ask(write, reg, r.al());
  std::lock_guard lock(m);
  memo.answered(c, answer, Clock::now());
  return cvresult(c, answer);
}

}  // namespace station
