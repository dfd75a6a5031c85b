/*
 * Paces lines to the station by counting the bytes it has not yet shown to be read. Lines wait in
 * queue_, move to sent_ when next() hands them out, and leave it when answered() sees a question's
 * answer or expire() gives the question up. The caller passes in the time and does the writing.
 */
#include "driver/dccex/outbox.h"

#include <algorithm>

namespace dccex {

namespace {

constexpr const char* fence = "<#>";
constexpr size_t fencesize = 3;

// The op of a question's answer: "<# N>" or "<jI ...>".
char answerop(const std::string& line) { return line == fence ? '#' : 'j'; }

}  // namespace

bool Outbox::question(const std::string& line) { return line == fence || line == "<JI>"; }

// Of two urgent lines queued together, the later one goes out first.
void Outbox::push(std::string line, bool mayrefuse, bool urgent) {
  if (urgent)
    queue_.push_front(Queued{std::move(line), mayrefuse});
  else
    queue_.push_back(Queued{std::move(line), mayrefuse});
}

size_t Outbox::unanswered() const {
  size_t bytes = 0;
  for (const Sent& s : sent_) bytes += s.line.size();
  return bytes;
}

bool Outbox::open() const { return !sent_.empty() && !question(sent_.back().line); }

// Drops the lost question and what was written before it, which frees their bytes in the window;
// later lines stay.
void Outbox::expire(Clock::time_point now) {
  const auto first =
      std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
  if (first != sent_.end() && now - first->at >= limits_.patience)
    sent_.erase(sent_.begin(), first + 1);
}

std::optional<std::string> Outbox::next(Clock::time_point now) {
  expire(now);
  if (last_ && now < *last_ + limits_.gap) return std::nullopt;
  Queued q{"", false};
  // Room for a fence is kept back: with 50 bytes unanswered and a window of 64, a line of 11 fits
  // (50 + 11 + 3), one of 12 does not.
  const bool fits =
      !queue_.empty() && unanswered() + queue_.front().line.size() + fencesize <= limits_.window;
  if (open() && (queue_.empty() || sent_.back().refusable || !fits)) {
    q.line = fence;
  } else if (!queue_.empty() && (fits || sent_.empty())) {
    q = std::move(queue_.front());
    queue_.pop_front();
  } else {
    return std::nullopt;
  }
  sent_.push_back(Sent{q.line, q.mayrefuse, now});
  last_ = now;
  return q.line;
}

void Outbox::wrote(Clock::time_point now) {
  if (last_) last_ = std::max(*last_, now);
}

std::optional<Outbox::Clock::time_point> Outbox::due() const {
  std::optional<Clock::time_point> at;
  const bool more = !queue_.empty() || open();
  if (more && last_ && limits_.gap.count() > 0) at = *last_ + limits_.gap;
  const auto first =
      std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
  if (first != sent_.end()) {
    const auto expiry = first->at + limits_.patience;
    at = at ? std::min(*at, expiry) : expiry;
  }
  return at;
}

bool Outbox::asking() const {
  return std::any_of(queue_.begin(), queue_.end(),
                     [](const Queued& q) { return question(q.line); }) ||
         std::any_of(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
}

void Outbox::answered(char op) {
  const auto asked = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
    return question(s.line) && answerop(s.line) == op;
  });
  // Answers come in order, so an answer also settles the lines and questions written before its
  // own question.
  if (asked != sent_.end()) sent_.erase(sent_.begin(), asked + 1);
}

std::optional<std::string> Outbox::refused() {
  const auto end =
      std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
  // Lines after the first unanswered question are left out. With two candidates before it, the
  // refusal cannot be assigned and nothing is charged.
  if (std::count_if(sent_.begin(), end, [](const Sent& s) { return s.refusable; }) != 1)
    return std::nullopt;
  const auto charged = std::find_if(sent_.begin(), end, [](const Sent& s) { return s.refusable; });
  charged->refusable = false;
  return charged->line;
}

void Outbox::clear() {
  queue_.clear();
  sent_.clear();
  last_.reset();
}

}  // namespace dccex
