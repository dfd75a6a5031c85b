#include "driver/joystick.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/conio.h"
#include "platform/pace.h"

static_assert(sizeof(js_event) == Joystick::eventsize);

Joystick::~Joystick() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A device that answers the joystick interface, or a FIFO that carries its records;
// anything else (an event device, a file) would be read as records of garbage.
bool speaksjoystick(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISFIFO(st.st_mode)) return true;
  uint32_t version;
  return S_ISCHR(st.st_mode) && ioctl(fd, JSIOCGVERSION, &version) == 0;
}

}  // namespace

bool Joystick::open(const std::string& path, std::string& why) {
  path_ = path;
  return attach(why);
}

bool Joystick::attach(std::string& why) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!speaksjoystick(fd_)) {
    ::close(fd_);
    fd_ = -1;
    why = "not a joystick (the js interface, such as /dev/input/js0)";
    return false;
  }
  have_ = 0;
  ports_.setreading(input_, reading(0));
  ports_.setbutton(input_, false);
  return true;
}

uint16_t Joystick::reading(int16_t axis) {
  const int32_t v = axis < -32767 ? -32767 : axis;
  return static_cast<uint16_t>((v + 32767) * 255 / 65534);
}

// A device that went away is looked for again at most once a second.
bool Joystick::retry() {
  if (msecs() - lostat_ < retryms) return false;
  lostat_ = msecs();
  std::string why;  // the device is looked for again; it shows as unplugged meanwhile
  return attach(why);
}

int Joystick::fd() const { return platform::inputsheld(msecs()) ? -1 : fd_; }

void Joystick::poll() {
  if ((fd_ >= 0 || retry()) && readevents()) platform::inputtaken(msecs());
}

// Takes every record that has arrived; true when any bytes came.
bool Joystick::readevents() {
  unsigned char buf[64 * eventsize];
  bool came = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return came;
    if (n <= 0) {
      lose();
      return came;
    }
    came = true;
    for (ssize_t p = 0; p < n; ++p) {
      pending_[have_++] = buf[p];
      if (have_ == eventsize) {
        take(pending_);
        have_ = 0;
      }
    }
  }
}

// Axis 0 moves the lever, button 0 the button line; the state the driver reports on
// opening (JS_EVENT_INIT) counts like any other event.
void Joystick::take(const unsigned char* record) {
  js_event e;
  std::memcpy(&e, record, sizeof e);
  if (e.number != 0) return;
  const uint8_t type = e.type & ~JS_EVENT_INIT;
  if (type == JS_EVENT_AXIS) ports_.setreading(input_, reading(e.value));
  if (type == JS_EVENT_BUTTON) ports_.setbutton(input_, e.value != 0);
}

void Joystick::lose() {
  ::close(fd_);
  fd_ = -1;
  lostat_ = msecs();
  ports_.unplug(input_);
  ports_.setbutton(input_, false);
}
