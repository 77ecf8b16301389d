/*
 * Checks the redaction, the classification and the retry decision that joins them. The first two
 * are tested on plain texts from tables of named cases, the last on thrown-style exceptions with a
 * fake clock, so that the retry time can be compared exactly. Classification cases are written as
 * already sanitised text, which is why some of them contain "[PATH]".
 */
#include "client/src/features/settings/data/desktop_updater_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/clock.h"

namespace clientcore::settings {
namespace {

using Kind = DesktopUpdaterErrorKind;

// Each row isolates one replacement or limit. The rows with text after a path or token show where
// the match must stop, and the bracket rows show that the closing bracket survives.
TEST(DesktopUpdaterErrorsTest, Sanitising) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"exception prefix", "Exception:   boom", "boom"},
      {"prefix only at the start", "boom Exception: x", "boom Exception: x"},
      {"urls", "GET https://u:p@dl.example/x?y=1 failed (file:///tmp/a)",
       "GET [URL] failed ([URL])"},
      {"bearer any case", "header bEaReR abc.def-_~+/= sent", "header bEaReR [REDACTED] sent"},
      {"basic", "Basic dXNlcjpwYXNz", "Basic [REDACTED]"},
      {"windows drive path", R"(cannot open C:\Users\me\app.msi with code 5)",
       "cannot open [PATH] with code 5"},
      {"network path", R"(share \\host\dir\file; retry)", "share [PATH]; retry"},
      {"posix path", "failed to move /var/cache/app/update.bin", "failed to move [PATH]"},
      {"posix path in brackets", "cannot open (/opt/app) now", "cannot open ([PATH]) now"},
      {"slash inside a word is no path", "read 3/4 of it", "read 3/4 of it"},
      {"blanks collapsed", "  a\t\n  b  ", "a b"},
      {"empty", "", "Unknown updater error."},
      {"blank", " \n\t ", "Unknown updater error."},
      {"cut at 220", std::string(500, 'x'), std::string(220, 'x') + "..."},
      {"220 kept", std::string(220, 'x'), std::string(220, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeDesktopUpdaterErrorMessage(c.in), c.want);
  }
}

// Guards the byte limit applied before the patterns, which is separate from the 220-unit limit on
// the message.
TEST(DesktopUpdaterErrorsTest, HugeTextIsBoundedAndStaysUtf8) {
  // Several megabytes of path-like text: only the first 64 KiB reach the patterns.
  std::string huge = "C:\\" + std::string(4 << 20, 'a');
  // The shortened text still starts with a drive and has no stop character, so the path runs to
  // its end and one placeholder replaces it all.
  EXPECT_EQ(sanitizeDesktopUpdaterErrorMessage(huge), "[PATH]");

  // A multi-byte character straddling the 64 KiB cut is dropped whole, never split.
  std::string straddling = std::string(65535, 'a') + "\xc3\xa9" + "tail";
  // The limit falls between the two bytes of the last character, so 65535 letters go on, of which
  // 220 are kept.
  std::string out = sanitizeDesktopUpdaterErrorMessage(straddling);
  EXPECT_EQ(out, std::string(220, 'a') + "...");
}

// Most rows hold words from two rules or a status next to a word, so they pin the order of the
// rules. Moving a table or a fragment list should make one of them fail.
TEST(DesktopUpdaterErrorsTest, ClassificationRuleOrder) {
  struct Case {
    const char* name;
    const char* text;
    Kind want;
  };
  const std::vector<Case> cases = {
      {"trust before integrity", "Signature and Certificate mismatch", Kind::trust},
      {"integrity", "SHA256 checksum differs", Kind::integrity},
      {"permission", "Permission denied", Kind::permission},
      {"disk", "No space left on device", Kind::disk},
      {"status 503", "HTTP 503 from mirror", Kind::transientNetwork},
      {"status code 429", "status code: 429", Kind::transientNetwork},
      {"status 408", "Status=408", Kind::transientNetwork},
      {"status 404 unknown", "HTTP 404", Kind::unknown},
      {"status 404 then a later fragment", "HTTP 404 while reading [PATH]", Kind::localEnvironment},
      {"only the first status counts", "HTTP 404 then HTTP 503", Kind::unknown},
      {"status before the word list", "HTTP 500 at [PATH]", Kind::transientNetwork},
      {"network words before paths", "Connection refused at [PATH]", Kind::transientNetwork},
      {"path classed last", "could not write [PATH]", Kind::localEnvironment},
      {"failed to rename", "Failed to rename the bundle", Kind::localEnvironment},
      {"trust beats network", "TLS certificate expired", Kind::trust},
      {"nothing", "something odd", Kind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyDesktopUpdaterErrorKind(c.text), c.want);
  }
}

TEST(DesktopUpdaterErrorsTest, RetryDecision) {
  base::async::FakeClock clock(std::chrono::sys_days(std::chrono::year{2026} / 12 / 18) +
                               std::chrono::hours(3));
  // Wraps the text in an exception pointer, so the whole path from exception to decision runs.
  auto decide = [&clock](const std::string& what) {
    return classifyDesktopUpdaterRetry(std::make_exception_ptr(std::runtime_error(what)), clock);
  };

  // The message loses its prefix and its path. It then holds both "connection refused" and
  // "[path]", and the network list is searched first, so a retry is planned.
  DesktopUpdaterRetryDecision refused =
      decide("Exception: connection refused to socket /run/vantorell/d.sock");
  EXPECT_EQ(refused.message, "connection refused to socket [PATH]");
  EXPECT_EQ(refused.kind, Kind::transientNetwork);
  EXPECT_EQ(refused.retryDelayMs, 2000);
  EXPECT_EQ(base::time::formatIso8601Utc(*refused.nextRetryAt), "2026-12-18T03:00:02.000Z");

  // The clock is read on every call: one minute later the retry time is 03:01:02 instead of
  // 03:00:02.
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(base::time::formatIso8601Utc(*decide("timed out").nextRetryAt),
            "2026-12-18T03:01:02.000Z");

  // Kinds other than transient network leave both retry fields empty.
  DesktopUpdaterRetryDecision trust = decide("bad publisher");
  EXPECT_EQ(trust.kind, Kind::trust);
  EXPECT_EQ(trust.retryDelayMs, std::nullopt);
  EXPECT_EQ(trust.nextRetryAt, std::nullopt);

  // Blank text is replaced by the default message before it is classified, and that message
  // matches no rule.
  DesktopUpdaterRetryDecision blank = decide("   ");
  EXPECT_EQ(blank.message, "Unknown updater error.");
  EXPECT_EQ(blank.kind, Kind::unknown);
}

}  // namespace
}  // namespace clientcore::settings
