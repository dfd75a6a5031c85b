#pragma once
// A station's serial port (a USB port): opened the one way every serial backend needs,
// and told apart when it cannot be a station's port at all, so that start says so at
// once instead of waiting for a station that cannot answer.
#include <string>

namespace station {

// Opens path read-write, non-blocking, not as the controlling terminal. -1 with the
// reason in why ("/dev/ttyUSB9: No such file or directory"); lasting then tells that
// trying again cannot help: no such file, permission refused, not a serial device.
int openport(const std::string& path, std::string& why, bool& lasting);

}  // namespace station
