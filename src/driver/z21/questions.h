#pragma once
// When to ask a Z21 station its cheap question, and when its silence means it is lost.
// The question keeps the console among the station's clients and shows that the
// station still answers. UDP loses datagrams, so one unanswered question is no failure:
// it is asked again at once, and only several in a row unanswered make the station
// lost. The regular question may ride on a driver call of the console's own thread
// (awake anyway), so that an idle console wakes the station thread only for the answer.
// Only times: the backend sends and reads itself.
#include <chrono>

namespace z21 {

struct QuestionTiming {
  std::chrono::milliseconds period{2000};  // between questions while answered
  std::chrono::milliseconds early{200};    // a console call may ask this much before
  std::chrono::milliseconds late{100};     // the station thread asks this much after
  std::chrono::milliseconds answer{100};   // unanswered this long: asked again
  int tries = 8;                           // questions in a row unanswered: lost
};

class Questions {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Questions(QuestionTiming timing = {}) : timing_(timing) {}

  // The station answered first (or again), the flags just asked: the next question is
  // a period away.
  void start(Clock::time_point now);
  // The station thread: a question is due, regular or asked again.
  bool due(Clock::time_point now) const;
  // A console call: the regular question may go now.
  bool ridable(Clock::time_point now) const;
  void asked(Clock::time_point now);
  // Anything at all came from the station.
  void heard() { unanswered_ = 0; }
  // The tries are spent: the last of them unanswered for the answer time too.
  bool lost(Clock::time_point now) const;
  // When the station thread must look again: a question to ask or the station lost.
  Clock::time_point next() const;

  const QuestionTiming& timing() const { return timing_; }

 private:
  QuestionTiming timing_;
  Clock::time_point asked_{};
  int unanswered_ = 0;
};

}  // namespace z21
