/*
 * Supplies the client's English and Russian wording: it parses a platform locale tag, picks the
 * table for its language and builds messages with counts, prices and city names. Each concrete
 * class only binds a language code to a constant table, and the shared base class does the
 * formatting. A count goes through the table's plural rule first, and the resulting category then
 * selects the word ending. Adding a language means extending both the look-up and the delegate's
 * support check.
 */
#include "client/l10n/app_localizations.h"

#include <cctype>
#include <map>
#include <stdexcept>

#include "base/text/text.h"

namespace clientcore::l10n {

namespace {

// Expects a lower-case code, since the keys are compared exactly. Codes not listed pass through
// unchanged.
std::string canonicalLanguage(std::string code) {
  // Deprecated subtags of the IANA registry that platforms still report.
  static const std::map<std::string, std::string> kDeprecated = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"},
      {"mo", "ro"}, {"no", "nb"}, {"sh", "sr"}, {"tl", "fil"}};
  auto it = kDeprecated.find(code);
  return it == kDeprecated.end() ? code : it->second;
}

// Each form begins with its own space, because the number is put directly in front of it.
struct Plural {
  const char* one;
  const char* few;
  const char* many;
  const char* other;
};

// Any category besides the first three falls to the last form. In Russian, 3 is "few" and gives "3
// сайта", while 5 is "many" and gives "5 сайтов".
std::string counted(int64_t n, PluralCategory c, const Plural& forms) {
  const char* text = c == PluralCategory::one    ? forms.one
                     : c == PluralCategory::few  ? forms.few
                     : c == PluralCategory::many ? forms.many
                                                 : forms.other;
  return std::to_string(n) + text;
}

struct City {
  const char* key;
  const char* en;
  const char* ru;
};
constexpr City kCities[] = {
    {"amsterdam", "Amsterdam", "Амстердам"},
    {"berlin", "Berlin", "Берлин"},
    {"frankfurt", "Frankfurt", "Франкфурт"},
    {"helsinki", "Helsinki", "Хельсинки"},
    {"kansas_city", "Kansas City", "Канзас-Сити"},
    {"london", "London", "Лондон"},
    {"minsk", "Minsk", "Минск"},
    {"new_york", "New York", "Нью-Йорк"},
    {"paris", "Paris", "Париж"},
    {"riga", "Riga", "Рига"},
    {"stockholm", "Stockholm", "Стокгольм"},
    {"warsaw", "Warsaw", "Варшава"},
    {"zurich", "Zurich", "Цюрих"},
};

const City* findCity(std::string_view key) {
  for (const auto& c : kCities) {
    if (key == c.key) return &c;
  }
  return nullptr;
}

}  // namespace

// The first part is the language; later parts are recognised by length and position, and those
// that fit nothing are skipped. "ru_RU.UTF-8" loses its codeset, then splits into "ru" and "RU".
// An empty tag leaves all three fields empty.
Locale Locale::parse(std::string_view tag) {
  tag = tag.substr(0, tag.find_first_of(".@"));  // POSIX codeset and modifier
  Locale l;
  if (tag == "C" || tag == "POSIX") return l;
  size_t start = 0;
  int index = 0;
  for (;;) {
    size_t sep = tag.find_first_of("-_", start);
    // For the last part sep is npos; the length is then huge and substr cuts it down to what
    // remains.
    std::string part(tag.substr(start, sep - start));
    if (index == 0) {
      l.languageCode = canonicalLanguage(base::text::asciiLower(part));
    } else if (part.size() == 4 && l.scriptCode.empty() && l.countryCode.empty()) {
      l.scriptCode = base::text::asciiLower(part);
      l.scriptCode[0] =
          static_cast<char>(std::toupper(static_cast<unsigned char>(l.scriptCode[0])));
    } else if ((part.size() == 2 || part.size() == 3) && l.countryCode.empty()) {
      // The cast to unsigned char is required: passing a negative char to toupper is undefined
      // behaviour.
      for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      l.countryCode = part;
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
    ++index;
  }
  return l;
}

std::string Locale::languageTag() const {
  std::string tag = languageCode;
  if (!scriptCode.empty()) tag += "-" + scriptCode;
  if (!countryCode.empty()) tag += "-" + countryCode;
  return tag;
}

PluralCategory englishPlural(int64_t count) {
  return count == 1 ? PluralCategory::one : PluralCategory::other;
}

// The last two digits decide the exceptions: 21 is "one" but 11 is "many", and 22 is "few" but 12
// is "many". Zero is "many". Negative counts would give negative remainders and miss the first two
// rules.
PluralCategory russianPlural(int64_t count) {
  int64_t mod10 = count % 10;
  int64_t mod100 = count % 100;
  if (count == 1 || (mod10 == 1 && mod100 != 11)) return PluralCategory::one;
  if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) return PluralCategory::few;
  return PluralCategory::many;
}

