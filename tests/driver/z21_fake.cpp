/*
 * Plays a Z21 command station on a loopback UDP socket, with one thread that receives, keeps
 * deadlines and sends. Each datagram is split into records, and each record changes the station's
 * state and appends answers or broadcasts to the output of the clients concerned; a flush then
 * sends every client its output as one datagram. A programming answer waits as a pending operation
 * until the thread finds it due. The tests call in from their own thread, so public methods that
 * touch the state take the mutex, and the private helpers expect it to be held already.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "driver/z21fake.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = z21::Bytes;

constexpr uint32_t basicflag = 0x00000001, everylocoflag = 0x00010000;
// A client follows at most this many locomotives; one more pushes out the one it asked about
// longest ago.
constexpr size_t subscriptions = 16;

// Only the low 16 bits go out, low byte first: 0x0120 becomes 20 01. A 32-bit value takes two
// calls, low half first.
void le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The length field counts itself and the header, so four bytes of data give 08 00.
Bytes lan(uint16_t header, const Bytes& data) {
  Bytes b;
  le16(b, static_cast<uint32_t>(4 + data.size()));
  le16(b, header);
  for (uint8_t v : data) b.push_back(v);
  return b;
}

Bytes lan32(uint16_t header, uint32_t v) {
  Bytes d;
  le16(d, v);
  le16(d, v >> 16);
  return lan(header, d);
}

// The XOR covers the data but not the LAN header: 61 82 gets E3, and the record is 07 00 40 00 61
// 82 E3.
Bytes xrecord(Bytes data) {
  uint8_t x = 0;
  for (uint8_t v : data) x ^= v;
  data.push_back(x);
  return lan(0x40, data);
}

// The shortest valid record has four header bytes, one X-header and the XOR byte. The loop
// compares i + 1 with the size because size() - 1 would wrap around for an empty record.
bool checks(const Bytes& r) {
  uint8_t x = 0;
  for (size_t i = 4; i + 1 < r.size(); ++i) x ^= r[i];
  return r.size() >= 6 && x == r.back();
}

// The top two bits of the high byte only mark a long address and are masked off: C3 E8 is 1000.
int addressof(uint8_t msb, uint8_t lsb) { return (msb & 0x3F) << 8 | lsb; }

const Bytes unknowncommand = xrecord({0x61, 0x82});
// The key of the client without a socket. Real keys are the raw bytes of a socket address, which
// has another length, so the two cannot meet.
const std::string other = "another client";

// Expects two digits and one separator per byte, as in "07 00 40", hence the step of three. The
// separator is not looked at, and stoi throws on anything that does not start as a number.
Bytes frombytes(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// When the kernel took a datagram in, on the steady clock: the fake's own thread may
// come to it late on a busy machine, and the tests measure the backend's timing.
std::chrono::steady_clock::time_point arrival(msghdr& msg) {
  // The kernel's stamp is wall time, so only its age is used: a datagram stamped 3 ms ago gets the
  // steady time of now minus 3 ms. If the wall clock was set back meanwhile the age is negative
  // and counts as zero. Without a stamp the result is simply now.
  const auto now = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec at, wall;
    // Copied out because the control data need not be aligned for a timespec.
    std::memcpy(&at, CMSG_DATA(c), sizeof at);
    clock_gettime(CLOCK_REALTIME, &wall);
    const auto age = std::chrono::seconds(wall.tv_sec - at.tv_sec) +
                     std::chrono::nanoseconds(wall.tv_nsec - at.tv_nsec);
    return now - std::max<std::chrono::steady_clock::duration>(age, {});
  }
  return now;
}

}  // namespace

FakeZ21::FakeZ21(Firmware firmware, uint16_t port) : firmware_(firmware) {
  for (int& v : cvs_) v = 0;
  // CVs are held from index 0, so this is CV 1, the decoder's short address.
  cvs_[0] = 3;
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int on = 1;
  // Makes the kernel attach the time of arrival to each datagram.
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  socklen_t length = sizeof a;
  // With port 0 the kernel picks a free one, and this is how target() learns which.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeread_ = fds[0];
    wakewrite_ = fds[1];
  }
  // Started last, since the thread uses the socket and the pipe at once.
  thread_ = std::thread(&FakeZ21::run, this);
}

FakeZ21::~FakeZ21() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  // Ends a poll under way, so the join does not wait out its timeout. The descriptors are closed
  // only after the join, as the thread may use them until then.
  wake();
  thread_.join();
  close(fd_);
  close(wakeread_);
  close(wakewrite_);
}

z21::Target FakeZ21::target() const {
  return {"127.0.0.1", port_, "127.0.0.1:" + std::to_string(port_)};
}

void FakeZ21::wake() {
  const char b = 1;
  if (write(wakewrite_, &b, 1) < 0) {
    // a wake-up is already waiting
  }
}

// Each pass settles what has come due, flushes, and then waits at most 20 ms for a datagram, so a
// timed answer can be up to that much late. The mutex is released before the poll, or every call
// from a test would wait for it.
void FakeZ21::run() {
  char drain[64];
  for (;;) {
    int timeout = 20;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      const auto now = Clock::now();
      expire(now);
      if (booted_ && now >= *booted_) booted_.reset();
      if (pending_ && now >= pending_->done) {
        // The asker may have logged off or expired in the meantime. Its answer is then discarded,
        // but the operation still ends and the next one can start.
        auto c = clients_.find(pending_->client);
        if (c != clients_.end())
          c->second.out.insert(c->second.out.end(), pending_->reply.begin(), pending_->reply.end());
        pending_.reset();
        changed_.notify_all();
      }
      flush();
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeread_, POLLIN, 0}};
    poll(fds, 2, timeout);
    if (fds[1].revents & POLLIN)
      while (read(wakeread_, drain, sizeof drain) > 0) {
      }
    if (fds[0].revents & POLLIN) receive();
  }
}

// Reads until the non-blocking socket has nothing more. An empty datagram ends the loop too; poll
// reports whatever is still queued on the next pass.
void FakeZ21::receive() {
  uint8_t buffer[2048];
  for (;;) {
    sockaddr_storage from{};
    iovec io{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &msg, 0);
    if (n <= 0) return;
    const socklen_t length = msg.msg_namelen;
    const Clock::time_point at = arrival(msg);
    std::lock_guard lock(m_);
    // Discarded before it is parsed: such a datagram is not in got() and does not keep its client
    // alive.
    if (silent_ || booted_ || lost(losstowards_)) continue;
    const auto records = z21::split(buffer, static_cast<size_t>(n));
    // One matching record loses the whole datagram, and the count goes down by datagrams, not by
    // records.
    if (lose_ > 0 && std::any_of(records.begin(), records.end(), [&](const Bytes& r) {
          return z21::hex(r).starts_with(losing_);
        })) {
      --lose_;
      continue;
    }
    // The address with its port identifies a client, so two sockets of one program are two
    // clients.
    const std::string key(reinterpret_cast<const char*>(&from), length);
    Client& c = clients_[key];
    if (c.length == 0) {
      c.address = from;
      c.length = length;
    }
    if (first_.empty()) first_ = key;
    c.heard = Clock::now();
    const size_t datagram = datagramsin_++;
    for (const Bytes& r : records) {
      got_.push_back({at, z21::hex(r), datagram});
      // Looked up again for every record, because a logoff erases the client that c refers to. The
      // records after a logoff in the same datagram are ignored.
      auto it = clients_.find(key);
      if (it == clients_.end()) break;  // logged off
      take(it->second, r);
    }
    changed_.notify_all();
    // Only after the last record, so that the answers to one datagram leave together.
    flush();
  }
}

// The one-minute rule: a silent client is no client, its flags and subscriptions gone.
void FakeZ21::expire(Clock::time_point now) {
  std::erase_if(clients_,
                [&](const auto& c) { return now - c.second.heard >= firmware_.client_timeout; });
}

// What one event or one incoming datagram made goes out as one datagram per client.
void FakeZ21::flush() {
  // While held, output piles up per client, and the flush after the hold sends it all as one
  // datagram.
  if (holding_) return;
  for (auto& [key, c] : clients_) {
    if (c.out.empty()) continue;
    // The order matters: drop() counts only datagrams that would otherwise have gone out. The
    // client without a socket has length 0 and is passed over. What is not sent is cleared all the
    // same, so it is lost and not merely late.
    if (!silent_ && !booted_ && c.length > 0 && !dropped(c.out) && !lost(lossfrom_)) {
      sendto(fd_, c.out.data(), c.out.size(), 0, reinterpret_cast<sockaddr*>(&c.address), c.length);
      ++datagramsout_;
    }
    c.out.clear();
  }
}

// Needs the four header bytes to be there. The reply is only queued in the client's output; the
// caller flushes.
void FakeZ21::take(Client& from, const Bytes& r) {
  const uint16_t header = static_cast<uint16_t>(r[2] | r[3] << 8);
  const auto reply = [&](const Bytes& b) { from.out.insert(from.out.end(), b.begin(), b.end()); };
  switch (header) {
    case 0x10:  // LAN_GET_SERIAL_NUMBER
      reply(lan32(0x10, firmware_.serial));
      break;
    case 0x1A:  // LAN_GET_HWINFO, from 1.20; an unknown LAN header gets no answer
      if (!knows(0x0120) && firmware_.jmri) reply(unknowncommand);
      if (knows(0x0120)) {
        Bytes d;
        le16(d, firmware_.hardware);
        le16(d, firmware_.hardware >> 16);
        // Version is a 32-bit field here, so 0x0120 goes as 20 01 00 00.
        le16(d, firmware_.version);
        le16(d, 0);
        reply(lan(0x1A, d));
      }
      break;
    case 0x18:  // LAN_GET_CODE, from 1.28
      if (knows(0x0128)) reply(lan(0x18, {firmware_.code}));
      if (!knows(0x0128) && firmware_.jmri) reply(unknowncommand);
      break;
    case 0x30:  // LAN_LOGOFF
      for (auto it = clients_.begin(); it != clients_.end(); ++it)
        if (&it->second == &from) {
          // From here on the reference from is dead, so neither this method nor its caller may
          // touch it again.
          clients_.erase(it);
          break;
        }
      break;
    case 0x50:  // LAN_SET_BROADCASTFLAGS: only the bits it knows
      // A record of another length leaves the old flags as they are. Bits outside keptflags()
      // vanish silently, and the client sees that only by asking for its flags.
      if (r.size() == 8)
        from.flags =
            keptflags() & static_cast<uint32_t>(r[4] | r[5] << 8 | r[6] << 16 | r[7] << 24);
      break;
    case 0x51:  // LAN_GET_BROADCASTFLAGS
      reply(lan32(0x51, from.flags));
      break;
    case 0x85:  // LAN_SYSTEMSTATE_GETDATA
      reply(firmware_.jmri ? unknowncommand : systemstate());
      break;
    case 0x40:
      if (checks(r)) xbus(from, r);  // a bad XOR byte gets no answer
      break;
    default:
      if (firmware_.jmri) reply(unknowncommand);
      break;
  }
}

void FakeZ21::xbus(Client& from, const Bytes& r) {
  const auto reply = [&](const Bytes& b) { from.out.insert(from.out.end(), b.begin(), b.end()); };
  const Bytes x(r.begin() + 4, r.end() - 1);
  // A locked station ignores driving, functions and switches without an answer; power, stop and
  // queries still work.
  const bool locked = firmware_.code == 1;
  // The first two bytes select the command. A lone 80 becomes 0x8000, the same as 80 00, which is
  // why that case looks at the size as well.
  const uint16_t two = x.size() >= 2 ? static_cast<uint16_t>(x[0] << 8 | x[1]) : x[0] << 8;
  // A return means the command was dealt with; a break goes on to the tests below and, if none
  // fits, to the unknown-command answer.
  switch (two) {
    case 0x2121:  // LAN_X_GET_VERSION
      reply(xrecord({0x63, 0x21, 0x30, 0x12}));
      return;
    case 0x2124:  // LAN_X_GET_STATUS
      reply(xrecord({0x62, 0x22, central()}));
      return;
    case 0xF10A:  // LAN_X_GET_FIRMWARE_VERSION
      reply(xrecord({0xF3, 0x0A, static_cast<uint8_t>(firmware_.version >> 8),
                     static_cast<uint8_t>(firmware_.version)}));
      return;
    case 0x2180:
      // There is no direct reply: the sender learns of the change only through the broadcast, if
      // it has the flag for it.
      power(false);
      return;
    case 0x2181:
      power(true);
      return;
    case 0x8000:  // LAN_X_SET_STOP is the X-header alone
      if (x.size() == 1) {
        stopall();
        return;
      }
      break;
    case 0xE3F0: {  // LAN_X_GET_LOCO_INFO: subscribes
      if (x.size() != 4) break;
      const int a = addressof(x[2], x[3]);
      // Removing the address first makes a repeated request the newest subscription instead of a
      // second entry.
      std::erase(from.subscribed, a);
      from.subscribed.push_back(a);
      if (from.subscribed.size() > subscriptions) from.subscribed.pop_front();
      reply(locoinfo(a, from));
      return;
    }
    case 0xE344:  // LAN_X_PURGE_LOCO, from 1.43
      if (!knows(0x0143) || x.size() != 4) break;
      // Only the state goes. Subscriptions stay, and a later query shows a locomotive with default
      // values.
      locos_.erase(addressof(x[2], x[3]));
      return;
    case 0xE6 << 8 | 0x30:  // POM on the main: no answer to a write
      if (x.size() != 7) break;
      return;
    default:
      break;
  }
  if (x[0] == 0xE4 && x.size() == 5) {
    if (!locked) drive(from, x);
    return;
  }
  // Bit 3 is activate and bit 0 the output, reported as 1 or 2: 88 gives position 1 and 89 gives
  // position 2.
  if (x[0] == 0x53 && x.size() == 4) {
    if (locked) return;
    // The activate is broadcast; the deactivate is not.
    if (x[3] & 0x08)
      broadcast(basicflag, xrecord({0x43, x[1], x[2], static_cast<uint8_t>((x[3] & 1) + 1)}));
    return;
  }
  if (two == 0x2311 || two == 0x2412 || two == 0x2211 || two == 0x2312) {
    program(from, x);
    return;
  }
  reply(unknowncommand);
}

void FakeZ21::drive(Client&, const Bytes& x) {
  const int a = addressof(x[2], x[3]);
  Loco& l = locos_[a];
  // A command from a client takes the locomotive back from the handheld, which had marked it busy.
  l.busy = false;
  if ((x[1] & 0xF0) == 0x10) {
    const int s = x[1] & 0x0F;
    // The low digit codes the speed steps: 0 is 14, 3 is 128 and anything else 28.
    l.steps = s == 0 ? 14 : s == 3 ? 128 : 28;
    l.byte = x[4];
  } else if (x[1] == 0xF8) {
    // The low six bits are the function and the top two the action: 0x45 switches F5 on.
    const uint32_t bit = 1u << (x[4] & 0x3F);
    switch (x[4] >> 6) {
      case 0:
        l.functions &= ~bit;
        break;
      case 1:
        l.functions |= bit;
        break;
      case 2:
        l.functions ^= bit;
        break;
      default:
        return;
    }
  } else {
    return;
  }
  // Any accepted speed or function command ends the emergency stop. The sender gets the new state
  // only if it follows the locomotive.
  stopped_ = false;
  tellloco(a);
}

// Programming: the station enters its programming mode, tells every client, and
// answers the asker when the decoder has (or nobody has) acknowledged.
void FakeZ21::program(Client& from, const Bytes& x) {
  // 22 11 reads a register and 23 12 writes one; 23 11 reads a CV and 24 12 writes one. Registers
  // need 1.25, CVs 1.22.
  const bool reg = x[0] == 0x22 || (x[0] == 0x23 && x[1] == 0x12);
  if (!knows(reg ? 0x0125 : 0x0122)) {
    from.out.insert(from.out.end(), unknowncommand.begin(), unknowncommand.end());
    return;
  }
  if (pending_) return;  // one operation at a time: a second one is not heard
  programming_ = true;
  broadcast(basicflag, xrecord({0x61, 0x02}));
  // The mode is on and announced by now, so a hanging programmer looks busy but never answers.
  // Nothing is left pending.
  if (hangs_) return;
  // Indexed by register minus one: register 5 is CV 29, and the 0 for register 6 stands for the
  // page register.
  static constexpr int registercvs[8] = {1, 2, 3, 4, 29, 0, 7, 8};
  int cv;
  int value = -1;
  if (reg) {
    const int r = x[2];
    cv = r >= 1 && r <= 8 ? registercvs[r - 1] : 1;
    if (x[0] == 0x23) value = x[3];
  } else {
    // CVs count from zero in the record: 00 1C is CV 29. The value stays -1 for a read, so that
    // writing 0 still counts as a write.
    cv = (x[2] << 8 | x[3]) + 1;
    if (x[0] == 0x24) value = x[4];
  }
  Pending p;
  std::string key;
  // The key is kept rather than a pointer, because the client can be erased before the answer is
  // due.
  for (const auto& [k, c] : clients_)
    if (&c == &from) key = k;
  p.client = key;
  // A short wins over everything else and is answered on the thread's next pass.
  if (progshort_) {
    p.done = Clock::now();
    p.reply = xrecord({0x61, 0x12});
  } else if (!decoder_) {
    p.done = Clock::now() + firmware_.no_decoder;
    p.reply = xrecord({0x61, 0x13});
  } else {
    // Register 6 is the decoder's page register, behind no CV.
    int& held = cv > 0 ? cvs_[size_t(cv - 1)] : page_;
    // A write takes effect at once; only its answer waits. Reads and writes get the same result
    // record, with the value now held.
    if (value >= 0) held = value;
    const int now = held;
    p.done = Clock::now() + firmware_.cv_read;
    // The CV field of a register result: the register, as this station does it.
    const int field = reg ? x[2] : cv - 1;
    p.reply = xrecord({0x64, 0x14, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field),
                       static_cast<uint8_t>(now)});
  }
  pending_ = p;
}

// LAN_X_LOCO_INFO to the clients that follow the locomotive: its subscribers, and with
// the flag for every locomotive, everyone (1.20-1.23: every locomotive known, each time).
void FakeZ21::tellloco(int address) {
  for (auto& [key, c] : clients_) {
    // A subscription alone is not enough: the basic flag must be set too. A client that qualifies
    // both ways still gets a single record.
    const bool subscribed =
        (c.flags & basicflag) &&
        std::find(c.subscribed.begin(), c.subscribed.end(), address) != c.subscribed.end();
    const bool every = (c.flags & everylocoflag) && knows(0x0120);
    if (!subscribed && !every) continue;
    if (every && !knows(0x0124)) {
      for (const auto& [a, l] : locos_) {
        const Bytes info = locoinfo(a, c);
        c.out.insert(c.out.end(), info.begin(), info.end());
      }
      continue;
    }
    const Bytes info = locoinfo(address, c);
    c.out.insert(c.out.end(), info.begin(), info.end());
  }
}

// Only queues the record; the caller has to flush.
void FakeZ21::broadcast(uint32_t flag, const Bytes& record) {
  for (auto& [key, c] : clients_)
    if (c.flags & flag) c.out.insert(c.out.end(), record.begin(), record.end());
}

// On ends an emergency stop, a short and the programming mode; off ends none of them
// but the short.
void FakeZ21::power(bool on) {
  track_ = on;
  if (on) {
    stopped_ = short_ = programming_ = false;
  }
  broadcast(basicflag, xrecord({0x61, static_cast<uint8_t>(on ? 0x01 : 0x00)}));
}

// Every locomotive stops (and stays stopped); the track stays on.
void FakeZ21::stopall() {
  stopped_ = true;
  // Keeps the direction in bit 7 and clears the speed. No locomotive records follow, so clients
  // must conclude the zero speeds from the stop itself.
  for (auto& [a, l] : locos_) l.byte &= 0x80;
  broadcast(basicflag, xrecord({0x81, 0x00}));
}

Bytes FakeZ21::locoinfo(int address, const Client&) const {
  Loco l;
  // An unknown locomotive is reported with default values and is not added to the map, so asking
  // about one does not create it.
  if (auto it = locos_.find(address); it != locos_.end()) l = it->second;
  const uint8_t kkk = l.steps == 14 ? 0 : l.steps == 128 ? 4 : 2;
  // Addresses from 128 up get the two mark bits: 1000 goes as C3 E8.
  const uint8_t msb = static_cast<uint8_t>((address >> 8) | (address >= 128 ? 0xC0 : 0));
  const uint32_t f = l.functions;
  // F0 sits above F1 to F4 in its byte: F0 and F3 on give 0x14. The following bytes hold eight
  // functions each, from F5.
  Bytes x{0xEF,
          msb,
          static_cast<uint8_t>(address),
          static_cast<uint8_t>(kkk | (l.busy ? 0x08 : 0)),
          l.byte,
          static_cast<uint8_t>((f & 1) << 4 | (f >> 1 & 0x0F)),
          static_cast<uint8_t>(f >> 5),
          static_cast<uint8_t>(f >> 13),
          static_cast<uint8_t>(f >> 21)};
  // From 1.42 F29-F31, and a real Z21 sends the record 21 bytes long.
  if (knows(0x0142)) {
    x.push_back(static_cast<uint8_t>(f >> 29 & 0x07));
    x.resize(16, 0);
  }
  return xrecord(x);
}

// The same byte serves the status answer and the system state. After a short circuit on a running
// track it is 0x06: track off and short.
uint8_t FakeZ21::central() const {
  uint8_t s = 0;
  if (stopped_) s |= 0x01;
  if (!track_) s |= 0x02;
  if (short_) s |= 0x04;
  if (programming_) s |= 0x20;
  return s;
}

Bytes FakeZ21::systemstate() const {
  int running = 0;
  for (const auto& [a, l] : locos_)
    if ((l.byte & 0x7F) > 1) ++running;
  const int main = track_ ? 150 + 300 * running : 0;
  Bytes d;
  le16(d, static_cast<uint32_t>(main));
  le16(d, 0);
  le16(d, static_cast<uint32_t>(main));
  le16(d, 35);
  le16(d, 18500);
  le16(d, 17800);
  d.push_back(central());
  d.push_back(short_ ? 0x08 : 0x00);
  d.push_back(0);
  d.push_back(knows(0x0142) ? (firmware_.code ? 0xF1 : 0x71) : 0);
  return lan(0x84, d);
}

// Read when a programming request arrives. An operation already pending keeps the outcome it was
// given then.
void FakeZ21::decoder(bool present) {
  std::lock_guard lock(m_);
  decoder_ = present;
}

void FakeZ21::programmingshort(bool on) {
  std::lock_guard lock(m_);
  progshort_ = on;
}

void FakeZ21::programminghangs(bool on) {
  std::lock_guard lock(m_);
  hangs_ = on;
}

// CVs count from 1 here; at() throws for 0 and for numbers past the end.
void FakeZ21::setcv(int cv, int value) {
  std::lock_guard lock(m_);
  cvs_.at(size_t(cv - 1)) = value;
}

int FakeZ21::cv(int cv) const {
  std::lock_guard lock(m_);
  return cvs_.at(size_t(cv - 1));
}

// Works in both directions, while deadlines keep running: an answer that comes due during the
// silence is discarded, not saved up.
void FakeZ21::silent(bool on) {
  std::lock_guard lock(m_);
  silent_ = on;
}

// Concerns datagrams on their way in; drop() is its counterpart for those going out. The record is
// matched as the beginning of its hex text, and a new call replaces the old count.
void FakeZ21::lose(const std::string& record, int datagrams) {
  std::lock_guard lock(m_);
  losing_ = record;
  lose_ = datagrams;
}

// The flags of the firmware: power, feedback, system state and locomotives always,
// every locomotive and LocoNet from 1.20, RailCom from 1.29, CAN detectors from 1.30,
// CAN boosters from 1.41, the fast clock from 1.43.
uint32_t FakeZ21::keptflags() const {
  // A fixed set of bits overrides the version. Without one, 1.24 keeps 0x0F010107.
  if (firmware_.flag_bits) return *firmware_.flag_bits;
  uint32_t f = 0x00000001 | 0x00000002 | 0x00000004 | 0x00000100;
  if (knows(0x0120)) f |= 0x00010000 | 0x0F000000;
  if (knows(0x0129)) f |= 0x00040000;
  if (knows(0x0130)) f |= 0x00080000;
  if (knows(0x0141)) f |= 0x00020000;
  if (knows(0x0143)) f |= 0x00000010;
  return f;
}

// A seeded generator, so a test loses the same datagrams for the same sequence of traffic. Sixteen
// bits of it are compared with the share: 0.25 loses values below 16384, and 1 loses all. Both
// directions draw from the one seed.
bool FakeZ21::lost(double share) {
  if (share <= 0) return false;
  seed_ = seed_ * 1103515245u + 12345u;
  return (seed_ >> 8 & 0xFFFF) < share * 65536;
}

bool FakeZ21::dropped(const Bytes& datagram) {
  if (drop_ <= 0) return false;
  const auto records = z21::split(datagram.data(), datagram.size());
  if (std::none_of(records.begin(), records.end(),
                   [&](const Bytes& r) { return z21::hex(r).starts_with(dropping_); }))
    return false;
  --drop_;
  return true;
}

void FakeZ21::drop(const std::string& record, int datagrams) {
  std::lock_guard lock(m_);
  dropping_ = record;
  drop_ = datagrams;
}

void FakeZ21::loss(double towards, double from, unsigned seed) {
  std::lock_guard lock(m_);
  losstowards_ = towards;
  lossfrom_ = from;
  seed_ = seed;
}

// Another client has no socket here: what it is sent is not seen, what it sends
// reaches the station and its other clients as any client's would. Its records are
// kept as "other: " and the record.
void FakeZ21::otherclient(const std::string& record) {
  // Goes past receive(), so silence, a reboot and losses do not stop it. It never becomes the
  // first client either, so flags() still speaks for the backend.
  std::lock_guard lock(m_);
  Client& c = clients_[other];
  c.heard = Clock::now();
  if (c.flags == 0) c.flags = basicflag;
  got_.push_back({Clock::now(), "other: " + record, datagramsin_++});
  take(c, frombytes(record));
  changed_.notify_all();
  flush();
}

void FakeZ21::hold(bool on) {
  std::lock_guard lock(m_);
  holding_ = on;
  flush();
}

// Nothing is sent: clients notice only the silence and must set their flags and subscriptions
// anew. The CVs and the record of what came in survive. Datagrams are discarded until the boot
// time is over.
void FakeZ21::reboot() {
  std::lock_guard lock(m_);
  clients_.clear();
  first_.clear();
  locos_.clear();
  pending_.reset();
  track_ = true;
  stopped_ = short_ = programming_ = false;
  booted_ = Clock::now() + firmware_.boot;
}

void FakeZ21::shortcircuit() {
  std::lock_guard lock(m_);
  short_ = true;
  track_ = false;
  broadcast(basicflag, xrecord({0x61, 0x08}));
  flush();
}

void FakeZ21::handheldpower(bool on) {
  std::lock_guard lock(m_);
  power(on);
  flush();
}

void FakeZ21::handheldstop() {
  std::lock_guard lock(m_);
  stopall();
  flush();
}

void FakeZ21::handhelddrive(int address, int steps, uint8_t byte) {
  std::lock_guard lock(m_);
  Loco& l = locos_[address];
  l.steps = steps;
  l.byte = byte;
  // Stays set until a client drives the locomotive. Unlike a client's command, the handheld's does
  // not end an emergency stop.
  l.busy = true;
  tellloco(address);
  flush();
}

void FakeZ21::handheldfunction(int address, int function, bool on) {
  std::lock_guard lock(m_);
  Loco& l = locos_[address];
  l.functions = on ? l.functions | 1u << function : l.functions & ~(1u << function);
  l.busy = true;
  tellloco(address);
  flush();
}

std::optional<FakeZ21::Loco> FakeZ21::loco(int address) const {
  std::lock_guard lock(m_);
  auto it = locos_.find(address);
  if (it == locos_.end()) return std::nullopt;
  return it->second;
}

bool FakeZ21::trackon() const {
  std::lock_guard lock(m_);
  return track_;
}

bool FakeZ21::stopped() const {
  std::lock_guard lock(m_);
  return stopped_;
}

bool FakeZ21::programmingmode() const {
  std::lock_guard lock(m_);
  return programming_;
}

size_t FakeZ21::clients() const {
  std::lock_guard lock(m_);
  return clients_.size();
}

// Gives 0 once the first client has logged off or expired, even if others are connected.
uint32_t FakeZ21::flags() const {
  std::lock_guard lock(m_);
  auto it = clients_.find(first_);
  return it == clients_.end() ? 0 : it->second.flags;
}

std::vector<FakeZ21::Got> FakeZ21::got() const {
  std::lock_guard lock(m_);
  return got_;
}

std::vector<std::string> FakeZ21::received() const {
  std::lock_guard lock(m_);
  std::vector<std::string> records;
  for (const Got& g : got_) records.push_back(g.record);
  return records;
}

// Datagram numbers are not reset, so they keep rising across a clear.
void FakeZ21::clear() {
  std::lock_guard lock(m_);
  got_.clear();
}

// The predicate gets a copy and runs without the mutex, so it may call the other methods. It is
// tried before the deadline is checked, so even a limit of zero tests once.
bool FakeZ21::waitfor(const std::function<bool(const std::vector<std::string>&)>& pred,
                      std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!pred(received())) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Looks at everything kept so far, so a record from before the call satisfies it at once; clear()
// first to wait for a new one. Records of the other client begin with "other: " and do not match a
// plain hex prefix.
bool FakeZ21::waitfor(const std::string& prefix, std::chrono::milliseconds limit) {
  return waitfor(
      [&](const std::vector<std::string>& got) {
        return std::any_of(got.begin(), got.end(),
                           [&](const std::string& r) { return r.starts_with(prefix); });
      },
      limit);
}

size_t FakeZ21::count(const std::string& prefix) const {
  const auto got = received();
  return static_cast<size_t>(std::count_if(
      got.begin(), got.end(), [&](const std::string& r) { return r.starts_with(prefix); }));
}

// Counts what was handed to the socket; datagrams dropped or lost on purpose are not in it.
size_t FakeZ21::datagramsout() const {
  std::lock_guard lock(m_);
  return datagramsout_;
}
