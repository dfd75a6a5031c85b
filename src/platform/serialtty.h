#pragma once
// The tty behind the emulated COM1 (a USB-serial adapter or any terminal device): a
// thread of its own reads it and feeds every byte through the UART's receive
// interrupt. An adapter delivers bytes in chunks, but a line carries one byte after
// the other: the reader takes a few bytes at a time, no sooner than the line's speed
// allows, and hands each over only once the program has read the byte before and its
// small receive buffer has room (platform/flow.h), so the rest waits in the tty's own
// buffer and no byte is lost to an overrun or to a poll that comes late. A tty that
// goes away stops delivering bytes and leaves a diagnostic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/uart.h"

namespace platform {

class SerialTty : public SerialLine {
 public:
  SerialTty() = default;
  SerialTty(const SerialTty&) = delete;
  SerialTty& operator=(const SerialTty&) = delete;
  ~SerialTty() override;  // stops the reader and closes the tty

  // Opens the tty raw, without making it the controlling terminal. False with the
  // reason in why when it cannot be opened or is no terminal device.
  bool open(const std::string& path, std::string& why);
  bool isopen() const { return fd_ >= 0; }
  // Starts the reader thread; the platform must be installed, as the handlers that
  // the bytes run need it.
  void start(Uart8250& uart);

  // The line settings that the UART was given, as the tty's speed and format.
  void configure(unsigned baud, uint8_t lcr) override;

 private:
  // Bytes a batch: four switch packets, which the program's buffer of 17 keeps, taken
  // by one wake of the console (an adapter's own latency is about as long).
  static constexpr size_t batch = 16;

  void readloop(Uart8250& uart);
  size_t readbytes(uint8_t (&bytes)[batch], std::chrono::steady_clock::time_point when);
  bool waitread(Uart8250& uart);
  bool waitroom();
  bool waituntil(std::chrono::steady_clock::time_point when);
  bool ending();
  void gone(const std::string& why);

  std::string path_;
  int fd_ = -1;
  int wake_ = -1;         // an event that ends the reader
  uint64_t heldfor_ = 0;  // the last fill of the program's buffer that was waited for
  // One byte's time on the line as the UART was set up (9600 baud 8N1 until then).
  std::atomic<int64_t> bytens_{bytetime(9600, 0x03).count()};
  std::thread reader_;
};

}  // namespace platform