// Stands outside the unnamed namespace because the header declares this type by name. Entries are
// filled by position, so the order of the fields matters.
struct LanguageTable {
  PluralCategory (*plural)(int64_t);
  Plural sites;
  Plural days;
  Plural devices;
  const char* perDaysJoin;
  const char* domesticPresetPrefix;
  bool russianCityNames;
};

namespace {

// The English rule yields just "one" and "other"; the two middle forms repeat the plural to fill
// the structure.
constexpr LanguageTable kEnglish{englishPlural,
                                 {" site", " sites", " sites", " sites"},
                                 {" day", " days", " days", " days"},
                                 {" device", " devices", " devices", " devices"},
                                 " for ",
                                 "Russian apps without VPN · ",
                                 false};
constexpr LanguageTable kRussian{russianPlural,
                                 {" сайт", " сайта", " сайтов", " сайта"},
                                 {" день", " дня", " дней", " дня"},
                                 {" устройство", " устройства", " устройств", " устройства"},
                                 " за ",
                                 "Российские приложения без VPN · ",
                                 true};

}  // namespace

// The base class stores a reference to the table, which is valid because the tables are constants
// that last as long as the program.
AppLocalizationsEn::AppLocalizationsEn() : AppLocalizations("en", kEnglish) {}
AppLocalizationsRu::AppLocalizationsRu() : AppLocalizations("ru", kRussian) {}

std::string AppLocalizations::siteRulesCount(int64_t n) const {
  return counted(n, table_.plural(n), table_.sites);
}
std::string AppLocalizations::plansTrialDays(int64_t n) const {
  return counted(n, table_.plural(n), table_.days);
}
std::string AppLocalizations::plansDevices(int64_t n) const {
  return counted(n, table_.plural(n), table_.devices);
}
// Reuses the day counter so the noun agrees with the number: "$5" and 30 give "$5 for 30 days" in
// English. The price is inserted as given.
std::string AppLocalizations::plansPerDays(std::string_view price, int64_t days) const {
  return std::string(price) + table_.perDaysJoin + plansTrialDays(days);
}
std::string AppLocalizations::splitTunnelDomesticPreset(int64_t n) const {
  return table_.domesticPresetPrefix + std::to_string(n);
}
std::string AppLocalizations::vpnCityName(std::string_view key) const {
  const City* c = findCity(key);
  if (c == nullptr) return std::string(key);
  return table_.russianCityNames ? c->ru : c->en;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const Locale& locale) {
  if (locale.languageCode == "en") return std::make_unique<AppLocalizationsEn>();
  if (locale.languageCode == "ru") return std::make_unique<AppLocalizationsRu>();
  throw std::invalid_argument(
      "AppLocalizations.delegate failed to load unsupported locale \"" + locale.languageTag() +
      "\". Only English and Russian tables exist; please report this as a bug of the client.");
}

// The fallback is built on first use and lives until the program ends, so the returned reference
// stays valid. A scoped table is returned by reference too and remains its owner's responsibility.
const AppLocalizations& l10nOrFallback(const AppLocalizations* scoped) {
  static const AppLocalizationsRu russian;
  return scoped != nullptr ? *scoped : russian;
}

bool AppLocalizationsDelegate::isSupported(const Locale& locale) const {
  // Must accept the same languages as lookupAppLocalizations, which throws for others.
  return locale.languageCode == "en" || locale.languageCode == "ru";
}

base::async::Future<std::shared_ptr<AppLocalizations>> AppLocalizationsDelegate::load(
    const Locale& locale) const {
  // The look-up runs before the future is made, so an unsupported locale throws directly from this
  // call instead of giving a failed future.
  return base::async::Future<std::shared_ptr<AppLocalizations>>::ready(
      lookupAppLocalizations(locale));
}

}  // namespace clientcore::l10n
