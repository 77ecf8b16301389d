#pragma once

// The SOCKS5 inbound of the test engine (RFC 1928, with the user name and password method of
// RFC 1929): CONNECT only, relayed straight to the target. The message readers are apart from the
// server so that their refusals can be tested byte by byte.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace testengine {

inline constexpr uint8_t kMethodNoAuth = 0x00;
inline constexpr uint8_t kMethodPassword = 0x02;
inline constexpr uint8_t kMethodNone = 0xFF;

inline constexpr uint8_t kCommandConnect = 0x01;

inline constexpr uint8_t kReplySucceeded = 0x00;
inline constexpr uint8_t kReplyGeneralFailure = 0x01;
inline constexpr uint8_t kReplyNotAllowed = 0x02;
inline constexpr uint8_t kReplyNetworkUnreachable = 0x03;
inline constexpr uint8_t kReplyHostUnreachable = 0x04;
inline constexpr uint8_t kReplyConnectionRefused = 0x05;
inline constexpr uint8_t kReplyCommandNotSupported = 0x07;
inline constexpr uint8_t kReplyAddressTypeNotSupported = 0x08;

// Where bytes come from: a socket in the server, a string in tests.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills all n bytes, or fails when the peer ends or errs first.
  virtual bool readExact(void* into, size_t n) = 0;
};

// The methods a client offers in its greeting.
base::Result<std::vector<uint8_t>> readGreeting(ByteReader& in);

// The method the server picks: password when an account is configured, else no authentication;
// kMethodNone when the client does not offer it.
uint8_t chooseMethod(const std::vector<uint8_t>& offered, bool passwordRequired);

// A user name and password sub-negotiation.
base::Result<std::pair<std::string, std::string>> readPasswordAuth(ByteReader& in);

struct SocksRequest {
  uint8_t command = 0;
  // An address literal or a domain name.
  std::string host;
  uint16_t port = 0;
};

// A request; an error carries in `reply` the code to answer with before closing.
struct RequestError {
  base::Error error;
  uint8_t reply = kReplyGeneralFailure;
};
std::variant<SocksRequest, RequestError> readRequest(ByteReader& in);

// A reply with the bound address 0.0.0.0:0, which clients of CONNECT do not use.
std::string replyBytes(uint8_t code);

// Serves the inbound on its own thread, one thread per client.
class Socks5Server {
 public:
  struct Options {
    std::string listen;
    uint16_t port = 0;
    std::optional<std::pair<std::string, std::string>> account;
    uint32_t outboundMark = 0;  // set on every relayed connection when not 0
  };

  static base::Result<std::unique_ptr<Socks5Server>> start(Options options);
  ~Socks5Server();
  Socks5Server(const Socks5Server&) = delete;
  Socks5Server& operator=(const Socks5Server&) = delete;

  uint16_t port() const { return port_; }

 private:
  struct Client {
    int fd = -1;
    std::atomic<int> upstream{-1};
    std::atomic<bool> done{false};
    std::thread thread;
  };

  explicit Socks5Server(Options options);
  void acceptLoop();
  void serve(Client& client);
  void reapFinished();

  Options options_;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd that ends the accept loop
  uint16_t port_ = 0;
  std::thread accepting_;
  std::mutex mu_;
  std::list<Client> clients_;
  bool stopping_ = false;
};

}  // namespace testengine
