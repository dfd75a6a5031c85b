#pragma once
// What goes to the station, in order, as fast as it can take it. An Uno or Mega holds
// at most 64 bytes in its USB buffer and takes one command per pass of its loop, and
// 4.0.x parses only the first command of every network read; what overflows is lost.
// The station answers in order, so a question that is always answered ("<#>" or the
// current poll "<JI>"), written after some commands, shows once its answer is back
// that those commands were read: no more bytes than the buffer holds are unanswered at
// any time. A command that the station may refuse ("<X>": a locomotive it has no room
// for, a programming command while the track is busy) is followed by such a question
// at once, so that an "<X>" is charged to the command it answers and to no other.
// Speeds are state, not events: a locomotive's newer speed takes the place of the one
// still queued, and the stop of everything leaves no queued speed behind it that
// would start a train again. While the station leaves a question unanswered for
// longer than it ever takes when it is well, nothing that would move a train is
// written: a station that hangs would carry those out when it comes back.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace dccex {

struct OutboxLimits {
  size_t window = 64;                        // unanswered bytes at most
  std::chrono::milliseconds gap{0};          // between writes (4.0.x over the network)
  std::chrono::milliseconds patience{2000};  // a question unanswered this long is lost
  std::chrono::milliseconds stall{500};      // unanswered this long: hold what moves a train
};

class Outbox {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = OutboxLimits;

  explicit Outbox(Limits limits = {}) : limits_(limits) {}

  // Queues a line; urgent (the stop of everything) goes before everything queued but
  // the urgent lines before it, and drops every queued line that moves a locomotive.
  // All tracks off that follows a stop of everything still queued or the lines
  // queued behind one goes before them too, and drops the power lines it overtakes.
  void push(std::string line, bool mayrefuse = false, bool urgent = false);
  // The next line to write now, counted as written; nothing while the station has no
  // room or the gap has not passed.
  std::optional<std::string> next(Clock::time_point now);
  // When next() may give a line that it cannot give now: the end of the gap, or when
  // an unanswered question is given up; nothing when only an answer can help.
  std::optional<Clock::time_point> due() const;
  // The lines that next() gave went out now: the gap counts from here, so that a
  // writer that came late to them cannot bring two writes closer than the gap.
  void wrote(Clock::time_point now);

  // The answer to the oldest "<#>" (op '#') or "<JI>" (op 'j') unanswered.
  void answered(char op);
  // An "<X>": the command it refuses, when one can be told; that one is charged once.
  std::optional<std::string> refused();

  // Whether a line is a question that the station always answers.
  static bool question(const std::string& line);
  // Whether a line sets a locomotive running ("<t cab speed dir>", speed above 0).
  static bool moves(const std::string& line);

  // A question is queued or unanswered: another would tell nothing more.
  bool asking() const;
  bool idle() const { return queue_.empty() && sent_.empty(); }
  // The link broke or the station started afresh: nothing is under way any more.
  void clear();

 private:
  struct Sent {
    std::string line;
    bool refusable;
    Clock::time_point at;
  };
  size_t unanswered() const;
  bool open() const;  // the last line written is no question
  void expire(Clock::time_point now);
  bool stalled(Clock::time_point now) const;

  Limits limits_;
  struct Queued {
    std::string line;
    bool mayrefuse;
    bool urgent = false;
    bool behindstop = false;  // queued while a stop of everything was
  };
  std::deque<Queued> queue_;
  std::deque<Sent> sent_;  // written, not yet shown read
  std::optional<Clock::time_point> last_;
};

}  // namespace dccex
