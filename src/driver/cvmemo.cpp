#include "driver/cvmemo.h"

namespace station {

namespace {

constexpr int defaultaddress = 3;  // CV 1 of a decoder as it leaves the factory

}  // namespace

std::optional<long> CvMemo::verify(const CvCall& c, Clock::time_point now) {
  if (c.kind != CvCall::Kind::verify || !kept_ || kept_->cv != c.cv) return std::nullopt;
  if (now - kept_->at >= keep_) return std::nullopt;
  kept_->at = now;
  return kept_->value;
}

int CvMemo::probevalue() const {
  const bool known = kept_ && kept_->cv == 1 && kept_->value >= 0;
  return known ? static_cast<int>(kept_->value) : defaultaddress;
}

void CvMemo::answered(const CvCall& c, std::optional<long> answer, Clock::time_point now) {
  if (c.kind == CvCall::Kind::write)
    kept_.reset();
  else if (answer && *answer >= noacknowledge)
    kept_ = Kept{c.cv, *answer, now};
}

}  // namespace station
