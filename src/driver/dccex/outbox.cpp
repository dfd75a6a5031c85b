/*
 * Holds back the lines for the station until there is room for them, and matches its answers to
 * what was written. push() puts a line into queue_, next() moves it to sent_ or writes a fence
 * question instead, and answered() clears sent_ up to the question answered. The bytes in sent_
 * fill the window, so the caller has to write what next() gives and report the answers. Times come
 * from the caller; no clock is read here.
 */
#include "driver/dccex/outbox.h"

#include <algorithm>

#include "driver/dccex/protocol.h"

namespace dccex {

namespace {

constexpr const char* fence = "<#>";
constexpr size_t fencesize = 3;

constexpr const char* stopall = "<!>";
constexpr const char* alloff = "<0>";

// The op of a question's answer: "<# N>" or "<jI ...>".
char answerop(const std::string& line) { return line == fence ? '#' : 'j'; }

// The locomotive of a speed line "<t cab speed dir>", 0 for another line.
long speedcab(const std::string& line) {
  const Reply r = parsereply(line);
  if (r.op != 't' || r.args.size() != 3) return 0;
  return number(r.args[0], 1, 10239).value_or(0);
}

// Whether a line makes the station forget the locomotive: "<- cab>" or "<->".
bool forgets(const std::string& line, long cab) {
  const Reply r = parsereply(line);
  return r.op == '-' && (r.args.empty() || number(r.args[0], 1, 10239) == cab);
}

bool powerline(const std::string& line) { return line.starts_with("<0") || line.starts_with("<1"); }

}  // namespace

bool Outbox::question(const std::string& line) { return line == fence || line == "<JI>"; }

bool Outbox::moves(const std::string& line) {
  if (!speedcab(line)) return false;
  return number(parsereply(line).args[1], 1, 126).has_value();
}

void Outbox::push(std::string line, bool mayrefuse, bool urgent) {
  const auto stopping = [](const Queued& q) { return q.behindstop || q.line == stopall; };
  // Also true when the stop itself is written already but a line queued behind it still waits.
  const bool behindstop = std::any_of(queue_.begin(), queue_.end(), stopping);
  if (line == alloff && behindstop) {
    // With "<!>" and "<1>" queued, "<0>" lands right behind "<!>", and "<1>" is dropped because it
    // would switch the tracks on again afterwards.
    std::erase_if(queue_, [](const Queued& q) { return !q.urgent && powerline(q.line); });
    urgent = true;
  }
  if (urgent) {
    if (line == stopall) std::erase_if(queue_, [](const Queued& q) { return moves(q.line); });
    const auto after =
        std::find_if(queue_.begin(), queue_.end(), [](const Queued& q) { return !q.urgent; });
    queue_.insert(after, Queued{std::move(line), mayrefuse, true, false});
    return;
  }
  // A locomotive's newer speed takes the place of its older one still queued, but
  // never crosses a line that forgets it.
  if (const long cab = speedcab(line)) {
    // Searched from the newest back: after "<t 3 20 1>" and "<- 3>", a new "<t 3 40 1>" meets "<-
    // 3>" first and is appended; without the "<- 3>" it replaces the older speed in place.
    const auto older = std::find_if(queue_.rbegin(), queue_.rend(), [&](const Queued& q) {
      return !q.urgent && (speedcab(q.line) == cab || forgets(q.line, cab));
    });
    if (older != queue_.rend() && speedcab(older->line) == cab) {
      older->line = std::move(line);
      older->mayrefuse = older->mayrefuse || mayrefuse;
      return;
    }
  }
  queue_.push_back(Queued{std::move(line), mayrefuse, false, behindstop});
}

size_t Outbox::unanswered() const {
  size_t bytes = 0;
  for (const Sent& s : sent_) bytes += s.line.size();
  return bytes;
}

bool Outbox::open() const { return !sent_.empty() && !question(sent_.back().line); }

bool Outbox::stalled(Clock::time_point now) const {
  const auto first =
      std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
  return first != sent_.end() && now - first->at >= limits_.stall;
}

void Outbox::expire(Clock::time_point now) {
  const auto first =
      std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
  // Lines written after the lost question stay, as nothing has shown them read.
  if (first != sent_.end() && now - first->at >= limits_.patience)
    sent_.erase(sent_.begin(), first + 1);
}

std::optional<std::string> Outbox::next(Clock::time_point now) {
  expire(now);
  if (last_ && now < *last_ + limits_.gap) return std::nullopt;
  const bool stalled = this->stalled(now);
  const auto ready = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const Queued& q) { return !stalled || !moves(q.line); });
  const bool any = ready != queue_.end();
  // Room for a fence is kept on top of the line: with 54 bytes unanswered and a window of 64, a
  // line of 7 fits (54 + 7 + 3 = 64) and one of 8 does not.
  const bool fits = any && unanswered() + ready->line.size() + fencesize <= limits_.window;
  Queued q{"", false};
  if (open() && (!any || sent_.back().refusable || !fits)) {
    q.line = fence;
  } else if (any && (fits || sent_.empty())) {
    // A line too long for the window still goes once nothing is unanswered, or it would wait for
    // good.
    q = std::move(*ready);
    queue_.erase(ready);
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
  // Answers come in order, so with "<#>" and "<JI>" unanswered, a 'j' clears both.
  if (asked != sent_.end()) sent_.erase(sent_.begin(), asked + 1);
}

std::optional<std::string> Outbox::refused() {
  const auto end =
      std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return question(s.line); });
  // An "<X>" ahead of the first question's answer belongs to a command before that question; with
  // two refusable ones there, nothing tells which, so none is charged.
  if (std::count_if(sent_.begin(), end, [](const Sent& s) { return s.refusable; }) != 1)
    return std::nullopt;
  const auto charged = std::find_if(sent_.begin(), end, [](const Sent& s) { return s.refusable; });
  // The entry stays in sent_, since its bytes count until a question is answered.
  charged->refusable = false;
  return charged->line;
}

void Outbox::clear() {
  queue_.clear();
  sent_.clear();
  last_.reset();
}

}  // namespace dccex
