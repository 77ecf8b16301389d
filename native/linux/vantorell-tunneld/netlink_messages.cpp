/*
 * Builds netlink requests as bytes and decodes the answers, without doing any socket work itself.
 * Replies go through one chain: a datagram is split into messages, a message into a table of
 * attributes, and an attribute into a value of checked size. For WireGuard the order matters: the
 * family id read from the controller's reply goes into the device request, whose answers are fed
 * to a WireguardDump until it reports the end. The text protocol of a WireGuard control socket is
 * parsed into the same peer records, so one formatter serves both sources.
 */
#include "netlink_messages.h"

#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/rtnetlink.h>
#include <linux/time_types.h>
#include <linux/wireguard.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/crypto/crypto.h"
#include "base/text/text.h"

namespace tunneld::netlink {

namespace {

// ENODEV is the kernel's "no such link", which callers tell apart from other failures.
base::Error kernelError(int error) {
  // Takes the errno as a positive number; walkMessages turns round the negative value the kernel
  // sends.
  std::string message = "netlink: " + std::string(::strerror(error));
  return error == ENODEV ? base::Error::notFound(std::move(message))
                         : base::Error(std::move(message));
}

const base::Error& truncatedMessage() {
  static const base::Error e("netlink: truncated message");
  return e;
}

// Also used by fixed() for a value of any unexpected size, so it can mean too long as well as too
// short.
const base::Error& truncatedAttribute() {
  static const base::Error e("netlink: truncated attribute");
  return e;
}

// A request of the given type with a fixed header of `extra` zeroed bytes after the netlink one.
class Request {
 public:
  // The buffer gets its full size at once because libmnl writes into it in place. mnl_attr_put
  // does no bounds check, so header and attributes together must fit in MNL_SOCKET_BUFFER_SIZE.
  Request(uint16_t type, uint16_t flags, uint32_t seq, size_t extra)
      : buf_(MNL_SOCKET_BUFFER_SIZE) {
    nlh_ = mnl_nlmsg_put_header(buf_.data());
    nlh_->nlmsg_type = type;
    nlh_->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    nlh_->nlmsg_seq = seq;
    extra_ = mnl_nlmsg_put_extra_header(nlh_, extra);
  }
  // T must be the structure whose size was given as `extra`. Its bytes start as zero, so callers
  // set just the fields they need.
  template <typename T>
  T* header() {
    return static_cast<T*>(extra_);
  }
  nlmsghdr* nlh() { return nlh_; }
  // Cuts the buffer to nlmsg_len, which grew with each attribute added. The storage leaves with
  // the result, so neither the header pointers nor the Request may be used afterwards.
  Bytes take() {
    buf_.resize(nlh_->nlmsg_len);
    return std::move(buf_);
  }

