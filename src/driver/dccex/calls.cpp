// The station backend on the console's thread: the driver calls.
#include "driver/dccex/station.h"

namespace dccex {

namespace {

constexpr uint16_t failed = 0xFFFF;

// The cab of a "<t cab ...>" or "<F cab ...>" line (as op says), 0 for another line.
int cabof(const Reply& r, char op) {
  if (r.op != op || r.args.empty()) return 0;
  return static_cast<int>(number(r.args[0], 1, Layout::locos - 1).value_or(0));
}

}  // namespace

void Station::fourteensteps(std::function<bool(int)> fourteen) {
  layout_.fourteen = std::move(fourteen);
}

void Station::call(Regs& r) {
  trace_.flush();
  {
    std::lock_guard lock(m_);
    layout_.release = release_;
    layout_.station28 = told28_;
  }
  takerefusals();
  takefollowed();
  askalive();
  const uint8_t ah = r.ah();
  replayifdue(ah == 0x00 && r.al() == 1);
  if (GamePort::startsreading(r) && onpoll) onpoll();
  dispatch(r, ports_, trace_);
}

// The locomotives the station refused: told once, their functions wait.
void Station::takerefusals() {
  std::deque<int> cabs;
  {
    std::lock_guard lock(m_);
    cabs.swap(refused_);
    for (const int cab : cabs)
      if (!layout_.loco(cab).refused) notice("station refused locomotive " + std::to_string(cab));
  }
  for (const int cab : cabs) layout_.refuse(cab);
}

// What other throttles made of the console's locomotives, to the console's panel.
void Station::takefollowed() {
  std::deque<Followed> changes;
  {
    std::lock_guard lock(m_);
    changes.swap(followed_);
  }
  for (const Followed& f : changes) {
    const int code = layout_.follow(f.address, f.shown.speedbyte, f.shown.functions);
    // The console's F0-F4 order: F1-F4, then the light.
    const int functions = (f.shown.functions >> 1) | ((f.shown.functions & 1) << 4);
    if (onloco) onloco(f.address, code, f.shown.speedbyte & 128, functions);
  }
}

// Hands a line to the link thread; false while the station is not up. A locomotive
// new to the station may be refused: the link thread learns so from its answer.
bool Station::queue(const std::string& line) {
  const Reply r = parsereply(line);
  std::lock_guard lock(m_);
  if (state_ != State::up) return false;
  bool mayrefuse = r.op == 'W' || r.op == 'R' || r.op == 'V';
  if (const int cab = cabof(r, 't') + cabof(r, 'F')) {
    mayrefuse = held_.insert(cab).second;
  } else if (const int gone = cabof(r, '-')) {
    held_.erase(gone);
  }
  outbox_.push(line, mayrefuse, line == "<!>");
  wake();
  return true;
}

// Sends lines in order. A locomotive that does not fit into the station's table is
// told to the operator once and its functions wait; once it fits, they follow.
bool Station::sendall(const std::vector<std::string>& lines) {
  bool all = true;
  for (const std::string& line : lines) {
    const Reply r = parsereply(line);
    const int function = cabof(r, 'F');
    if (function && layout_.loco(function).refused) continue;
    const int cab = cabof(r, 't');
    if (const auto room = cab ? nofit(cab) : std::nullopt) {
      if (!layout_.loco(cab).refused) {
        std::lock_guard lock(m_);
        notice("station has room for " + std::to_string(*room) + " locomotives: locomotive " +
               std::to_string(cab) + " left out");
      }
      layout_.refuse(cab);
      all = false;
      continue;
    }
    if (!queue(line)) return false;
    if (cab && !sendall(layout_.accept(cab))) return false;
  }
  return all;
}

// The size of the station's table when a locomotive new to it does not fit.
std::optional<size_t> Station::nofit(int cab) const {
  std::lock_guard lock(m_);
  if (!table_ || held_.count(cab) || held_.size() < *table_) return std::nullopt;
  return table_;
}

// After the station lost what it knew, the locomotives and their functions go out
// again once the operator has ended the emergency (the console asks for operate with
// no emergency pending); the power follows, or is the call under way (operate).
void Station::replayifdue(bool operate) {
  {
    std::lock_guard lock(m_);
    if (replay_ == Replay::waiting && operate && !emergency_) replay_ = Replay::due;
    if (replay_ != Replay::due || state_ != State::up) return;
    replay_ = Replay::none;
  }
  sendall(layout_.replay());
  if (!operate) power(layout_.power());
}

// A 4.x station shows that it is alive by answering "<#>" once a second. The console
// passes about as often: asked on its pass, the question costs the link thread only
// the wake for the answer. A console that does not pass in time leaves it to the link
// thread; one that is busy writing is not waited for.
void Station::askalive() {
  std::unique_lock writing(writing_, std::try_to_lock);
  if (!writing) return;
  std::string text;
  {
    std::lock_guard lock(m_);
    const auto now = this->now();
    if (state_ != State::up || release_.currents() || outbox_.asking() ||
        now + timing_.aliveslack < watch_.nextpoll())
      return;
    watch_.asked(now);
    outbox_.push("<#>");
    text = take(now);
  }
  // A broken link is the link thread's to find.
  if (text.empty() || !link_.write(text)) return;
  std::lock_guard lock(m_);
  outbox_.wrote(now());
}

uint16_t Station::command(const Regs& r) {
  const auto lines = layout_.command(r);
  if (!lines) return failed;
  if (r.ah() == 0x00) return power(*lines);
  return sendall(*lines) ? 0 : failed;
}

// Switching off ends an emergency not yet taken; back in operate, the decoder on the
// programming track may be another one next time.
uint16_t Station::power(const std::vector<std::string>& lines) {
  {
    std::lock_guard lock(m_);
    askedmode_ = layout_.mode();
    unjoined_ = false;
    holdsoff_ = layout_.mode() == 0;
    toldoffagain_ = false;
    if (layout_.mode() == 0) emergency_ = false;
    if (layout_.mode() == 1) memo_.forget();
  }
  return sendall(lines) ? 0 : failed;
}

// A verify of the CV whose value the station has just reported is answered from that
// value: each wrong guess would make the station read the whole byte again.
uint16_t Station::program(const Regs& r) {
  const auto p = station::cvcall(r);
  if (!p) return failed;
  return station::directcall(*p, {.memo = memo_,
                                  .m = m_,
                                  .page = page_,
                                  .ready = [&] { return state_ == State::up; },
                                  .ask = [&](const station::CvCall& c) { return ask(c); },
                                  .now = [&] { return now(); }});
}

// Sends a programming command and waits for its answer.
std::optional<long> Station::ask(const station::CvCall& c) {
  {
    std::lock_guard lock(m_);
    waiting_ = Waiting{replyform(c), c.cv, std::nullopt};
  }
  const bool sent = queue(programline(c));
  std::unique_lock lock(m_);
  if (sent) awaitanswer(lock);
  const std::optional<long> answer = waiting_ ? waiting_->answer : std::nullopt;
  waiting_.reset();
  return answer;
}

// Up to the programming time: the link thread's news ends the wait, or where the link
// is its owner's, the owner carries it on meanwhile.
void Station::awaitanswer(std::unique_lock<std::mutex>& lock) {
  const auto answered = [&] { return !waiting_ || waiting_->answered; };
  if (!turn_) {
    changed_.wait_for(lock, timing_.programming, answered);
    return;
  }
  for (const auto until = now() + timing_.programming; !answered() && now() < until;) {
    lock.unlock();
    turn_(std::chrono::ceil<std::chrono::milliseconds>(until - now()));
    lock.lock();
  }
}

}  // namespace dccex
