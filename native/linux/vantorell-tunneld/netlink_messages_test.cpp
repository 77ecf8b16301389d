/*
 * Runs the route, family, WireGuard dump and control-socket readers on fixed input, so the tests
 * need no socket, privileges or kernel module. Route, family and error replies are captured bytes
 * that hex decodes at start-up, and cut and patched damage copies of them. WireGuard dumps are
 * instead assembled by DumpBuilder with libmnl and fed to one WireguardDump datagram by datagram.
 * Control-socket text goes through both the parser and the formatter. The captures hold
 * little-endian integers while netlink uses host order, so the expected values assume a
 * little-endian host.
 */
#include "netlink_messages.h"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/time_types.h>
#include <linux/wireguard.h>
#include <net/if.h>

#include <functional>

#include "base/crypto/crypto.h"

namespace tunneld::netlink {
namespace {

// Two digits give one byte; an odd last digit is dropped. std::stoi throws on a pair it can read
// no number from, and for the captures at namespace scope that would happen before main.
Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Shortens the bytes but leaves the length in the netlink header as it was; the truncation cases
// rely on that mismatch. An n above the size would append zeros instead.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Changes its own copy, so the shared captures stay intact for other cases. The index is not
// checked: it must be below the size.
Bytes patched(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// Answers of the kernel captured in a network namespace with the veth pair v0 (index 3, up,
// 10.8.0.2/24 and 2001:db8::2/64) and v1 (index 2, down).
const Bytes kRouteV4 =
    hex("680000001800000001000000d55d000002200000fe0000010002000008000f00"
        "fe000000080001000a0800010800040003000000080007000a08000208001900"
        "0000000024000c00020000000000000000000000000000000000000000000000"
        "0000000000000000");
// The interface attribute reads 08000400 03000000: 8 bytes long, type 4, index 3. It comes after
// the preferred source here but before it in kRouteV4, so a reader must not depend on attribute
// order.
const Bytes kRouteV6 =
    hex("9c0000001800000001000000d65d00000a808000fe0200010000000008000f00"
        "fe0000001400010020010db80000000000000000000000011400020000000000"
        "0000000000000000000000001400070020010db8000000000000000000000002"
        "0800060000010000080004000300000024000c00020000000000000000000000"
        "00000000000000000000000000000000000000000500140000000000");
// Laid out byte for byte like kRouteV4, with index 1 in the interface attribute at byte 44.
const Bytes kRouteLocal =
    hex("680000001800000001000000d75d000002200000fe0000020002008008000f00"
        "fe000000080001007f0000010800040001000000080007007f00000108001900"
        "0000000024000c00020000000000000000000000000000000000000000000000"
        "0000000000000000");
// `ip route get 198.18.0.1` with no route: the kernel's error and the request it refused.
const Bytes kNoRoute =
    hex("380000000200000001000000d85d00009bffffff240000001a00010001000000"
        "0000000002200000000000000000000008000100c6120001");
// RTM_GETLINK for a name no link has.
const Bytes kNoLink =
    hex("480000000200000001000000da5d0000edffffff340000001200010001000000"
        "00000000000000000000000000000000000000000a0003006e6f706530000000"
        "08001d0008000000");
// CTRL_CMD_GETFAMILY for "nlctrl", then for "wireguard" on a kernel without the module.
const Bytes kFamilyNlctrl =
    hex("880000001000000001000000db5d0000010200000b0002006e6c6374726c0000"
        "0600010010000000080003000200000008000400000000000800050000000000"
        "2c000600140001000800010003000000080002000e0000001400020008000100"
        "0a000000080002000c0000001c0007001800010008000200100000000b000100"
        "6e6f746966790000");
// The error field feffffff is -2, ENOENT, which gives the text the family test expects. The 36
// bytes (0x24) after it echo the refused request.
const Bytes kNoFamily =
    hex("380000000200000001000000dc5d0000feffffff240000001000010001000000"
        "00000000030100000e000200776972656775617264000000");

TEST(NetlinkRouteReply, OutgoingInterfaceOrTheFailure) {
  struct Case {
    const char* name;
    Bytes reply;
    std::vector<std::optional<uint32_t>> want;
    std::string error;
  };
  // In kRouteV4 the attributes start at byte 28, after the 16-byte header and the 12-byte rtmsg,
  // and the message claims 104 bytes. Cutting at 60 keeps the interface attribute (44 to 51)
  // whole, so only a check of the claimed length catches it. Setting byte 68 to 0x44 makes that
  // attribute end at 136, past 104.
  const Case cases[] = {
      {"an IPv4 route through v0", kRouteV4, {3u}, ""},
      {"an IPv6 route through v0", kRouteV6, {3u}, ""},
      {"a local address leaves by lo", kRouteLocal, {1u}, ""},
      {"no route", kNoRoute, {}, "netlink: Network is unreachable"},
      {"a message cut short", cut(kRouteV4, 60), {}, "netlink: truncated message"},
      {"only part of a header", cut(kRouteV4, 10), {}, "netlink: truncated message"},
      // The cache-info attribute claims more bytes than the message holds.
      {"an attribute longer than its message",
       patched(kRouteV4, 68, 0x44),
       {},
       "netlink: truncated attribute"},
      // The interface attribute's length says 5 bytes: no 32-bit index.
      {"an index of the wrong size",
       patched(kRouteV4, 44, 0x05),
       {},
       "netlink: truncated attribute"},
      {"nothing at all", {}, {}, "netlink: no route in the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseRouteReply(c.reply);
    // An empty error text marks a case that must succeed. The expected list cannot serve for this,
    // as it is empty in the failing cases.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(NetlinkFamilyReply, IdOrTheMissingFamily) {
  auto id = parseFamilyReply(kFamilyNlctrl);
  ASSERT_TRUE(id.ok()) << id.error().message();
  // The id attribute in the capture is 06000100 1000, a 16-bit 0x10. It follows the name
  // attribute, so the reader has to walk past that first.
  EXPECT_EQ(*id, GENL_ID_CTRL);
  auto missing = parseFamilyReply(kNoFamily);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "netlink: No such file or directory");
}

// A WG_CMD_GET_DEVICE answer laid out as the kernel module writes it.
class DumpBuilder {
 public:
  struct Peer {
    uint8_t key;  // every byte of the public key
    uint64_t rx = 0, tx = 0;
    int64_t handshake = 0;
    bool continuation = false;  // only the key and addresses, as a split peer's next part
  };

  // Appends one message to the datagram being built; calling it again puts a second message in the
  // same datagram. A full peer takes 88 bytes and the part before the peers 44, so the 4096 bytes
  // reserved hold at most 46 full peers, and nothing checks this.
  DumpBuilder& message(const std::vector<Peer>& peers) {
    const size_t start = buf_.size();
    // Grow before taking pointers: nlh and the attribute pointers point into the buffer, and
    // another resize could move it under them.
    buf_.resize(start + 4096);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf_.data() + start);
    nlh->nlmsg_type = 0x1d;
    nlh->nlmsg_flags = NLM_F_MULTI;
    auto* genl = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    genl->cmd = WG_CMD_GET_DEVICE;
    genl->version = WG_GENL_VERSION;
    mnl_attr_put_u32(nlh, WGDEVICE_A_IFINDEX, 9);
    mnl_attr_put_strz(nlh, WGDEVICE_A_IFNAME, "vtn0");
    nlattr* all = mnl_attr_nest_start(nlh, WGDEVICE_A_PEERS);
    uint16_t i = 0;
    for (const auto& p : peers) {
      nlattr* one = mnl_attr_nest_start(nlh, i++);
      std::array<uint8_t, 32> key{};
      key.fill(p.key);
      mnl_attr_put(nlh, WGPEER_A_PUBLIC_KEY, key.size(), key.data());
      // Leaving the counters out, rather than writing zeros, shows that merging a continuation
      // keeps the values read earlier.
      if (!p.continuation) {
        // The nonzero nanoseconds must not affect the seconds the tests compare.
        const __kernel_timespec t{.tv_sec = p.handshake, .tv_nsec = 5};
        mnl_attr_put(nlh, WGPEER_A_LAST_HANDSHAKE_TIME, sizeof t, &t);
        mnl_attr_put_u64(nlh, WGPEER_A_RX_BYTES, p.rx);
        mnl_attr_put_u64(nlh, WGPEER_A_TX_BYTES, p.tx);
      }
      nlattr* ips = mnl_attr_nest_start(nlh, WGPEER_A_ALLOWEDIPS);
      mnl_attr_nest_end(nlh, ips);
      // Nests close from the inside out, because libmnl sets a nest's length from the message's
      // current end.
      mnl_attr_nest_end(nlh, one);
    }
    mnl_attr_nest_end(nlh, all);
    // Drops the unused reserve. Left in, its zeros would be read as a further, malformed message.
    buf_.resize(start + nlh->nlmsg_len);
    return *this;
  }
  // Appends the end marker, without which a dump stays incomplete. It can share a datagram with
  // peers or form one alone.
  DumpBuilder& done() {
    const size_t start = buf_.size();
    buf_.resize(start + 64);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf_.data() + start);
    nlh->nlmsg_type = NLMSG_DONE;
    nlh->nlmsg_flags = NLM_F_MULTI;
    auto* status = static_cast<int*>(mnl_nlmsg_put_extra_header(nlh, sizeof(int)));
    *status = 0;
    buf_.resize(start + nlh->nlmsg_len);
    return *this;
  }
  // Moves the buffer out, so this is the last call on a builder.
  Bytes take() { return std::move(buf_); }

 private:
  Bytes buf_;
};

std::array<uint8_t, 32> filledKey(uint8_t b) {
  std::array<uint8_t, 32> k{};
  k.fill(b);
  return k;
}

TEST(WireguardDumpReply, PeersOverOneOrMoreDatagrams) {
  struct Want {
    uint8_t key;
    uint64_t rx, tx;
    int64_t handshake;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> datagrams;
    std::vector<bool> complete;  // after each datagram
    std::vector<Want> want;
    std::string error;
  };
  using P = DumpBuilder::Peer;
  // The message with one full peer claims 132 bytes, so cutting it at 90 ends inside the handshake
  // attribute. The kNoLink capture is cut to 36 bytes: header, error code and the echoed request's
  // header. Its length byte is patched to 36 as well, so that the reader meets the error (-19,
  // ENODEV) and not a truncation.
  const Case cases[] = {
      {"one peer",
       {DumpBuilder().message({P{1, 1200, 3400, 1797535451}}).done().take()},
       {true},
       {{1, 1200, 3400, 1797535451}},
       ""},
      {"no peer", {DumpBuilder().message({}).done().take()}, {true}, {}, ""},
      {"two peers in two messages, the end in its own datagram",
       {DumpBuilder().message({P{1, 10, 20, 30}}).message({P{2, 40, 50, 60}}).take(),
        DumpBuilder().done().take()},
       {false, true},
       {{1, 10, 20, 30}, {2, 40, 50, 60}},
       ""},
      {"a peer split over two messages is one peer",
       {DumpBuilder().message({P{1, 10, 20, 30}}).take(),
        DumpBuilder().message({P{.key = 1, .continuation = true}, P{2, 1, 2, 3}}).done().take()},
       {false, true},
       {{1, 10, 20, 30}, {2, 1, 2, 3}},
       ""},
      // The kernel's answer for an interface that is not WireGuard's.
      {"not a WireGuard interface",
       {patched(cut(kNoLink, 36), 0, 36)},
       {},
       {},
       "netlink: No such device"},
      {"a message cut short",
       {cut(DumpBuilder().message({P{1, 1, 1, 1}}).take(), 90)},
       {},
       {},
       "netlink: truncated message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireguardDump dump;
    std::optional<base::Error> failed;
    for (size_t i = 0; i < c.datagrams.size() && !failed; ++i) {
      auto complete = dump.feed(c.datagrams[i]);
      if (!complete.ok()) {
        failed = complete.error();
        // Failing cases list no completion flags, so the loop must leave before it indexes them.
        break;
      }
      EXPECT_EQ(*complete, c.complete[i]) << "datagram " << i;
    }
    if (!c.error.empty()) {
      ASSERT_TRUE(failed.has_value());
      EXPECT_EQ(failed->message(), c.error);
      continue;
    }
    ASSERT_FALSE(failed.has_value()) << failed->message();
    // A split peer that was not merged would show up here as an extra entry. The assertion also
    // guards the indexing below, which expects peers in order of arrival.
    ASSERT_EQ(dump.peers().size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(dump.peers()[i].publicKey, filledKey(c.want[i].key));
      EXPECT_EQ(dump.peers()[i].rxBytes, c.want[i].rx);
      EXPECT_EQ(dump.peers()[i].txBytes, c.want[i].tx);
      EXPECT_EQ(dump.peers()[i].lastHandshakeSec, c.want[i].handshake);
    }
  }
}

TEST(WireguardDumpReply, AttributesOfTheWrongSizeFail) {
  Bytes one = DumpBuilder().message({DumpBuilder::Peer{1, 1, 1, 1}}).done().take();
  // Find the handshake time attribute (16 bytes of payload, type 4) and shorten its length.
  for (size_t i = 0; i + 4 <= one.size(); i += 4) {
    // Attributes start on 4-byte boundaries, hence the step of 4. The length 20 is the 4-byte
    // attribute header plus the 16-byte time; 12 leaves 8 bytes, too few for a __kernel_timespec.
    if (one[i] == 20 && one[i + 1] == 0 && one[i + 2] == WGPEER_A_LAST_HANDSHAKE_TIME) {
      one[i] = 12;
      break;
    }
  }
  WireguardDump dump;
  auto r = dump.feed(one);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "netlink: truncated attribute");
}

// `get=1` answered by wireguard-go for one peer (its private key blanked).
constexpr std::string_view kUapiAnswer =
    "private_key=0000000000000000000000000000000000000000000000000000000000000000\n"
    "listen_port=51999\n"
    "public_key=69f1bbf60130e7310ea6e196d2ea85954ce4dd1e79899fce81f098ef1b16d715\n"
    "preshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
    "protocol_version=1\nendpoint=127.0.0.1:51998\n"
    "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
    "tx_bytes=148\nrx_bytes=0\npersistent_keepalive_interval=25\nallowed_ip=10.9.0.0/24\n"
    "errno=0\n\n";
// What `wg show wgt0 transfer` and `wg show wgt0 latest-handshakes` printed for it.
constexpr std::string_view kTransferShown =
    "afG79gEw5zEOpuGW0uqFlUzk3R55iZ/OgfCY7xsW1xU=\t0\t148\n";
constexpr std::string_view kHandshakeShown = "afG79gEw5zEOpuGW0uqFlUzk3R55iZ/OgfCY7xsW1xU=\t0\n";

TEST(WireguardControlSocket, AnswersReadAsTheToolShowsThem) {
  auto peers = parseUapiDevice(kUapiAnswer);
  ASSERT_TRUE(peers.ok()) << peers.error().message();
  // Received bytes come first, then sent: 0 and 148, though the answer lists tx_bytes before
  // rx_bytes.
  EXPECT_EQ(*formatPeerField(*peers, "transfer"), kTransferShown);
  EXPECT_EQ(*formatPeerField(*peers, "latest-handshakes"), kHandshakeShown);
  // A field the formatter does not support is an error, not empty output.
  EXPECT_FALSE(formatPeerField(*peers, "endpoints").ok());

  // Covers upper-case hexadecimal keys, the largest values both number types hold, and a second
  // public_key line starting a new peer.
  const std::string two = "public_key=" + std::string(64, 'A') +
                          "\nrx_bytes=18446744073709551615\ntx_bytes=1\n"
                          "last_handshake_time_sec=9223372036854775807\n"
                          "public_key=" +
                          std::string(64, '0') + "\nerrno=0\n\n";
  peers = parseUapiDevice(two);
  ASSERT_TRUE(peers.ok()) << peers.error().message();
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ((*peers)[0].publicKey, filledKey(0xaa));
  EXPECT_EQ((*peers)[0].rxBytes, UINT64_MAX);
  EXPECT_EQ((*peers)[0].lastHandshakeSec, INT64_MAX);
  // The second peer has no counter lines: it keeps the default 0 and takes nothing over from the
  // first.
  EXPECT_EQ((*peers)[1].rxBytes, 0u);

  struct Case {
    const char* name;
    std::string text;
  };
  const std::string key = "public_key=" + std::string(64, '1') + "\n";
  // The two oversized numbers are one above UINT64_MAX and INT64_MAX, the values accepted above,
  // so they pin the exact limits.
  const Case cases[] = {
      {"an error of the implementation", "errno=-22\n\n"},
      {"no errno line", key + "rx_bytes=1\n\n"},
      {"cut before the blank line", key + "errno=0\n"},
      {"a line without a value", key + "rx_bytes\nerrno=0\n\n"},
      {"a key of the wrong length", "public_key=1234\nerrno=0\n\n"},
      {"a key that is not hexadecimal", "public_key=" + std::string(64, 'g') + "\nerrno=0\n\n"},
      {"a counter past 64 bits", key + "rx_bytes=18446744073709551616\nerrno=0\n\n"},
      {"a negative counter", key + "tx_bytes=-1\nerrno=0\n\n"},
      {"a handshake past a signed 64-bit time",
       key + "last_handshake_time_sec=9223372036854775808\nerrno=0\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parseUapiDevice(c.text).ok());
  }
}

}  // namespace
}  // namespace tunneld::netlink
