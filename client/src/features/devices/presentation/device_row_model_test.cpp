/*
 * Checks the row texts and icons through tables of cases, run against both string tables where the
 * text depends on the language. Each table is a list of inputs with the expected output, looped
 * over with a trace that names the failing case. A fixed current time is shared by the cases, so
 * relative ages are exact and no clock is read.
 */
#include "client/src/features/devices/presentation/device_row_model.h"

#include <gtest/gtest.h>

#include "base/time/iso8601.h"

namespace clientcore::devices {
namespace {

using account::Device;
using account::DeviceApp;
using account::DeviceAppType;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Builds a device with just the fields that naming and icons read; the subtitle cases fill in apps
// and activity afterwards.
Device device(std::optional<std::string> name, std::string deviceClass) {
  Device d;
  d.deviceRef = "ref";
  d.name = std::move(name);
  d.deviceClass = std::move(deviceClass);
  return d;
}

const l10n::AppLocalizationsEn en;
const l10n::AppLocalizationsRu ru;
// Mid-morning UTC, so the date below is the same day in the zones this runs in.
const base::time::UtcMicros now = *base::time::parseIso8601("2026-12-19T10:00:00Z");

// The cases cover a given name winning over the class, names that are blank after trimming, mixed
// case and stray white space in the class, and classes with no name of their own.
TEST(DeviceRowModelTest, NamesAndIconsByClassInAnyCase) {
  struct Case {
    std::optional<std::string> name;
    std::string deviceClass;
    std::string english;
    std::string russian;
    DeviceIcon icon;
  };
  const Case cases[] = {
      {"  Work laptop ", "LINUX", "Work laptop", "Work laptop", DeviceIcon::computer},
      {std::nullopt, " ipados ", "iPhone or iPad", "iPhone или iPad", DeviceIcon::iphone},
      {"   ", "iPhone", "iPhone or iPad", "iPhone или iPad", DeviceIcon::iphone},
      {"", "ios", "iPhone or iPad", "iPhone или iPad", DeviceIcon::iphone},
      {std::nullopt, "Android", "Android device", "Android-устройство", DeviceIcon::androidPhone},
      {std::nullopt, "windows", "Windows PC", "Windows-компьютер", DeviceIcon::windowsDesktop},
      {std::nullopt, "mac", "Mac", "Mac", DeviceIcon::macLaptop},
      {std::nullopt, "MACOS", "Mac", "Mac", DeviceIcon::macLaptop},
      {std::nullopt, "linux\t", "Linux computer", "Linux-компьютер", DeviceIcon::computer},
      {std::nullopt, "TV", "Device", "Устройство", DeviceIcon::router},
      {std::nullopt, "router", "Device", "Устройство", DeviceIcon::router},
      {std::nullopt, "toaster", "Device", "Устройство", DeviceIcon::other},
      {std::nullopt, "   ", "Device", "Устройство", DeviceIcon::other},
      {std::nullopt, "", "Device", "Устройство", DeviceIcon::other},
  };
  for (const auto& c : cases) {
    // The class alone would not tell apart cases that differ in the name, so the trace carries
    // both.
    SCOPED_TRACE(c.deviceClass + " / " + c.name.value_or("(none)"));
    const Device d = device(c.name, c.deviceClass);
    EXPECT_EQ(deviceName(en, d), c.english);
    EXPECT_EQ(deviceName(ru, d), c.russian);
    EXPECT_EQ(deviceIcon(d), c.icon);
  }
}

// Ages sit on both sides of each change of unit, such as 59 minutes and 1 hour, or 29 days 23
// hours and 30 days. The negative age stands for a time in the future.
TEST(DeviceRowModelTest, LastSeenAtEachBoundaryInBothLanguages) {
  struct Case {
    std::chrono::seconds ago;
    std::string english;
    std::string russian;
  };
  // The last case leaves relative text behind: 30 days before 19 December is 19 November. The
  // Russian date has a narrow no-break space before its final abbreviation, so an ordinary space
  // there would fail.
  const Case cases[] = {
      {-hours(3), "Now", "Сейчас"},
      {minutes(4) + seconds(59), "Now", "Сейчас"},
      {minutes(5), "5 min ago", "5 мин. назад"},
      {minutes(59), "59 min ago", "59 мин. назад"},
      {hours(1), "1 hr ago", "1 ч. назад"},
      {hours(23) + minutes(59), "23 hr ago", "23 ч. назад"},
      {days(1), "1 d ago", "1 дн. назад"},
      {days(29) + hours(23), "29 d ago", "29 дн. назад"},
      {days(30), "Nov 19, 2026", "19 нояб. 2026\u202fг."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    // Subtracting the age gives the moment seen, so a negative age of 3 hours lands 3 hours after
    // now.
    const auto seen = now - c.ago;
    EXPECT_EQ(formatDeviceLastSeen(en, "en", seen, now), c.english);
    EXPECT_EQ(formatDeviceLastSeen(ru, "ru", seen, now), c.russian);
  }
}

// Labels and last-seen text are switched on by separate conditions, so the cases cover each alone,
// both together and neither.
TEST(DeviceRowModelTest, SubtitleShowsForeignOrSeveralAppLabelsAndLastSeenOfOtherDevices) {
  const DeviceApp own{DeviceAppType::vantorell, "Vantorell"};
  const DeviceApp ownAgain{DeviceAppType::vantorell, "Vantorell"};
  const DeviceApp ownBeta{DeviceAppType::vantorell, "Vantorell Beta"};
  const DeviceApp foreign{DeviceAppType::other, "Router panel"};
  struct Case {
    const char* name;
    std::vector<DeviceApp> apps;
    bool current;
    std::optional<std::chrono::seconds> seenAgo;
    std::optional<std::string> want;
  };
  // In the second case the repeated own label is dropped, yet two different labels remain and both
  // are shown.
  const Case cases[] = {
      {"own app twice under one label", {own, ownAgain}, false, std::nullopt, std::nullopt},
      {"a second label",
       {own, ownBeta, ownAgain},
       false,
       std::nullopt,
       "Vantorell, Vantorell Beta"},
      {"one foreign app", {foreign}, false, std::nullopt, "Router panel"},
      {"labels and last seen",
       {foreign, own},
       false,
       hours(2),
       "Router panel, Vantorell · 2 hr ago"},
      {"last seen alone", {own}, false, minutes(12), "12 min ago"},
      {"the current place never shows last seen", {own}, true, hours(2), std::nullopt},
      {"current with foreign apps", {foreign}, true, hours(2), "Router panel"},
      {"nothing", {}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name and class play no part in the subtitle, so one pair serves all the cases.
    Device d = device("Phone", "ANDROID");
    d.apps = c.apps;
    d.isCurrent = c.current;
    // With no age given, the device keeps no activity time and the last-seen part must be left
    // out.
    if (c.seenAgo) d.lastActivityAt = now - *c.seenAgo;
    EXPECT_EQ(deviceSubtitle(en, "en", d, now), c.want);
  }
}

}  // namespace
}  // namespace clientcore::devices