 private:
  Bytes buf_;
  // Both pointers lead into buf_, which therefore must not be reallocated while the message is
  // being built.
  nlmsghdr* nlh_;
  void* extra_;
};

// Calls `onData` for each data message of one datagram. A kernel error fails; the answer is
// complete at NLMSG_DONE or an acknowledgement.
base::Result<bool> walkMessages(Datagram datagram,
                                const std::function<base::Status(const nlmsghdr&)>& onData) {
  // Returns false when the datagram ends without an end marker, which tells the caller of a dump
  // to read another one. The length is signed because stepping over the padding of a last message
  // can take it below zero, and the loop must stop there.
  int len = static_cast<int>(datagram.size());
  const auto* nlh = reinterpret_cast<const nlmsghdr*>(datagram.data());
  while (len > 0) {
    if (!mnl_nlmsg_ok(nlh, len)) return truncatedMessage();
    // The kernel sets this flag when the listed objects changed during the dump. The parts may
    // then not fit together, so the answer is refused as a whole.
    if (nlh->nlmsg_flags & NLM_F_DUMP_INTR) return base::Error("netlink: dump interrupted");
    switch (nlh->nlmsg_type) {
      case NLMSG_NOOP:
        break;
      case NLMSG_DONE:
        return true;
      case NLMSG_OVERRUN:
        return base::Error("netlink: overrun");
      // An acknowledgement has this type too, with error 0. Failures are negative errno values:
      // -19 becomes kernelError(19), which is ENODEV and so a not-found error.
      case NLMSG_ERROR: {
        if (mnl_nlmsg_get_payload_len(nlh) < sizeof(nlmsgerr)) return truncatedMessage();
        const auto* err = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(nlh));
        if (err->error < 0) return kernelError(-err->error);
        return true;
      }
      default:
        // Types below NLMSG_MIN_TYPE are reserved for control messages; unknown ones are passed
        // over and never reach onData.
        if (nlh->nlmsg_type < NLMSG_MIN_TYPE) break;
        if (auto s = onData(*nlh); !s) return s.error();
    }
    nlh = mnl_nlmsg_next(nlh, &len);
  }
  return false;
}

// Every attribute in [start, start + len), in order; a truncated one fails.
base::Status forEachAttribute(const void* start, size_t size,
                              const std::function<base::Status(const nlattr&)>& onAttr) {
  int len = static_cast<int>(size);
  const auto* attr = static_cast<const nlattr*>(start);
  while (len > 0) {
    if (!mnl_attr_ok(attr, len)) return truncatedAttribute();
    if (auto s = onAttr(*attr); !s) return s;
    // nla_len leaves out the padding, so the step is rounded up to four bytes: a length of 6 moves
    // on by 8. If the last attribute lacks its padding, 6 remaining bytes become -2 and the loop
    // ends.
    len -= static_cast<int>(MNL_ALIGN(attr->nla_len));
    attr = mnl_attr_next(attr);
  }
  return base::Status::success();
}

// The last attribute of each type up to `maxType`, after a fixed header of `headerLen` bytes.
base::Result<std::vector<const nlattr*>> messageAttributes(const nlmsghdr& nlh, size_t headerLen,
                                                           uint16_t maxType) {
  // The fixed header must be there in full before a caller may read attributes behind it. The
  // pointers in the returned table lead into the datagram and are good only as long as its bytes
  // are.
  if (mnl_nlmsg_get_payload_len(&nlh) < headerLen) return truncatedMessage();
  std::vector<const nlattr*> table(maxType + 1u, nullptr);
  const size_t offset = MNL_ALIGN(headerLen);
  const size_t payload = mnl_nlmsg_get_payload_len(&nlh);
  // A message with nothing after its header is valid and gives a table of null pointers, so
  // callers test each entry before use.
  if (payload <= offset) return table;
  auto s = forEachAttribute(mnl_nlmsg_get_payload_offset(&nlh, headerLen), payload - offset,
                            [&table, maxType](const nlattr& a) {
                              // mnl_attr_get_type strips the nested and byte-order flags, which
                              // would otherwise make the number too large for the table. Types
                              // above maxType, such as those a newer kernel adds, are skipped.
                              const uint16_t type = mnl_attr_get_type(&a);
                              if (type <= maxType) table[type] = &a;
                              return base::Status::success();
                            });
  if (!s) return s.error();
  return table;
}

// The size must match exactly. The value is copied out because attributes are aligned to four
// bytes, too little for reading a 64-bit number in place on some machines.
template <typename T>
base::Result<T> fixed(const nlattr* attr) {
  if (mnl_attr_get_payload_len(attr) != sizeof(T)) return truncatedAttribute();
  T value;
  std::memcpy(&value, mnl_attr_get_payload(attr), sizeof(T));
  return value;
}

// One peer of a WGDEVICE_A_PEERS nest.
base::Result<WireguardPeer> wireguardPeer(const nlattr& nest) {
  // Counters and handshake time stay at their defaults when the kernel leaves them out; the public
  // key is the one attribute that must be present.
  WireguardPeer peer;
  bool keyed = false;
  auto s = forEachAttribute(mnl_attr_get_payload(&nest), mnl_attr_get_payload_len(&nest),
                            [&](const nlattr& a) -> base::Status {
                              switch (mnl_attr_get_type(&a)) {
                                case WGPEER_A_PUBLIC_KEY: {
                                  auto key = fixed<std::array<uint8_t, WG_KEY_LEN>>(&a);
                                  if (!key.ok()) return key.error();
                                  peer.publicKey = *key;
                                  keyed = true;
                                  break;
                                }
                                case WGPEER_A_RX_BYTES: {
                                  auto v = fixed<uint64_t>(&a);
                                  if (!v.ok()) return v.error();
                                  peer.rxBytes = *v;
                                  break;
                                }
                                case WGPEER_A_TX_BYTES: {
                                  auto v = fixed<uint64_t>(&a);
                                  if (!v.ok()) return v.error();
                                  peer.txBytes = *v;
                                  break;
                                }
                                case WGPEER_A_LAST_HANDSHAKE_TIME: {
                                  auto t = fixed<__kernel_timespec>(&a);
                                  if (!t.ok()) return t.error();
                                  // Keeps whole seconds and drops the nanoseconds. WireGuard
                                  // reports zero for a peer that has had no handshake yet.
                                  peer.lastHandshakeSec = t->tv_sec;
                                  break;
                                }
                                default:
                                  break;
                              }
                              return base::Status::success();
                            });
  if (!s) return s.error();
  // WireguardDump::feed recognises a continued peer by its key, and formatPeerField prints it, so
  // a peer without one is of no use to either.
  if (!keyed) return base::Error("netlink: peer without a public key");
  return peer;
}

// Accepts plain decimal digits, no sign or blanks, up to `max`. Twenty characters are enough for
// UINT64_MAX, 18446744073709551615.
std::optional<uint64_t> uapiNumber(std::string_view text, uint64_t max) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With max at UINT64_MAX and v at
    // 1844674407370955161, a digit 5 still fits, while for 6 the bound drops to
    // 1844674407370955160 and the number is refused. `max` must be at least 9 for the subtraction
    // to hold.
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Needs exactly 64 hexadecimal digits in either case, two for each byte with the high half first:
// "f0" gives 240.
std::optional<std::array<uint8_t, 32>> hexKey(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

}  // namespace

// Sent without NLM_F_DUMP, so the kernel looks up the route to this one address instead of listing
// its table. The prefix length is the address's full bit length for the same reason.
Bytes routeGetRequest(const base::net::IpAddress& address, uint32_t seq) {
  Request r(RTM_GETROUTE, 0, seq, sizeof(rtmsg));
  auto* rtm = r.header<rtmsg>();
  rtm->rtm_family = address.is4() ? AF_INET : AF_INET6;
  rtm->rtm_dst_len = static_cast<unsigned char>(address.bitLen());
  mnl_attr_put(r.nlh(), RTA_DST, address.is4() ? 4 : 16, address.bytes().data());
  return r.take();
}

// Generic netlink families get their ids at run time, so the name has to be resolved first. The
// controller asked here has a fixed id, and parseFamilyReply reads its answer.
Bytes familyRequest(const std::string& family, uint32_t seq) {
  Request r(GENL_ID_CTRL, 0, seq, sizeof(genlmsghdr));
  auto* genl = r.header<genlmsghdr>();
  genl->cmd = CTRL_CMD_GETFAMILY;
  genl->version = 1;
  mnl_attr_put_strz(r.nlh(), CTRL_ATTR_FAMILY_NAME, family.c_str());
  return r.take();
}

// familyId is the number from parseFamilyReply. The request is a dump because a device with many
// peers does not fit in one message; the answer may span several datagrams, which
// WireguardDump::feed takes one by one.
Bytes wireguardDeviceRequest(uint16_t familyId, const std::string& interfaceName, uint32_t seq) {
  Request r(familyId, NLM_F_ACK | NLM_F_DUMP, seq, sizeof(genlmsghdr));
  auto* genl = r.header<genlmsghdr>();
  genl->cmd = WG_CMD_GET_DEVICE;
  genl->version = WG_GENL_VERSION;
  mnl_attr_put_strz(r.nlh(), WGDEVICE_A_IFNAME, interfaceName.c_str());
  return r.take();
}

// Gives one entry for each route message, in the order received. A route without an output
// interface attribute stays in the list as an empty entry, so callers can tell it from an answer
// with no route, which is an error.
base::Result<std::vector<std::optional<uint32_t>>> parseRouteReply(Datagram datagram) {
  std::vector<std::optional<uint32_t>> routes;
  auto walked = walkMessages(datagram, [&routes](const nlmsghdr& nlh) -> base::Status {
    if (nlh.nlmsg_type != RTM_NEWROUTE) return base::Status::success();
    auto attrs = messageAttributes(nlh, sizeof(rtmsg), RTA_MAX);
    if (!attrs.ok()) return attrs.error();
    std::optional<uint32_t> oif;
    if (const nlattr* a = (*attrs)[RTA_OIF]) {
      auto v = fixed<uint32_t>(a);
      if (!v.ok()) return v.error();
      oif = *v;
    }
    routes.push_back(oif);
    return base::Status::success();
  });
  if (!walked.ok()) return walked.error();
  if (routes.empty()) return base::Error("netlink: no route in the answer");
  return routes;
}

// An answer that parses but holds no id is an error, so a returned number did come from the
// kernel. If several messages carry an id, the last one stands.
base::Result<uint16_t> parseFamilyReply(Datagram datagram) {
  std::optional<uint16_t> id;
  auto walked = walkMessages(datagram, [&id](const nlmsghdr& nlh) -> base::Status {
    if (nlh.nlmsg_type != GENL_ID_CTRL) return base::Status::success();
    auto attrs = messageAttributes(nlh, sizeof(genlmsghdr), CTRL_ATTR_MAX);
    if (!attrs.ok()) return attrs.error();
    if (const nlattr* a = (*attrs)[CTRL_ATTR_FAMILY_ID]) {
      auto v = fixed<uint16_t>(a);
      if (!v.ok()) return v.error();
      id = *v;
    }
    return base::Status::success();
  });
  if (!walked.ok()) return walked.error();
  if (!id) return base::Error("netlink: no family id in the answer");
  return *id;
}

// Call it with each datagram in turn while it returns false; true means the dump is complete.
// Peers gather in peers_ across calls, and those read before an error remain there, so the list is
// whole only after true.
base::Result<bool> WireguardDump::feed(Datagram datagram) {
  return walkMessages(datagram, [this](const nlmsghdr& nlh) -> base::Status {
    auto attrs = messageAttributes(nlh, sizeof(genlmsghdr), WGDEVICE_A_MAX);
    if (!attrs.ok()) return attrs.error();
    const nlattr* peers = (*attrs)[WGDEVICE_A_PEERS];
    // Normal for a device that has no peers.
    if (!peers) return base::Status::success();
    return forEachAttribute(mnl_attr_get_payload(peers), mnl_attr_get_payload_len(peers),
                            [this](const nlattr& nest) -> base::Status {
                              auto peer = wireguardPeer(nest);
                              if (!peer.ok()) return peer.error();
                              // A peer with many allowed addresses may be split between messages,
                              // and its second part follows directly, so comparing with the last
                              // entry is enough. Peers A and B followed by B again give A and B,
                              // with B's counters from its first part.
                              if (!peers_.empty() && peers_.back().publicKey == peer->publicKey) {
                                // A continuation carries only the key and more addresses.
                                return base::Status::success();
                              }
                              peers_.push_back(*peer);
                              return base::Status::success();
                            });
  });
}

// Reads key=value lines up to the first blank line and ignores what follows it. A public_key line
// opens a new peer, and the counters after it belong to that peer; other keys are skipped, so new
// ones do no harm.
base::Result<std::vector<WireguardPeer>> parseUapiDevice(std::string_view text) {
  const base::Error malformed("wireguard control socket: malformed answer");
  std::vector<WireguardPeer> peers;
  std::optional<std::string_view> errnoValue;
  for (;;) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return malformed;  // the blank line never came
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.empty()) break;
    // Splits at the first '=', which leaves further ones, as in padded base64, inside the value.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return malformed;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "errno") {
      errnoValue = value;
    } else if (key == "public_key") {
      auto k = hexKey(value);
      if (!k) return malformed;
      peers.push_back(WireguardPeer{.publicKey = *k});
    } else if (!peers.empty() && (key == "rx_bytes" || key == "tx_bytes")) {
      auto n = uapiNumber(value, UINT64_MAX);
      if (!n) return malformed;
      (key == "rx_bytes" ? peers.back().rxBytes : peers.back().txBytes) = *n;
    } else if (!peers.empty() && key == "last_handshake_time_sec") {
      // The limit is INT64_MAX because the field is signed; a larger number is refused rather than
      // turned negative by the cast.
      auto n = uapiNumber(value, INT64_MAX);
      if (!n) return malformed;
      peers.back().lastHandshakeSec = static_cast<int64_t>(*n);
    }
  }
  // The errno line is required even on success, where it reads 0. It is judged after the whole
  // answer is read, and any other value discards the peers collected so far.
  if (!errnoValue) return malformed;
  if (*errnoValue != "0") {
    return base::Error("wireguard control socket: errno " + std::string(*errnoValue));
  }
  return peers;
}

// Writes one line per peer in the layout of "wg show": the key in base64, then the numbers,
// separated by tabs. No peers give an empty text, and an unknown field is refused before any
// output is made.
base::Result<std::string> formatPeerField(const std::vector<WireguardPeer>& peers,
                                          std::string_view field) {
  const bool transfer = field == "transfer";
  if (!transfer && field != "latest-handshakes") {
    return base::Error("wg show: unsupported field " + std::string(field));
  }
  std::string out;
  // Large enough for the longer form: two numbers of up to 20 digits, two tabs, a newline and the
  // closing zero make 44 bytes.
  char numbers[64];
  for (const auto& peer : peers) {
    out += base::crypto::base64Encode(peer.publicKey);
    if (transfer) {
      std::snprintf(numbers, sizeof numbers, "\t%" PRIu64 "\t%" PRIu64 "\n", peer.rxBytes,
                    peer.txBytes);
    } else {
      // Printed unsigned, as the tool does.
      std::snprintf(numbers, sizeof numbers, "\t%" PRIu64 "\n",
                    static_cast<uint64_t>(peer.lastHandshakeSec));
    }
    out += numbers;
  }
  return out;
}

}  // namespace tunneld::netlink
