/*
 * Checks the address, prefix and port parsers together with their text output, mainly through
 * tables of input and expected text. Most accepted inputs are parsed and printed again, so a
 * single comparison covers both directions and shows the canonical form. Refused inputs are marked
 * by a null or empty expectation, or stand in a list of their own. Each table loop names the
 * current input with SCOPED_TRACE, so a failure tells which row caused it.
 */
#include "base/net/ip.h"

#include <gtest/gtest.h>

namespace base::net {
namespace {

TEST(IpAddressParse, CanonicalText) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      // A single zero group is written out, not compressed.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      // The longest zero run is compressed; on a tie the first one.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
      // Only the mapped form keeps a dotted tail.
      {"::192.0.2.1", "::c000:201"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"fe80::1%eth0", "fe80::1%eth0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = IpAddress::parse(c.in);
    // ASSERT rather than EXPECT, since the next line dereferences the result and must not run
    // after a failed parse.
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->toString(), c.want);
  }
}

TEST(IpAddressParse, RefusesMalformed) {
  const char* cases[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "01.2.3.4",
      "1.2.3.04",
      "256.1.1.1",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.-4",
      "1..3.4",
      "0x1.2.3.4",
      "[::1]",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      ":::",
      "1::2::3",
      "12345::",
      "1:",
      ":1",
      "fe80::1%",
      "1:2:3:4:5:6:7::8",
      "::1.2.3",
      "::ffff:1.2.3.4:1",
      "g::1",
      "1.2.3.4%eth0",
      "localhost",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(IpAddress::parse(c).ok());
  }
}

// Pairs plain and mapped spellings of an address: the first three properties must agree between
// them, while is4In6 tells them apart.
TEST(IpAddress, PropertiesLookThroughMappedForm) {
  struct Case {
    const char* in;
    bool unspecified, loopback, multicast, mapped;
  };
  const Case cases[] = {
      {"0.0.0.0", true, false, false, false},    {"::ffff:0.0.0.0", true, false, false, true},
      {"127.0.0.53", false, true, false, false}, {"::ffff:127.0.0.1", false, true, false, true},
      {"::1", false, true, false, false},        {"224.0.0.251", false, false, true, false},
      {"ff02::fb", false, false, true, false},   {"192.0.2.1", false, false, false, false},
      {"::", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = IpAddress::parse(c.in);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->isUnspecified(), c.unspecified);
    EXPECT_EQ(a->isLoopback(), c.loopback);
    EXPECT_EQ(a->isMulticast(), c.multicast);
    EXPECT_EQ(a->is4In6(), c.mapped);
  }
  auto mapped = IpAddress::parse("::ffff:10.1.2.3");
  ASSERT_TRUE(mapped.ok());
  EXPECT_TRUE(mapped->unmap().is4());
  EXPECT_EQ(mapped->unmap(), *IpAddress::parse("10.1.2.3"));
  // Equality does not look through the mapped form; the two are equal just after unmap().
  EXPECT_FALSE(*mapped == *IpAddress::parse("10.1.2.3"));
}

// A zone is valid for IpAddress::parse but not for a literal, whereas brackets are refused by
// both.
TEST(IsIpLiteral, RefusesZones) {
  EXPECT_TRUE(isIpLiteral("2001:db8::1"));
  EXPECT_TRUE(isIpLiteral("192.0.2.1"));
  EXPECT_FALSE(isIpLiteral("fe80::1%eth0"));
  EXPECT_FALSE(isIpLiteral("[2001:db8::1]"));
}

TEST(IpPrefixParse, KeepsHostBitsAndCanonicalisesAddress) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  // The mapped row allows 104 bits because the address is still IPv6 there, with a limit of 128.
  // "/024" is refused, although parsePrefixLength accepts leading zeros.
  const Case cases[] = {
      {"192.0.2.1/24", "192.0.2.1/24"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"2001:DB8::1/64", "2001:db8::1/64"},
      {"::/0", "::/0"},
      {"::ffff:10.0.0.0/104", "::ffff:10.0.0.0/104"},
      {"192.0.2.1/32", "192.0.2.1/32"},
      {"2001:db8::/128", "2001:db8::/128"},
      {"192.0.2.1/33", nullptr},
      {"2001:db8::/129", nullptr},
      {"192.0.2.1/024", nullptr},
      {"192.0.2.1/+24", nullptr},
      {"192.0.2.1/", nullptr},
      {"192.0.2.1", nullptr},
      {"fe80::1%eth0/64", nullptr},
      {"01.0.0.0/8", nullptr},
      {"/8", nullptr},
      {"192.0.2.1/24/24", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = IpPrefix::parse(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(p.ok());
      // A refused row has no value to print, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->toString(), c.want);
  }
}

// "2001:db8::1:80" is refused although the text before its last colon is a valid address: without
// brackets the 80 could equally be a group.
TEST(IpAddressPortParse, BracketsOnlyAroundIpv6) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  // 65535 and 65536 lie on either side of the upper limit, and port 0 is accepted.
  const Case cases[] = {
      {"192.0.2.1:443", "192.0.2.1:443"},
      {"[2001:DB8::1]:51820", "[2001:db8::1]:51820"},
      {"[::ffff:192.0.2.1]:53", "[::ffff:192.0.2.1]:53"},
      {"192.0.2.1:0", "192.0.2.1:0"},
      {"192.0.2.1:65535", "192.0.2.1:65535"},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.1:", nullptr},
      {"192.0.2.1", nullptr},
      {"[192.0.2.1]:80", nullptr},
      {"2001:db8::1:80", nullptr},
      {"[2001:db8::1]", nullptr},
      {"example.com:80", nullptr},
      {"192.0.2.1:8a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = IpAddressPort::parse(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(p.ok());
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->toString(), c.want);
  }
}

// Sets the looser rule of parsePrefixLength apart from IpPrefix::parse: "032" gives 32 here.
TEST(ParsePrefixLength, DecimalDigitsOnly) {
  struct Case {
    std::string_view text;
    int maxBits;
    std::optional<int> want;
  };
  // The row of twenty nines is too large for an int, so it passes just when the limit is checked
  // during accumulation.
  const Case cases[] = {
      {"0", 32, 0},
      {"32", 32, 32},
      {"032", 32, 32},
      {"33", 32, std::nullopt},
      {"128", 128, 128},
      {"129", 128, std::nullopt},
      {"", 32, std::nullopt},
      {"+8", 32, std::nullopt},
      {"-0", 32, std::nullopt},
      {" 8", 32, std::nullopt},
      {"0x8", 32, std::nullopt},
      {"99999999999999999999", 128, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parsePrefixLength(c.text, c.maxBits), c.want);
  }
}

// The same mapped address that toString prints with a dotted tail must come out here in groups.
TEST(Ipv6GroupsText, NeverWritesADottedTail) {
  auto mapped = IpAddress::parse("::ffff:1.2.3.4");
  ASSERT_TRUE(mapped.ok());
  // Bytes 1, 2, 3, 4 pair up as 0x0102 and 0x0304, printed without leading zeros.
  EXPECT_EQ(ipv6GroupsText(mapped->bytes()), "::ffff:102:304");
  EXPECT_EQ(ipv6GroupsText(std::array<uint8_t, 16>{}), "::");
  // Both zero runs have length two, so the first is compressed and the second written out.
  auto a = IpAddress::parse("2001:db8:0:0:1:0:0:1");
  EXPECT_EQ(ipv6GroupsText(a->bytes()), "2001:db8::1:0:0:1");
}

}  // namespace
}  // namespace base::net
