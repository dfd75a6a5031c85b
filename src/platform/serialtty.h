#pragma once
// The tty behind the emulated COM1 (a USB-serial adapter or any terminal device): a
// thread of its own reads it and feeds every byte through the UART's receive
// interrupt. A tty that goes away stops delivering bytes and leaves a diagnostic.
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
  void readloop(Uart8250& uart);
  void gone(const std::string& why);

  std::string path_;
  int fd_ = -1;
  int wake_ = -1;  // an event that ends the reader
  std::thread reader_;
};

}  // namespace platform
