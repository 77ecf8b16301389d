#pragma once

// The engine's TUN device: made on open, held while the engine runs, gone with the last close.

#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "engine_config.h"

namespace testengine {

class TunDevice {
 public:
  // Makes the device (IFF_TUN | IFF_NO_PI) under its configured name.
  static base::Result<std::unique_ptr<TunDevice>> open(const std::string& name);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  // Reads every packet the kernel routes into the device and drops it, so that the device's
  // transmit counters show the traffic sent into the tunnel.
  void startDraining();

  // The kernel's index of the device, which names it for as long as this object holds it.
  int index() const { return index_; }

 private:
  TunDevice(int fd, int wake, int index);
  void drain();

  int fd_;
  int wake_;  // an eventfd that ends the drain
  int index_;
  std::thread draining_;
};

// Gives the device its MTU and addresses, brings it up and points the routes at it, through
// rtnetlink from this process and by the device's index. A program started for a step would
// outlive an engine killed meanwhile and could run its step later, on the next engine's device of
// the same name; a request of this process ends with it.
base::Status configureTun(const TunDevice& device, const TunSettings& tun);

}  // namespace testengine
