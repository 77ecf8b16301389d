/*
 * Runs the readers over small JSON objects and compares either the value or the exact error text
 * with a table. The helper outcome folds both into one string, so a row can expect success or
 * failure in the same column. Rows sit on both sides of the limits, such as a length of six
 * against maxima of five and six.
 */
#include "client/src/core/network/control_plane_readers.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"

namespace clientcore::network {
namespace {

// Only FormatException becomes text; an exception of another kind escapes and fails the test. The
// callable must return something that converts to a string.
template <typename F>
std::string outcome(F&& f) {
  try {
    return f();
  } catch (const base::async::FormatException& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(ControlPlaneReadersTest, StringReaders) {
  // In the raw literals, \n and \r are JSON escapes, so the parser turns them into real line
  // breaks. The emoji value is two surrogate pairs, that is four UTF-16 units.
  Json o = Json::parse(R"({"blank":"   ","text":"  a b  ","num":3,"nul":null,"long":"abcdef",)"
                       R"("lf":"a\nb","cr":"a\rb","emoji":"\ud83d\ude00\ud83d\ude00","empty":""})");
  // One row drives both single-line readers. The expected texts differ just where the optional
  // reader gives none.
  struct Case {
    const char* key;
    size_t max;
    std::string optional;
    std::string required;
  };
  const std::vector<Case> cases = {
      {"text", 10, "a b", "a b"},
      {"blank", 10, "<none>", "error: blank is required"},
      {"missing", 10, "<none>", "error: missing is required"},
      {"nul", 10, "<none>", "error: nul is required"},
      {"num", 10, "error: num must be a string", "error: num must be a string"},
      {"long", 5, "error: long contains an invalid value", "error: long contains an invalid value"},
      {"long", 6, "abcdef", "abcdef"},
      {"lf", 10, "error: lf contains an invalid value", "error: lf contains an invalid value"},
      {"cr", 10, "error: cr contains an invalid value", "error: cr contains an invalid value"},
      {"emoji", 4, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {"emoji", 3, "error: emoji contains an invalid value",
       "error: emoji contains an invalid value"},
  };
  for (const auto& c : cases) {
    // The maximum is part of the trace because some keys appear twice with different limits.
    SCOPED_TRACE(std::string(c.key) + "/" + std::to_string(c.max));
    EXPECT_EQ(
        outcome([&] { return _readOptionalSingleLineString(o, c.key, c.max).value_or("<none>"); }),
        c.optional);
    EXPECT_EQ(outcome([&] { return _readRequiredSingleLineString(o, c.key, c.max); }), c.required);
  }
  // This reader does not trim, so three spaces count as a value, while the single-line readers
  // treat the same field as absent.
  EXPECT_EQ(outcome([&] { return _readRequiredString(o, "blank"); }), "   ");
  for (const char* key : {"empty", "missing", "nul", "num"}) {
    EXPECT_EQ(outcome([&] { return _readRequiredString(o, key); }),
              std::string("error: ") + key + " is required");
  }
}

TEST(ControlPlaneReadersTest, RuntimeTokens) {
  // The label does not appear in a successful result; it serves the error text alone.
  EXPECT_EQ(_normalizeRuntimeToken("  XRAY.Reality ", "protocol"), "xray.reality");
  EXPECT_EQ(_normalizeRuntimeToken("a_b-c.9", "protocol"), "a_b-c.9");
  // The cases cover nothing left after trimming, a separator in first place, a space or slash
  // inside, and two bytes outside ASCII.
  for (const char* bad : {"", " ", "-x", ".x", "a b", "a/b", "\xc3\xa9"}) {
    EXPECT_EQ(outcome([&] { return _normalizeRuntimeToken(bad, "expectedPlatform"); }),
              "error: expectedPlatform contains an invalid value")
        << bad;
  }
}

TEST(ControlPlaneReadersTest, IntegerReaders) {
  // The values "f" and "e" parse as floats with whole values, and "big" is the int64 maximum. The
  // value "huge" does not fit 64 bits at all, so the parser keeps it as a double and the error
  // shows it rounded, in exponent form.
  Json o = Json::parse(R"({"i":3,"f":443.0,"e":1e2,"half":3.5,"s":"3","b":true,"l":[1,2],)"
                       R"("m":{"a":1},"n":null,"big":9223372036854775807,)"
                       R"("huge":92233720368547758070,"neg":-5})");
  struct Case {
    const char* key;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"i", "3"},
      {"f", "443"},
      {"e", "100"},
      {"neg", "-5"},
      {"big", "9223372036854775807"},
      {"n", "<none>"},
      {"missing", "<none>"},
      {"half", "error: half must be an integer, got: 3.5 (double)"},
      {"s", "error: s must be an integer, got: 3 (String)"},
      {"b", "error: b must be an integer, got: true (bool)"},
      {"l", "error: l must be an integer, got: [1,2] (List)"},
      {"m", "error: m must be an integer, got: {\"a\":1} (Map)"},
      {"huge", "error: huge must be an integer, got: 9.223372036854776e+19 (double)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(outcome([&] {
                auto v = _readInt(o, c.key);
                return v ? std::to_string(*v) : std::string("<none>");
              }),
              c.want);
  }
  // The value 3 is tested at the upper end of 1..3, then just above 1..2, and -5 lies below
  // 1..65535. The dereference needs a key that is present, as an absent one would give none.
  EXPECT_EQ(outcome([&] { return std::to_string(*_readOptionalRangedInt(o, "i", 3, 1)); }), "3");
  EXPECT_EQ(outcome([&] { return std::to_string(*_readOptionalRangedInt(o, "i", 2, 1)); }),
            "error: i must be in 1..2");
  EXPECT_EQ(outcome([&] { return std::to_string(*_readOptionalRangedInt(o, "neg", 65535, 1)); }),
            "error: neg must be in 1..65535");
}

TEST(ControlPlaneReadersTest, DateTimesAndManifestUrls) {
  Json o = Json::parse(R"({"t":"2026-12-18T02:10:00.5+01:00","bad":"tomorrow","empty":"","n":3})");
  // An offset of +01:00 means local time is an hour ahead, so 02:10 becomes 01:10 UTC, and the
  // half second is written as .500.
  EXPECT_EQ(base::time::formatIso8601Utc(*_parseDateTime(&o["t"])), "2026-12-18T01:10:00.500Z");
  EXPECT_FALSE(_parseDateTime(nullptr));
  // These fail in different ways: text that is no date, an empty string, and a number.
  for (const char* key : {"bad", "empty", "n"}) {
    EXPECT_THROW(_parseDateTime(&o[key]), base::async::FormatException) << key;
  }

  struct Case {
    // Holding the value as Json lets a row carry null or a number beside the strings.
    Json value;
    std::string want;
  };
  // The accepted rows show the rebuilding: scheme and host in lower case, port 443 dropped but
  // 8443 kept, the path's case and escapes untouched, and IPv6 brackets restored.
  const std::vector<Case> cases = {
      {"HTTPS://CDN.Vantorell.APP:443/Path/a%20b", "https://cdn.vantorell.app/Path/a%20b"},
      {"https://cdn.vantorell.app:8443/x", "https://cdn.vantorell.app:8443/x"},
      {"https://[2001:db8::1]/x", "https://[2001:db8::1]/x"},
      {"  ", "<none>"},
      {nullptr, "<none>"},
      {42, "error: url must be a string"},
      {"http://cdn.vantorell.app/x", "error: url contains an unsafe URL"},
      {"https://user@cdn.vantorell.app/x", "error: url contains an unsafe URL"},
      {"https://cdn.vantorell.app/x?token=1", "error: url contains an unsafe URL"},
      {"https://cdn.vantorell.app/x#frag", "error: url contains an unsafe URL"},
      {"https:///x", "error: url contains an unsafe URL"},
      {"not a url", "error: url contains an unsafe URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    Json object = Json::object();
    object["url"] = c.value;
    std::string got =
        outcome([&] { return _readOptionalManifestUrl(object, "url").value_or("<none>"); });
    EXPECT_EQ(got, c.want);
    if (got.starts_with("https://")) {
      Json again = Json::object();
      again["url"] = got;
      EXPECT_EQ(_readOptionalManifestUrl(again, "url"), got);  // the written text reads the same
    }
  }
}

}  // namespace
}  // namespace clientcore::network
