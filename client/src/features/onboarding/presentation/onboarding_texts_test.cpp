/*
 * Pins the exact wording of the onboarding texts in both languages and the link to the device
 * page. Failures are built as real exceptions and passed through the public functions, so sorting
 * by type and reading the refusal body are tested together with the text. The tables hold inputs
 * beside complete expected sentences, which means a change of wording must be made here too.
 */
#include "client/src/features/onboarding/presentation/onboarding_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::onboarding {
namespace {

TEST(OnboardingTextsTest, BrowserSignInErrorMessages) {
  const std::string device =
      R"({"device_id":"a","platform":"linux","device_name":"Box","last_seen_at":"2026-01-02T03:04:05Z"})";
  auto limit = std::make_exception_ptr(network::ControlPlaneException(
      409,
      R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":3,"occupied_device_count":3,"active_devices":[)" +
          device + "]}"));
  // The same status and code but no counts, which leads to the sentence without numbers.
  auto unreadable = std::make_exception_ptr(
      network::ControlPlaneException(409, R"({"code":"DEVICE_LIMIT_EXCEEDED"})"));
  auto timeout =
      std::make_exception_ptr(base::async::TimeoutException("t", std::chrono::seconds(1)));
  // A type the texts do not know, so it must end in the generic sentence.
  auto other = std::make_exception_ptr(std::runtime_error("boom"));
  struct Case {
    std::exception_ptr error;
    bool russian;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {limit, false,
       "Device limit reached. 3 of 3 devices in use. Free one in Account or write to @bot. Error "
       "code: DEVICE_LIMIT_EXCEEDED."},
      {limit, true,
       "Лимит устройств исчерпан. Занято 3 из 3 устройств. Освободите место в аккаунте или "
       "напишите @bot. Код ошибки: DEVICE_LIMIT_EXCEEDED."},
      {unreadable, false,
       "Device limit reached. Free a slot in Account or write to @bot. Error code: "
       "DEVICE_LIMIT_EXCEEDED."},
      {timeout, false, "No connection to the server. Check your internet."},
      {timeout, true, "Нет связи с сервером. Проверьте интернет."},
      {other, false, "Something went wrong. Try again."},
      {other, true, "Что-то пошло не так. Попробуйте ещё раз."},
  };
  for (const auto& c : cases) {
    // Names the failing row by its expected text, as the rows share one assertion.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(browserSignInErrorMessage(c.error, c.russian, "@bot"), c.expected);
  }
}

// The counts sit at the edges of the Russian rules: 11 and 112 are teens and take the many form,
// while 21, 22 and 104 follow their last digit. English has one singular, the count 1, so 21 stays
// plural there.
TEST(OnboardingTextsTest, OccupancyTextsWithRussianPluralClasses) {
  const std::vector<std::tuple<int64_t, std::string, std::string>> cases = {
      {1, "1 slot is used", "1 место занято"},
      {2, "2 slots are used", "2 места заняты"},
      {5, "5 slots are used", "5 мест занято"},
      {11, "11 slots are used", "11 мест занято"},
      {21, "21 slots are used", "21 место занято"},
      {22, "22 slots are used", "22 места заняты"},
      {112, "112 slots are used", "112 мест занято"},
      {104, "104 slots are used", "104 места заняты"},
  };
  for (const auto& [count, en, ru] : cases) {
    SCOPED_TRACE(count);
    EXPECT_EQ(externalOccupancyText(count, false), en);
    EXPECT_EQ(externalOccupancyText(count, true), ru);
  }
}

TEST(OnboardingTextsTest, ActivationErrorTexts) {
  using E = ActivationUiErrorCode;
  // No code gives no text at all, which differs from an unexpected error with its generic text.
  EXPECT_EQ(activationErrorText(std::nullopt, false), std::nullopt);
  EXPECT_EQ(activationErrorText(E::emptyCode, false), "Enter an activation code");
  EXPECT_EQ(activationErrorText(E::invalidFormat, true),
            "Введите код в формате VT-XXXX-XXXX-XXXX-XXXX");
  // Compares the two codes with each other: they must read the same, whatever the wording is.
  EXPECT_EQ(activationErrorText(E::invalidCode, false), activationErrorText(E::expiredCode, false));
  EXPECT_EQ(activationErrorText(E::networkError, false),
            "No connection to the server. Check your internet.");
  EXPECT_EQ(activationErrorText(E::unexpectedError, true),
            "Что-то пошло не так. Попробуйте ещё раз.");
}

TEST(OnboardingTextsTest, DeviceManagementUrl) {
  // The path "/ru/" and the query "x=1" of the base must both be gone from the link.
  EXPECT_EQ(
      deviceManagementUrl("https://vantorell.app/ru/?x=1"),
      "https://vantorell.app/account/devices?source=vantorell_client&intent=device_limit_recovery");
  // This address parses and has a host, so it is the allow-list that refuses it; the next one has
  // no host to build on.
  EXPECT_EQ(deviceManagementUrl("https://evil.example/"), std::nullopt);
  EXPECT_EQ(deviceManagementUrl("not a url"), std::nullopt);
}

}  // namespace
}  // namespace clientcore::onboarding
