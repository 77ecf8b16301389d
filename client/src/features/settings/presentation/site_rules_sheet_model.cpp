/*
 * Holds the editable state of the site rules sheet as two lists, entries that go direct and
 * entries that go through the VPN, and converts them to and from the rules' text form, where a
 * leading '!' marks a direct entry. Typed, pasted and preset text all pass through _merge, which
 * lets LocalSiteRules parse it and changes the lists only if the combined result parses too. An
 * entry sits in one list at a time, and the latest mention decides which. In onlySelected mode
 * direct entries are kept but left out of the text, so switching back brings them into play again.
 */
#include "client/src/features/settings/presentation/site_rules_sheet_model.h"

#include <algorithm>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::settings {
namespace {

using runtime::LocalSiteRules;
using runtime::LocalSiteRulesErrorCode;
using runtime::LocalSiteRulesException;
using runtime::LocalSiteRulesMode;

// Removing one match is enough, because appendOnce keeps duplicates out of the lists.
void eraseFirst(std::vector<std::string>& list, const std::string& entry) {
  auto it = std::find(list.begin(), list.end(), entry);
  if (it != list.end()) list.erase(it);
}

void appendOnce(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// The views point into text, which must outlive them. Empty lines are kept: "a\n" gives "a" and
// "", and callers skip what they don't want.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    // Steps over "\r\n" as a single break; a lone '\r' or '\n' also ends a line.
    pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

SiteRulesEntryError errorFor(const LocalSiteRulesException& e) {
  return e.code() == LocalSiteRulesErrorCode::tooManySelectors ||
                 e.code() == LocalSiteRulesErrorCode::tooManyRules
             ? SiteRulesEntryError::tooManySites
             : SiteRulesEntryError::notASite;
}

}  // namespace

// The flag in each row is set by hand and must be true when the rules contain a '!' line, because
// offeredPresets() hides presets by the flag without reading their text.
const std::vector<SiteRulesPreset>& siteRulesPresets() {
  static const std::vector<SiteRulesPreset> presets = {
      {"twitch_1080p", "usher.ttvnw.net\ngql.twitch.tv\n!twitch.tv", true},
      {"ru_gov_banks",
       "!gosuslugi.ru\n!nalog.gov.ru\n!mos.ru\n!sberbank.ru\n!vtb.ru\n!tbank.ru\n!alfabank.ru",
       true},
      {"gaming_direct",
       "!steampowered.com\n!steamcommunity.com\n!ea.com\n!ubisoft.com\n!dota2.com\n!faceit.com",
       true},
      {"ai_vpn",
       "openai.com\nchatgpt.com\nclaude.ai\nanthropic.com\ngemini.google.com\nperplexity.ai",
       false},
  };
  return presets;
}

// A preset without a case here shows its raw id, so a new preset needs a label as well.
std::string _presetLabel(std::string_view id, bool russian) {
  if (id == "twitch_1080p") return "Twitch 1080p";
  if (id == "ru_gov_banks") return russian ? "Госуслуги и банки" : "Gov services & banks";
  if (id == "gaming_direct") return russian ? "Игры напрямую" : "Games direct";
  if (id == "ai_vpn") return russian ? "AI через VPN" : "AI via VPN";
  return std::string(id);
}

std::string siteRulesEntryErrorText(SiteRulesEntryError error, bool russian) {
  switch (error) {
    case SiteRulesEntryError::tooManySites:
      return russian ? "Слишком много сайтов" : "Too many sites";
    case SiteRulesEntryError::notASite:
      return russian ? "Не похоже на адрес сайта" : "That doesn't look like a site address";
  }
  return {};
}

// Turns "domain:bank.example" into "bank.example" for display. Removal compares whole entries, so
// it needs the entry itself and not this label.
std::string siteEntryLabel(std::string_view entry) {
  if (entry.starts_with("domain:")) entry.remove_prefix(7);
  return std::string(entry);
}

// Moves rather than copies: with "x" in direct, a line "x" takes it out and adds it to viaVpn.
// Entries are compared exactly, so callers pass text produced by toText(), not raw input.
void _absorbInto(std::string_view text, std::vector<std::string>& direct,
                 std::vector<std::string>& viaVpn) {
  for (std::string_view line : linesOf(text)) {
    if (line.empty()) continue;
    if (line.starts_with('!')) {
      const std::string entry(line.substr(1));
      eraseFirst(viaVpn, entry);
      appendOnce(direct, entry);
    } else {
      const std::string entry(line);
      eraseFirst(direct, entry);
      appendOnce(viaVpn, entry);
    }
  }
}

// With "a" via VPN and "b" direct, exceptions mode gives "a\n!b" and onlySelected gives just "a".
std::string _formatRulesText(const std::vector<std::string>& viaVpn,
                             const std::vector<std::string>& direct, LocalSiteRulesMode mode) {
  std::string out;
  auto add = [&out](std::string_view line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  for (const auto& entry : viaVpn) add(entry);
  if (mode == LocalSiteRulesMode::exceptions) {
    for (const auto& entry : direct) add("!" + entry);
  }
  return out;
}

SiteRulesSheetModel::SiteRulesSheetModel(const LocalSiteRules& rules) : _mode(rules.mode()) {
  _absorbInto(rules.toText(), _direct, _viaVpn);
}

std::vector<SiteRulesPreset> SiteRulesSheetModel::offeredPresets() const {
  std::vector<SiteRulesPreset> out;
  for (const auto& preset : siteRulesPresets()) {
    if (_mode == LocalSiteRulesMode::onlySelected && preset.hasDirectEntries) continue;
    out.push_back(preset);
  }
  return out;
}

bool SiteRulesSheetModel::canCopy() const { return !_viaVpn.empty() || showsDirectGroup(); }

bool SiteRulesSheetModel::showsDirectGroup() const {
  return _mode == LocalSiteRulesMode::exceptions && !_direct.empty();
}

std::string SiteRulesSheetModel::_asText() const {
  return _formatRulesText(_viaVpn, _direct, _mode);
}

// Returns true only when the lists were updated. Text that holds no rules, such as comments alone,
// returns false and leaves the error as it was.
bool SiteRulesSheetModel::_merge(std::string_view text, bool direct) {
  std::string kept;
  for (std::string_view raw : linesOf(text)) {
    const std::string line(runtime::trimUnicode(raw));
    if (line.empty() || line.starts_with('#')) continue;
    if (!kept.empty()) kept += '\n';
    // With direct set, "mos.ru" becomes "!mos.ru", while a line that already has its '!' is not
    // marked twice. Without it, a typed '!' still counts.
    kept += direct && !line.starts_with('!') ? "!" + line : line;
  }
  try {
    const LocalSiteRules parsed = LocalSiteRules::fromText(kept, _mode);
    if (parsed.rules().empty()) return false;
    // Works on copies, so an exception from the limit check below leaves the shown lists
    // untouched.
    std::vector<std::string> viaVpn = _viaVpn;
    std::vector<std::string> directList = _direct;
    _absorbInto(parsed.toText(), directList, viaVpn);
    // Only to check the merged whole against the model's limits.
    LocalSiteRules::fromText(_formatRulesText(viaVpn, directList, _mode), _mode);
    _viaVpn = std::move(viaVpn);
    _direct = std::move(directList);
    _error.reset();
    return true;
  } catch (const LocalSiteRulesException& e) {
    _error = errorFor(e);
    return false;
  }
}

void SiteRulesSheetModel::addTyped() {
  if (runtime::trimUnicode(_input).empty()) return;
  // Rejected input stays in the field so that the user can correct it.
  if (_merge(_input, _addAsDirect)) _input.clear();
}

// Keeps the direct list, but drops the add-as-direct choice, which has no use in onlySelected
// mode.
void SiteRulesSheetModel::setMode(LocalSiteRulesMode mode) {
  _mode = mode;
  if (mode == LocalSiteRulesMode::onlySelected) _addAsDirect = false;
}

void SiteRulesSheetModel::applyPreset(std::string_view id) {
  for (const auto& preset : siteRulesPresets()) {
    if (preset.id == id) {
      // Passes false because preset lines carry their own '!' marks; true would turn the VPN
      // entries into direct ones.
      _merge(preset.rules, false);
      return;
    }
  }
}

void SiteRulesSheetModel::removeViaVpn(const std::string& entry) { eraseFirst(_viaVpn, entry); }
void SiteRulesSheetModel::removeDirect(const std::string& entry) { eraseFirst(_direct, entry); }

void SiteRulesSheetModel::paste(const std::string& text) {
  if (runtime::trimUnicode(text).empty()) return;
  _merge(text, _addAsDirect);
}

std::optional<LocalSiteRules> SiteRulesSheetModel::save() {
  // Direct entries don't count here, since this mode leaves them out of the text and the result
  // would select no site.
  if (_mode == LocalSiteRulesMode::onlySelected && _viaVpn.empty()) {
    _error = SiteRulesEntryError::notASite;
    return std::nullopt;
  }
  try {
    // Parses again because setMode() changes the mode without checking the lists against it.
    return LocalSiteRules::fromText(_asText(), _mode);
  } catch (const LocalSiteRulesException&) {
    _error = SiteRulesEntryError::notASite;
    return std::nullopt;
  }
}

}  // namespace clientcore::settings
