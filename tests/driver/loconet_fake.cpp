/*
 * Plays a LocoNet command station, its computer interface and a handheld throttle, so that a
 * backend can be tested over a pty or a TCP line server. One thread reads the client's bytes,
 * records each valid message in received_ and puts it on queue_. bus() sends one message at a
 * time, echoes it and hands it to station(), whose replies wait in answers_ and go before anything
 * in queue_. Handheld messages enter by the same queue_. Tests call in from their own threads, so
 * the shared state is used under m_, and wake() cuts the loop's poll short.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/loconetfake.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = loconet::Bytes;

// The fake's own reading of the framing, not the backend's.
size_t messagelength(const Bytes& m) {
  // Bits 5 and 6 of the first byte give the length: 83h has 2 bytes, A0h 4, and E7h carries its
  // length in the second byte. Until that byte has come the result is 0, which takebytes() reads
  // as not known yet.
  if ((m[0] & 0x60) == 0x00) return 2;
  if ((m[0] & 0x60) == 0x20) return 4;
  if ((m[0] & 0x60) == 0x40) return 6;
  return m.size() > 1 ? m[1] : 0;
}

bool goodsum(const Bytes& m) {
  uint8_t x = 0;
  for (uint8_t b : m) x ^= b;
  return x == 0xFF;
}

// Makes the XOR of the whole message FFh, as goodsum() wants: for 83h alone the sum byte is 7Ch.
// Only the first byte may have bit 7 set, hence the mask.
Bytes withsum(Bytes m) {
  uint8_t x = 0;
  for (uint8_t b : m) x ^= b;
  m.push_back(static_cast<uint8_t>(~x & 0x7F));
  return m;
}

std::string hexof(const Bytes& m) {
  std::string s;
  char two[4];
  for (uint8_t b : m) {
    std::snprintf(two, sizeof two, "%02X", b);
    if (!s.empty()) s += ' ';
    s += two;
  }
  return s;
}

constexpr size_t overrunbuffer = 8;  // bytes an interface without flow control holds

}  // namespace

FakeLocoNet::FakeLocoNet(Personality p, std::string pathlink)
    : p_(p), pathlink_(std::move(pathlink)), progack_(p.program_ack) {
  // Indexed by the 7-bit slot number of a message; only 1 to p_.slots hold locomotives.
  slots_.resize(128);
  for (int a : {1, 29}) cvs_[a] = a == 1 ? 3 : 6;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeread_ = fds[0];
    wakewrite_ = fds[1];
  }
  if (p_.interface == Personality::Interface::lbserver) {
    listenfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listenfd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left 0, so the kernel picks a free one and tests can run side by side;
    // getsockname() then tells which.
    bind(listenfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenfd_, 4);
    socklen_t length = sizeof a;
    getsockname(listenfd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  } else {
    if (pathlink_.empty()) {
      char name[] = "/tmp/fakeloconet-XXXXXX";
      const int fd = mkstemp(name);
      if (fd >= 0) close(fd);
      pathlink_ = name;
    }
    openlink();
  }
  // Started last, because run() uses the descriptors and slots set up above.
  thread_ = std::thread(&FakeLocoNet::run, this);
}

FakeLocoNet::~FakeLocoNet() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake();
  // The descriptors are closed only after the join, while no poll or read can still be using them.
  thread_.join();
  for (int fd : {listenfd_, clientfd_, masterfd_, wakeread_, wakewrite_})
    if (fd >= 0) close(fd);
  if (p_.interface != Personality::Interface::lbserver) unlink(pathlink_.c_str());
}

// A new pty, with the link pointing at it (under m_ or before the thread).
void FakeLocoNet::openlink() {
  if (masterfd_ >= 0) close(masterfd_);
  // Non-blocking, because the thread reads and writes it while holding m_.
  masterfd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  grantpt(masterfd_);
  unlockpt(masterfd_);
  device_ = ptsname(masterfd_);
  // The slave opened once keeps the line raw until the backend opens it itself.
  const int slave = open(device_.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  close(slave);
  const std::string tmp = pathlink_ + ".new";
  unlink(tmp.c_str());
  // The rename replaces the old link in one step, so a backend that looks for the path at any
  // moment finds the old pty or the new one.
  if (symlink(device_.c_str(), tmp.c_str()) == 0) rename(tmp.c_str(), pathlink_.c_str());
  // Half a message from the old pty must not be completed by bytes from the new one.
  partial_.clear();
  ++connections_;
}

loconet::Target FakeLocoNet::target() const {
  loconet::Target t;
  std::string why;
  loconet::parsetarget(where(), t, why);
  return t;
}

std::string FakeLocoNet::where() const {
  if (p_.interface == Personality::Interface::lbserver) return "127.0.0.1:" + std::to_string(port_);
  return pathlink_;
}

void FakeLocoNet::wake() {
  const char b = 1;
  if (write(wakewrite_, &b, 1) < 0) {
    // Full: a wake is already waiting.
  }
}

// Each pass does what is due under m_, then sleeps until the next thing is due, 50 ms at most. The
// lock is released for the poll, so that tests can look and act meanwhile.
void FakeLocoNet::run() {
  char buffer[512];
  for (;;) {
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(50);
    int fd;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      const auto now = Clock::now();
      purge(now);
      bus(now);
      for (auto it = timers_.begin(); it != timers_.end();) {
        if (now < it->at) {
          next = std::min(next, it->at);
          ++it;
          continue;
        }
        // An empty message stands for a programming task that never gets its result. The
        // programmer is still freed, so a later task is accepted.
        if (!it->message.empty()) answers_.push_back({it->message, From::station});
        progbusy_ = false;
        it = timers_.erase(it);
      }
      // One waiting switch command is worked off per dcc_packet; station() refuses new ones while
      // the count stands at dcc_queue.
      if (dccwaiting_ > 0 && now >= dccdrain_) {
        --dccwaiting_;
        dccdrain_ = now + p_.dcc_packet;
      }
      if (!queue_.empty() || !answers_.empty()) next = std::min(next, busfree_);
      fd = p_.interface == Personality::Interface::lbserver ? clientfd_ : masterfd_;
    }
    // poll() skips a negative descriptor, so a client that is not connected needs no case of its
    // own.
    pollfd fds[3] = {{wakeread_, POLLIN, 0}, {fd, POLLIN, 0}, {listenfd_, POLLIN, 0}};
    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the time came. The clamp
    // keeps a time already past from becoming a negative timeout, which poll() takes as forever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    poll(fds, 3, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50)));
    if (fds[0].revents & POLLIN)
      while (read(wakeread_, buffer, sizeof buffer) > 0) {
      }
    if (fds[2].revents & POLLIN) {
      const int c = accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(m_);
      // One client at a time: a new connection replaces the old one, and the old one's unfinished
      // line is dropped.
      if (clientfd_ >= 0) close(clientfd_);
      clientfd_ = c;
      line_.clear();
      ++connections_;
      sendtoclient({}, true);
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readclient();
  }
}

void FakeLocoNet::readclient() {
  uint8_t buffer[512];
  std::unique_lock lock(m_);
  const bool lines = p_.interface == Personality::Interface::lbserver;
  const int fd = lines ? clientfd_ : masterfd_;
  // With overrun on, only the first 8 bytes of what has piled up are kept.
  const ssize_t n = read(fd, buffer, overrun_ ? overrunbuffer : sizeof buffer);
  // On TCP, 0 means the client has closed. A pty with no one at the other end fails the read while
  // poll() keeps reporting a hang-up, so without the rest below the loop would spin.
  if (n <= 0) {
    if (lines && n == 0) {
      close(clientfd_);
      clientfd_ = -1;
    }
    if (lines) return;
    // Nobody has the pty open: a moment's rest, with the station free to be looked at.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  if (overrun_) {
    // What came past the interface's small buffer meanwhile is gone.
    uint8_t lost[512];
    while (read(fd, lost, sizeof lost) > 0) {
    }
  }
  if (!lines) {
    takebytes(buffer, static_cast<size_t>(n));
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(buffer[i]);
    // Either character ends a line, so CR LF yields a second, empty line, which is skipped.
    if (c == '\r' || c == '\n') {
      if (!line_.empty()) takeline(line_);
      line_.clear();
    } else {
      line_ += c;
    }
  }
}

// Messages may arrive in pieces, so partial_ lives on between reads. A byte with bit 7 set starts
// a new message and drops an unfinished one; bytes before the first such byte are skipped.
void FakeLocoNet::takebytes(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] & 0x80) partial_.clear();
    if (partial_.empty() && !(data[i] & 0x80)) continue;
    partial_.push_back(data[i]);
    const size_t want = messagelength(partial_);
    // A variable-length message that claims 0 or 1 bytes could never be completed.
    if (partial_.size() >= 2 && want < 2) partial_.clear();
    if (want >= 2 && partial_.size() == want) {
      takemessage(partial_);
      partial_.clear();
    }
  }
}

// "SEND A0 2F 00 70": a message with a bad checksum is not sent, and not echoed.
void FakeLocoNet::takeline(const std::string& line) {
  if (line.rfind("SEND ", 0) != 0) return;
  Bytes m;
  // Each byte takes three characters, two digits and a blank, starting after "SEND ": positions 5,
  // 8, 11 and 14 in the example.
  for (size_t i = 5; i + 1 < line.size() + 1; i += 3)
    m.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
  if (m.empty() || !(m[0] & 0x80) || messagelength(m) != m.size()) return;
  takemessage(m);
}

void FakeLocoNet::takemessage(const Bytes& m) {
  if (!goodsum(m)) return;
  // Recorded before the tests for the mode message and a dead interface, so a test sees what the
  // backend wrote even when it goes no further. A message with a bad checksum is not recorded.
  received_.push_back({Clock::now(), hexof(m)});
  changed_.notify_all();
  // The mode message is the interface's own.
  if (m[0] == 0xD3) return;
  if (dead_) return;
  queue_.push_back({m, From::client});
}

// To the client: raw bytes on the pty, or a RECEIVE line (VERSION for none).
void FakeLocoNet::sendtoclient(const Bytes& bytes, bool lines) {
  if (lines) {
    if (clientfd_ < 0) return;
    const std::string text =
        bytes.empty() ? "VERSION JMRI Server 5.4\r\n" : "RECEIVE " + hexof(bytes) + "\r\n";
    if (send(clientfd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
      // The client has gone: its close is read next.
    }
    return;
  }
  if (masterfd_ >= 0 && write(masterfd_, bytes.data(), bytes.size()) < 0) {
    // Nobody has the pty open: the bytes are gone, as on an unplugged cable.
  }
}

// The next message goes on the bus once it is free: the station's answers first.
void FakeLocoNet::bus(Clock::time_point now) {
  const bool lines = p_.interface == Personality::Interface::lbserver;
  // Goes round again only past station answers that are dropped because the station is off or the
  // interface dead; those take no bus time. Once a message is sent the function returns.
  while (now >= busfree_ && (!answers_.empty() || !queue_.empty())) {
    auto& from = !answers_.empty() ? answers_ : queue_;
    // A copy, because the element is removed next and station() may add to the same queues.
    const OnBus m = from.front();
    from.pop_front();
    if (m.from == From::station && (off_ || dead_)) continue;
    // The bus is taken for the pause plus the message's own bytes: a 4-byte message blocks it for
    // backoff + 4 * byte_time.
    busfree_ = now + p_.backoff + p_.byte_time * static_cast<int>(m.message.size());
    // The fragment goes out ahead of the whole message, so the client has to drop the two bytes
    // when the next first byte comes.
    if (collide_) {
      collide_ = false;
      if (!dead_) sendtoclient(Bytes{0xA0, 0x05}, lines);  // cut short by the BREAK
    }
    // An interface without echo hides only the client's own messages; those of the station and the
    // handheld still arrive.
    const bool echo = p_.interface != Personality::Interface::noecho || m.from != From::client;
    if (echo && !dead_) sendtoclient(m.message, lines);
    if (m.from == From::client && lines && clientfd_ >= 0)
      send(clientfd_, "SENT OK\r\n", 9, MSG_NOSIGNAL);
    // Every receiver drops a message whose checksum is wrong, the station too.
    if (!off_ && !dead_ && goodsum(m.message)) station(m);
    changed_.notify_all();
    return;
  }
}

// The 04h bit is always set, so with power on, running and no programming under way this is 07h.
uint8_t FakeLocoNet::trk() const {
  return static_cast<uint8_t>((power_ ? 0x01 : 0) | (running_ ? 0x02 : 0) | 0x04 |
                              (progbusy_ ? 0x08 : 0));
}

// 13 bytes plus the sum make the 0Eh (14) announced in the second byte. The address is split into
// 7-bit halves: 3000 goes out as 38h and 17h, since 23 * 128 + 56 = 3000.
Bytes FakeLocoNet::slotmessage(int n) const {
  const SlotData& s = slots_[static_cast<size_t>(n)];
  return withsum({0xE7, 0x0E, static_cast<uint8_t>(n), s.stat1,
                  static_cast<uint8_t>(s.address & 0x7F), s.spd, s.dirf, trk(), 0x00,
                  static_cast<uint8_t>((s.address >> 7) & 0x7F), s.snd, 0x00, 0x00});
}

void FakeLocoNet::answer(const Bytes& m) { answers_.push_back({m, From::station}); }

// A slot counts as taken when either of the 30h bits is set. 0 means none, which is unambiguous
// because the search starts at slot 1. The caller holds m_.
int FakeLocoNet::findslot(int address) const {
  for (int n = 1; n <= p_.slots; ++n)
    if (slots_[n].address == address && (slots_[n].stat1 & 0x30) != 0) return n;
  return 0;
}

// What the station does with a message on the bus.
void FakeLocoNet::station(const OnBus& on) {
  const Bytes& m = on.message;
  const auto now = Clock::now();
  const int s = m.size() > 1 ? m[1] : 0;
  const bool loco = s >= 1 && s <= p_.slots;
  switch (m[0]) {
    case 0x82:
      power_ = false;
      return;
    case 0x83:
      power_ = running_ = true;
      return;
    case 0x85:
      if (p_.stop_of_all) running_ = false;
      return;
    case 0xBF:
      locoadr(m[1] << 7 | m[2]);
      return;
    case 0xBA:
      // Only a move of a slot onto itself is carried out, and it is what marks the slot in use;
      // other moves are refused.
      if (!loco || m[1] != m[2]) {
        answer(withsum({0xB4, 0x3A, 0x00}));
        return;
      }
      slots_[s].stat1 = static_cast<uint8_t>((slots_[s].stat1 & ~0x30) | 0x30);
      slots_[s].refreshed = now;
      answer(slotmessage(s));
      return;
    case 0xB5:
      if (loco) slots_[s].stat1 = m[2];
      return;
    case 0xBB:
      // Any slot can be read, free ones and those above p_.slots too. A read does not count as a
      // refresh.
      if (s <= 127) answer(slotmessage(s));
      return;
    case 0xA0:
    case 0xA1:
    case 0xA2:
      if (!loco) return;
      if (m[0] == 0xA0) slots_[s].spd = m[2];
      if (m[0] == 0xA1) slots_[s].dirf = m[2];
      if (m[0] == 0xA2) slots_[s].snd = m[2];
      // Speed always restarts the purge time; direction and functions do so only with
      // purge_by_functions. Otherwise a locomotive whose functions alone are used still loses its
      // slot.
      if (m[0] == 0xA0 || p_.purge_by_functions) slots_[s].refreshed = now;
      return;
    case 0xB0: {
      // The low four bits of the third byte extend the number: 05h and 31h give 5 + 1 * 128 = 133.
      const int number = m[1] | (m[2] & 0x0F) << 7;
      if ((p_.rejects_switches_when_off && !power_) || dccwaiting_ >= p_.dcc_queue) {
        answer(withsum({0xB4, 0x30, 0x00}));
        return;
      }
      // The first command in an empty queue starts the drain time; later ones wait behind it.
      if (dccwaiting_++ == 0) dccdrain_ = now + p_.dcc_packet;
      // outputs_ holds just the outputs that are on, with the 20h bit as the value; switching one
      // off removes it.
      if (m[2] & 0x10)
        outputs_[number] = (m[2] & 0x20) != 0;
      else
        outputs_.erase(number);
      return;
    }
    case 0xEF:
      if (m[2] == 0x7C)
        programtask(m);
      else
        answer(withsum({0xB4, 0x6F, 0x7F}));
      return;
    default:
      return;
  }
}

// Gives the slot that already has the address, or else the first free one. A newly given slot
// stays free in its status until the client's NULL move, so findslot() does not find it yet.
void FakeLocoNet::locoadr(int address) {
  if (const int n = findslot(address)) {
    answer(slotmessage(n));
    return;
  }
  for (int n = 1; n <= p_.slots; ++n) {
    SlotData& s = slots_[n];
    if ((s.stat1 & 0x30) != 0) continue;
    s = SlotData{.stat1 = 0x00, .address = address};
    // Built before the race below changes the slot, so the client reads its own address in a slot
    // that is no longer its own. The handheld's move goes to the front of queue_ and is thus on
    // the bus before the client's, whose answer then shows the other address.
    answer(slotmessage(n));
    if (race_) {
      // The handheld's own request and NULL move go between.
      s = SlotData{.stat1 = 0x30, .address = *race_, .refreshed = Clock::now()};
      queue_.push_front(
          {withsum({0xBA, static_cast<uint8_t>(n), static_cast<uint8_t>(n)}), From::handheld});
      race_.reset();
    }
    return;
  }
  answer(withsum({0xB4, 0x3F, 0x00}));
}

// Slot 124: the LONG_ACK at once, the result after the programming time; a second
// task while one runs is refused. Ops writes are taken blind.
void FakeLocoNet::programtask(const Bytes& m) {
  if (progbusy_) {
    answer(withsum({0xB4, 0x6F, 0x00}));
    return;
  }
  const uint8_t pcmd = m[3];
  if (pcmd & 0x04) {
    answer(withsum({0xB4, 0x6F, 0x40}));
    return;
  }
  // Any acknowledgement but 01h ends the task here: nothing is read or written and no result
  // follows.
  answer(withsum({0xB4, 0x6F, progack_}));
  if (progack_ != 0x01) return;
  progbusy_ = true;
  // The CV number is sent less one, its upper bits spread over m[8]. For CV 257, m[8] = 10h and
  // m[9] = 0: 10h >> 3 = 2, 2 << 7 = 256, plus 1.
  const int cv = ((((m[8] & 0x30) >> 3) | (m[8] & 0x01)) << 7 | m[9]) + 1;
  // Bit 7 of the value travels as bit 1 of m[8]: 200 (C8h) arrives as 02h and 48h. The reply
  // splits its result the same way.
  const int value = ((m[8] & 0x02) << 6) | m[10];
  uint8_t pstat = progstat_;
  // A missing decoder overrides the status set by programmer(). With any status but 0 a write
  // leaves the CV as it was and the result is 0.
  if (!decoder_) pstat = 0x01;
  int result = 0;
  // The CV changes at once, before the timer delivers the result, so cv() can show the new value
  // while the backend still waits.
  if (pstat == 0 && (pcmd & 0x40)) cvs_[cv] = value;
  if (pstat == 0) result = cvs_[cv];
  // Service-mode answers carry junk in HOPSA and LOPSA (a DCS240 does).
  Bytes reply = withsum({0xE7, 0x0E, 0x7C, pcmd, pstat, 0x03, 0x04, trk(),
                         static_cast<uint8_t>((m[8] & 0x31) | ((result >> 6) & 0x02)), m[9],
                         static_cast<uint8_t>(result & 0x7F), 0x7F, 0x7F});
  timers_.push_back({Clock::now() + p_.program_time, hangs_ ? Bytes{} : reply});
}

// Silent, as on a real station: only a read of the slot shows it.
void FakeLocoNet::purge(Clock::time_point now) {
  for (int n = 1; n <= p_.slots; ++n) {
    SlotData& s = slots_[n];
    // Only slots with both 30h bits set age. One lowered to 10h keeps its address and is still
    // found, but is not purged again.
    if ((s.stat1 & 0x30) != 0x30 || now - s.refreshed < p_.purge) continue;
    s.stat1 = static_cast<uint8_t>((s.stat1 & ~0x30) | (p_.purge_frees ? 0x00 : 0x10));
    if (p_.purge_stops || p_.purge_frees) s.spd = 0;
  }
}

// The interface goes on echoing what the client sends; commands are not carried out and answers
// are dropped.
void FakeLocoNet::stationoff(bool on) {
  std::lock_guard lock(m_);
  off_ = on;
}

// Messages are still recorded, but nothing comes back and none reaches the station, the handheld's
// included.
void FakeLocoNet::deadinterface(bool on) {
  std::lock_guard lock(m_);
  dead_ = on;
}

// On TCP the listening socket stays open, so the client can connect again; on a pty the link moves
// to a new device.
void FakeLocoNet::droplink() {
  std::lock_guard lock(m_);
  if (p_.interface == Personality::Interface::lbserver) {
    if (clientfd_ >= 0) close(clientfd_);
    clientfd_ = -1;
    return;
  }
  openlink();
}

// Queues a harmless read of slot 0, so that there is a message to collide even on a quiet bus.
// Whichever message goes out next takes the collision.
void FakeLocoNet::collide() {
  std::lock_guard lock(m_);
  collide_ = true;
  queue_.push_back({withsum({0xBB, 0x00, 0x00}), From::handheld});
  wake();
}

void FakeLocoNet::badchecksum() {
  std::lock_guard lock(m_);
  // A0h ^ 01h ^ 20h = 81h, so the sum should be 7Eh, not 00h. The client gets the message, and the
  // station ignores it.
  queue_.push_back({Bytes{0xA0, 0x01, 0x20, 0x00}, From::handheld});
  wake();
}

void FakeLocoNet::overrun(bool on) {
  std::lock_guard lock(m_);
  overrun_ = on;
}

// The slot changes at once, while the two messages only let the client overhear it. Uses the slot
// that has the address, or else the first free one; with none free nothing happens.
void FakeLocoNet::handheldtake(int address) {
  std::lock_guard lock(m_);
  int n = findslot(address);
  for (int f = 1; !n && f <= p_.slots; ++f)
    if ((slots_[f].stat1 & 0x30) == 0) n = f;
  if (!n) return;
  slots_[n] = SlotData{.stat1 = 0x30, .address = address, .refreshed = Clock::now()};
  queue_.push_back(
      {withsum({0xBF, static_cast<uint8_t>(address >> 7), static_cast<uint8_t>(address & 0x7F)}),
       From::handheld});
  queue_.push_back(
      {withsum({0xBA, static_cast<uint8_t>(n), static_cast<uint8_t>(n)}), From::handheld});
  wake();
}

// The slot changes only when the message has crossed the bus, so a test has to wait before it
// looks. An address without a slot is ignored.
void FakeLocoNet::handheldspeed(int address, uint8_t spd) {
  std::lock_guard lock(m_);
  const int n = findslot(address);
  if (n) queue_.push_back({withsum({0xA0, static_cast<uint8_t>(n), spd}), From::handheld});
  wake();
}

void FakeLocoNet::handhelddirf(int address, uint8_t dirf) {
  std::lock_guard lock(m_);
  const int n = findslot(address);
  if (n) queue_.push_back({withsum({0xA1, static_cast<uint8_t>(n), dirf}), From::handheld});
  wake();
}

// Status 10h leaves the slot findable by its address but no longer subject to the purge.
void FakeLocoNet::handheldrelease(int address) {
  std::lock_guard lock(m_);
  const int n = findslot(address);
  if (n) queue_.push_back({withsum({0xB5, static_cast<uint8_t>(n), 0x10}), From::handheld});
  wake();
}

void FakeLocoNet::handheldpower(bool on) {
  std::lock_guard lock(m_);
  queue_.push_back({withsum({static_cast<uint8_t>(on ? 0x83 : 0x82)}), From::handheld});
  wake();
}

void FakeLocoNet::handheldstop() {
  std::lock_guard lock(m_);
  queue_.push_back({withsum({0x85}), From::handheld});
  wake();
}

// Armed for one use: the next request that is given a free slot sets it off, while a request for
// an address already in a slot leaves it waiting.
void FakeLocoNet::handheldrace(int address) {
  std::lock_guard lock(m_);
  race_ = address;
}

void FakeLocoNet::decoder(bool present) {
  std::lock_guard lock(m_);
  decoder_ = present;
}

void FakeLocoNet::setcv(int cv, int value) {
  std::lock_guard lock(m_);
  cvs_[cv] = value;
}

int FakeLocoNet::cv(int cv) const {
  std::lock_guard lock(m_);
  const auto it = cvs_.find(cv);
  return it == cvs_.end() ? 0 : it->second;
}

void FakeLocoNet::programmer(uint8_t ack, uint8_t pstat) {
  std::lock_guard lock(m_);
  progack_ = ack;
  progstat_ = pstat;
}

void FakeLocoNet::programmerhangs(bool on) {
  std::lock_guard lock(m_);
  hangs_ = on;
}

std::optional<FakeLocoNet::SlotData> FakeLocoNet::slotof(int address) const {
  std::lock_guard lock(m_);
  const int n = findslot(address);
  if (!n) return std::nullopt;
  return slots_[n];
}

// A number outside 0 to 127 throws, through at().
FakeLocoNet::SlotData FakeLocoNet::slot(int number) const {
  std::lock_guard lock(m_);
  return slots_.at(static_cast<size_t>(number));
}

bool FakeLocoNet::power() const {
  std::lock_guard lock(m_);
  return power_;
}

bool FakeLocoNet::running() const {
  std::lock_guard lock(m_);
  return running_;
}

std::map<int, bool> FakeLocoNet::outputs() const {
  std::lock_guard lock(m_);
  return outputs_;
}

// Holds the client's messages only, in order of arrival and with their times; the handheld's are
// not among them.
std::vector<FakeLocoNet::Got> FakeLocoNet::got() const {
  std::lock_guard lock(m_);
  return received_;
}

std::vector<std::string> FakeLocoNet::received() const {
  std::lock_guard lock(m_);
  std::vector<std::string> messages;
  for (const Got& g : received_) messages.push_back(g.message);
  return messages;
}

// Bypasses the queue and the bus timing, so the text can land between any two messages.
void FakeLocoNet::garble(const std::string& raw) {
  std::lock_guard lock(m_);
  if (p_.interface != Personality::Interface::lbserver) {
    if (masterfd_ >= 0 && write(masterfd_, raw.data(), raw.size()) < 0) {
      // Nobody has the pty open.
    }
    return;
  }
  const std::string line = raw + "\r\n";
  if (clientfd_ >= 0) send(clientfd_, line.data(), line.size(), MSG_NOSIGNAL);
}

size_t FakeLocoNet::count(const std::string& prefix) const {
  std::lock_guard lock(m_);
  return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), [&](const Got& g) {
    return g.message.rfind(prefix, 0) == 0;
  }));
}

// On TCP this counts accepted clients; on a pty it counts the devices made, the first included,
// whether or not the backend opened them.
size_t FakeLocoNet::connections() const {
  std::lock_guard lock(m_);
  return connections_;
}

// Looks at all messages since the start, so one that came before the call satisfies it at once.
bool FakeLocoNet::waitfor(const std::string& prefix, std::chrono::milliseconds limit) {
  return waitfor([&] { return count(prefix) > 0; }, limit);
}

bool FakeLocoNet::waitfor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Called without m_, because count() and the other getters lock it themselves and the mutex is
    // not recursive.
    if (pred()) return true;
    std::unique_lock lock(m_);
    // Wakes after 10 ms even without a notice, since a purge, for one, sends none and a notice may
    // fall between the test and the wait.
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return pred();
}
