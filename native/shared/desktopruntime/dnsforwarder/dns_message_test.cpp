/*
 * Checks the DNS reader and the two message builders against bytes put together by hand. The
 * reader tests run tables of cases, each a small change to a well-formed message, so that a row
 * fails for one known reason. Several rows patch bytes at fixed distances from the start or the
 * end, so they depend on the exact layout that the helpers produce. The builder tests compare
 * whole byte ranges and also read the probe back through the reader.
 */
#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"

#include <gtest/gtest.h>

#include "native/shared/desktopruntime/dnsforwarder/testing/test_servers.h"

namespace dnsforwarder {
namespace {

using namespace std::string_literals;

// Header of a query with id 0xabcd, recursion desired and the given question count.
std::string header(uint8_t questions) {
  // The s suffix keeps the zero bytes in the literals. The count lands in byte 5, the low byte of
  // the question count, and the question starts at offset 12, which the pointer cases below rely
  // on.
  return "\xab\xcd\x01\x00\x00"s + static_cast<char>(questions) + "\x00\x00\x00\x00\x00\x00"s;
}

// Writes each length as one byte without a check, so labels must be at most 63 bytes to read back
// as labels.
std::string wireName(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += static_cast<char>(l.size()) + l;
  return out + '\0';
}

const std::string kTypeAClassIN = "\x00\x01\x00\x01"s;

TEST(DNSMessageTest, FirstQuestionReadsOnlyWellFormedNames) {
  const std::string example = wireName({"ExAmple", "com"});
  std::string longest;  // 255 bytes: three labels of 63, one of 61 and the root
  for (int i = 0; i < 3; ++i) longest += '\x3f' + std::string(63, 'a');
  longest += '\x3d' + std::string(61, 'b') + '\0';
  // Cutting the last label and the root leaves 255 - 63 = 192 bytes; a label of 62 and a new root
  // add 64, which makes 256, one over the limit.
  const std::string tooLong =
      longest.substr(0, longest.size() - 1 - 62) + '\x3e' + std::string(62, 'b') + '\0';

  struct Case {
    const char* what;
    std::string message;
    bool reads;
    std::string name;
  };
  // The question starts at offset 12, so c0 0c there points to itself and c0 0e points just past
  // itself. After the four bytes 03 w 00 w the pointer sits at 16 and may go back to 14, where the
  // zero inside the label serves as the root. In the loop case each round adds four bytes, and the
  // 64th would make 256. The reserved length 0x41 is 65, and that many bytes follow, so only its
  // top bits can be the reason for refusal.
  const Case cases[] = {
      {"plain name keeps its letters as written", header(1) + example + kTypeAClassIN, true,
       example},
      {"longest name of 255 bytes", header(1) + longest + kTypeAClassIN, true, longest},
      {"name of 256 bytes", header(1) + tooLong + kTypeAClassIN, false, ""},
      {"no question", header(0) + example + kTypeAClassIN, false, ""},
      {"short header", header(1).substr(0, 11), false, ""},
      {"name cut off", header(1) + example.substr(0, 5), false, ""},
      {"no root label", header(1) + example.substr(0, example.size() - 1), false, ""},
      {"type and class cut off", header(1) + example + "\x00\x01\x00"s, false, ""},
      {"pointer to itself", header(1) + "\xc0\x0c"s + kTypeAClassIN, false, ""},
      {"pointer forward", header(1) + "\xc0\x0e"s + example + kTypeAClassIN, false, ""},
      {"pointer cut off", header(1) + "\xc0"s, false, ""},
      {"pointer back to a root byte", header(1) + "\x03w\x00w\xc0\x0e"s + kTypeAClassIN, true,
       "\x03w\x00w\x00"s},
      {"pointer into the header", header(1) + "\x03www\xc0\x0b"s + kTypeAClassIN, false, ""},
      {"pointer loop ends at the length limit", header(1) + "\x03www\xc0\x0c"s + kTypeAClassIN,
       false, ""},
      {"reserved label type", header(1) + "\x41"s + std::string(65, 'a') + '\0' + kTypeAClassIN,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto q = readFirstQuestion(c.message);
    // Stops the test on a mismatch, since the checks below dereference q.
    ASSERT_EQ(q.has_value(), c.reads);
    if (c.reads) {
      EXPECT_EQ(q->name, c.name);
      EXPECT_EQ(q->type, 1);
      EXPECT_EQ(q->klass, 1);
    }
  }
}

TEST(DNSMessageTest, BlockedSignalNeedsAWholeResponseWithBlockedOrFilteredError) {
  const std::string query = header(1) + wireName({"ads", "example"}) + kTypeAClassIN;
  const std::string answer = testing::answerFor(query);
  const std::string filtered = testing::withExtendedError(answer, 17);
  std::string optInAnswers = answer;  // the OPT record sits in the answer section
  // Byte 7 is the low byte of the answer count. Raising it makes the OPT record appended next
  // count as an answer.
  optInAnswers[7] = 2;
  optInAnswers += testing::withExtendedError(answer, 17).substr(answer.size());
  std::string twoOptions = testing::withExtendedError(answer, 17);
  // The record ends with its length field and six bytes of data, so size - 7 is the low byte of
  // that length. The new option also takes six bytes and goes in front of the error, hence 12.
  twoOptions[twoOptions.size() - 7] = 12;  // rdata length 12: a padding option then the error
  twoOptions.insert(twoOptions.size() - 6, "\x00\x0c\x00\x02\x00\x00"s);

  struct Case {
    const char* what;
    std::string message;
    bool blocked;
  };
  const Case cases[] = {
      {"filtered (17)", filtered, true},
      {"blocked (15)", testing::withExtendedError(answer, 15), true},
      {"censored (16) is not counted", testing::withExtendedError(answer, 16), false},
      {"no OPT record", answer, false},
      {"error after another option", twoOptions, true},
      {"OPT record outside the additional section", optInAnswers, false},
      {"query, not a response",
       [&] {
         std::string q = filtered;
         // Clears the response bit and leaves the rest of the message as it was, blocked error
         // included.
         q[2] = static_cast<char>(q[2] & 0x7f);
         return q;
       }(),
       false},
      {"info code of one byte",
       [&] {
         // Drops the second byte of the info code, then lowers both lengths to match, so the
         // message still reads as a whole and only the short info code is left to refuse.
         std::string m = filtered.substr(0, filtered.size() - 1);
         m[m.size() - 2] = 1;  // option length 1
         m[m.size() - 6] = 5;  // rdata length 5
         return m;
       }(),
       false},
      {"option runs past its record", filtered.substr(0, filtered.size() - 1), false},
      {"record count larger than the records",
       [&] {
         std::string m = filtered;
         // Byte 11 is the low byte of the additional count. The filtered error is found first,
         // then the next record is missing, and the match must be dropped.
         m[11] = 2;
         return m;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(carriesBlockedSignal(c.message), c.blocked);
  }
}

TEST(DNSMessageTest, ServFailReplyKeepsEveryOtherByte) {
  // Recursion desired, checking disabled and a stray response code 5 in the query.
  const std::string query = "\x12\x34\x01\x15\x00\x01\x00\x00\x00\x00\x00\x01"s +
                            wireName({"example", "org"}) + kTypeAClassIN + "tail"s;
  const std::string reply = servFailReply(query);
  ASSERT_EQ(reply.size(), query.size());
  EXPECT_EQ(static_cast<uint8_t>(reply[2]), 0x81);
  // From 0x15 the high bit 0x10 stays and the code 5 is replaced by 2; merely adding the bits
  // would have given 0x17.
  EXPECT_EQ(static_cast<uint8_t>(reply[3]), 0x12);
  EXPECT_EQ(reply.substr(0, 2), query.substr(0, 2));
  EXPECT_EQ(reply.substr(4), query.substr(4));
}

TEST(DNSMessageTest, ProbeQueryHasItsFixedLayout) {
  // The values cover a leading zero digit, a zero byte and hex letters, so lost padding, a string
  // cut at zero or upper-case digits would show.
  const std::array<uint8_t, 8> random{0x01, 0xab, 0x00, 0xff, 0x10, 0x20, 0x30, 0x9c};
  const std::string q = makeProbeQuery(random);
  ASSERT_EQ(q.size(), 62u);
  EXPECT_EQ(q.substr(0, 12), "\x01\xab\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);
  const auto question = readFirstQuestion(q);
  ASSERT_TRUE(question.has_value());
  // The label begins with 01ab, the same two bytes that form the id.
  EXPECT_EQ(question->name, wireName({"01ab00ff1020309c", "vantorell-dns-probe", "invalid"}));
  EXPECT_EQ(question->type, 1);
  EXPECT_EQ(question->klass, 1);
}

}  // namespace
}  // namespace dnsforwarder
