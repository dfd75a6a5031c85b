#pragma once
// I/O ports of the emulated PC: devices answer the ports they own.
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual bool owns(uint16_t port) const = 0;
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
};

class Ports {
 public:
  void attach(PortDevice* device);
  void detach(PortDevice* device);
  uint8_t in(uint16_t port);               // FFh from a port that no device owns
  void out(uint16_t port, uint8_t value);  // dropped when no device owns the port

 private:
  PortDevice* owner(uint16_t port) const;  // the first attached device that owns port
  std::vector<PortDevice*> devices_;
};

// The data register of the first parallel port at 378h. Each write is reported to
// the observer (main traces it).
class ParallelPort : public PortDevice {
 public:
  std::function<void(uint16_t port, uint8_t value)> onwrite;
  bool owns(uint16_t port) const override { return port == 0x378; }
  uint8_t in(uint16_t) override { return data_; }
  void out(uint16_t port, uint8_t value) override;
  uint8_t data() const { return data_; }

 private:
  uint8_t data_ = 0;
};

}  // namespace platform
