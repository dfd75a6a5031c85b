/*
 * Routes each port access to the first attached device that owns the port. The list holds plain
 * pointers, so a device must be detached before it is destroyed.
 */
#include "platform/ports.h"

#include <algorithm>

namespace platform {

void Ports::attach(PortDevice* device) {
  // Null is refused because owner() calls through every entry, a duplicate because it could never
  // be reached.
  if (device && std::find(devices_.begin(), devices_.end(), device) == devices_.end())
    devices_.push_back(device);
}

void Ports::detach(PortDevice* device) { std::erase(devices_, device); }

PortDevice* Ports::owner(uint16_t port) const {
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [port](PortDevice* d) { return d->owns(port); });
  return found == devices_.end() ? nullptr : *found;
}

uint8_t Ports::in(uint16_t port) {
  PortDevice* device = owner(port);
  return device ? device->in(port) : 0xFF;
}

void Ports::out(uint16_t port, uint8_t value) {
  if (PortDevice* device = owner(port)) device->out(port, value);
}

void ParallelPort::out(uint16_t port, uint8_t value) {
  data_ = value;
  if (onwrite) onwrite(port, value);
}

}  // namespace platform
