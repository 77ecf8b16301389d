// The TV pairing panel's link, countdown and texts, without a display.

#include "client/src/features/session/presentation/tv_pairing_texts.h"

#include <gtest/gtest.h>

namespace clientcore::session::tv_pairing_panel {
namespace {

using namespace std::chrono;

// The base gives only its origin. "/ru/app/" is dropped rather than joined with the new path,
// while scheme, host and a port such as 8080 stay. A base that is not a URL gives an empty string
// instead of a half-built link.
TEST(TvPairingTextsTest, LinkKeepsTheOriginAndTakesThePathAndQuery) {
  struct Case {
    const char* webBase;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"https://vantorell.app", "/tv?code=ABCDEFGH", "https://vantorell.app/tv?code=ABCDEFGH"},
      {"https://vantorell.app/ru/app/", "/tv?code=ABCDEFGH",
       "https://vantorell.app/tv?code=ABCDEFGH"},
      {"http://localhost:8080/x", "/tv?code=AB", "http://localhost:8080/tv?code=AB"},
      {"not a url", "/tv?code=AB", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.webBase);
    EXPECT_EQ(tvPairingLink(c.webBase, c.path), c.want);
  }
}

// Time left is cut down to whole seconds, not rounded, so 59.9 s reads "0:59". Seconds are padded
// to two digits and minutes are not, and an expiry 5 s in the past is held at "0:00".
TEST(TvPairingTextsTest, CountdownIsNeverNegative) {
  const auto now = sys_time<microseconds>(seconds(1'800'000'000));
  struct Case {
    microseconds left;
    const char* want;
  };
  const Case cases[] = {
      {seconds(600), "10:00"}, {seconds(61), "1:01"},     {milliseconds(59'900), "0:59"},
      {seconds(9), "0:09"},    {microseconds(0), "0:00"}, {seconds(-5), "0:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(_minutesSeconds(now + c.left, now), c.want);
}

// A missing code stands for a service that gave no answer. It reads as unreachable, the same
// meaning DEVICE_AUTHORIZATION_UNAVAILABLE has, while a mismatched and an invalid code both read
// as a code that has stopped working.
TEST(TvPairingTextsTest, FailureTextsByCodeInBothLanguages) {
  const auto en = TvPairingTexts::of(l10n::AppLocalizationsEn());
  const auto ru = TvPairingTexts::of(l10n::AppLocalizationsRu());
  EXPECT_EQ(en.failure(std::string("DEVICE_LIMIT_EXCEEDED")),
            "All device slots are in use. Free one in your account and get a new code.");
  EXPECT_EQ(ru.failure(std::string("RATE_LIMIT_EXCEEDED")),
            "Слишком много попыток. Подождите минуту.");
  EXPECT_EQ(en.failure(std::string("ACTIVATION_DEVICE_MISMATCH")), "This code no longer works.");
  EXPECT_EQ(ru.failure(std::string("DEVICE_AUTHORIZATION_INVALID")), "Код больше не действует.");
  EXPECT_EQ(en.failure(std::string("ACCOUNT_DELETION_IN_PROGRESS")),
            "The account is being deleted, so sign-in is unavailable.");
  EXPECT_EQ(en.failure(std::nullopt), "Couldn't reach Vantorell.");
  EXPECT_EQ(ru.failure(std::string("DEVICE_AUTHORIZATION_UNAVAILABLE")),
            "Не удалось связаться с Vantorell.");
  // The caller passes the bare host; the text itself adds "/tv".
  EXPECT_EQ(en.instructions("vantorell.app"),
            "Scan the QR code or open vantorell.app/tv and enter the code:");
  EXPECT_EQ(ru.instructions("vantorell.app"),
            "Наведите камеру на QR-код или откройте vantorell.app/tv и введите код:");
}

}  // namespace
}  // namespace clientcore::session::tv_pairing_panel
