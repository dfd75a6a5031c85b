/*
 * Keeps the last send time and a count of unanswered questions, from which asking, riding and loss
 * are worked out.
 */
#include "driver/z21/questions.h"

namespace z21 {

void Questions::start(Clock::time_point now) {
  unanswered_ = 0;
  asked_ = now;
}

bool Questions::due(Clock::time_point now) const {
  return now >= next() && unanswered_ < timing_.tries;
}

bool Questions::ridable(Clock::time_point now) const {
  return unanswered_ == 0 && now >= asked_ + timing_.period - timing_.early;
}

void Questions::asked(Clock::time_point now) {
  asked_ = now;
  ++unanswered_;
}

bool Questions::lost(Clock::time_point now) const {
  return unanswered_ >= timing_.tries && now >= asked_ + timing_.answer;
}

Questions::Clock::time_point Questions::next() const {
  // By default 100 ms after an unanswered question, otherwise 2100 ms, so a console call from 1800
  // ms can go first.
  return unanswered_ > 0 ? asked_ + timing_.answer : asked_ + timing_.period + timing_.late;
}

}  // namespace z21
