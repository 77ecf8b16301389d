// A stand-in for the tunnel engine in namespace tests: it reads the configuration the daemon
// compiled, makes and routes the TUN device, serves the local SOCKS5 inbound by relaying straight
// to the target, and drops what enters the TUN device. It carries no traffic to any server.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_config.h"
#include "socks5.h"
#include "tun_device.h"

namespace {

// The daemon discards the engine's output; a test that wants it names a file.
void note(const std::string& line) {
  std::fprintf(stderr, "test engine: %s\n", line.c_str());
  if (const char* path = std::getenv("VANTORELL_TEST_ENGINE_LOG")) {
    std::ofstream(path, std::ios::app) << line << '\n';
  }
}

// "run -c <path>" as the daemon starts it, or "-c <path>".
std::string configPath(const std::vector<std::string>& args) {
  size_t i = 0;
  if (i < args.size() && args[i] == "run") ++i;
  if (i + 2 == args.size() && (args[i] == "-c" || args[i] == "-config")) return args[i + 1];
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = configPath(std::vector<std::string>(argv + 1, argv + argc));
  if (path.empty()) {
    note("usage: run -c <config.json>");
    return 2;
  }
  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (!in) {
    note("cannot read " + path);
    return 1;
  }
  auto config = testengine::readEngineConfig(text);
  if (!config.ok()) {
    note(config.error().message());
    return 1;
  }

  // The inbound listens before the device is routed: once the daemon sees its routes, the
  // inbound answers.
  std::unique_ptr<testengine::Socks5Server> socks;
  if (config->socks) {
    auto server = testengine::Socks5Server::start({.listen = config->socks->listen,
                                                   .port = config->socks->port,
                                                   .account = config->socks->account,
                                                   .outboundMark = config->outboundMark});
    if (!server.ok()) {
      note(server.error().message());
      return 1;
    }
    socks = std::move(*server);
  }
  std::unique_ptr<testengine::TunDevice> tun;
  if (config->tun) {
    auto device = testengine::TunDevice::open(config->tun->name);
    if (!device.ok()) {
      note(device.error().message());
      return 1;
    }
    tun = std::move(*device);
    if (auto s = testengine::configureTun(*tun, *config->tun); !s) {
      note(s.error().message());
      return 1;
    }
    tun->startDraining();
  }
  note("running");

  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  note("stopping on signal " + std::to_string(sig));
  return 0;
}
