#pragma once

// The engine's TUN device: made on open, held while the engine runs, gone with the last close.

#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/process/process.h"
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

 private:
  TunDevice(int fd, int wake);
  void drain();

  int fd_;
  int wake_;  // an eventfd that ends the drain
  std::thread draining_;
};

// Gives the device its MTU and addresses, brings it up and points the routes at it, with `ip`.
base::Status configureTun(base::process::ProcessRunner& runner, const TunSettings& tun);

}  // namespace testengine
