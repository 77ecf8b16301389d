#pragma once

// The site rules editor's state without a widget: the rules as two lists of entry lines (through
// the VPN and direct), the mode, the entry field and its error. Every addition is parsed by the
// rules model first and the merged whole checked again, so the lists only ever hold what the
// model accepts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/local_site_rules.h"

namespace clientcore::settings {

struct SiteRulesPreset {
  std::string id;
  // The entries in the line text form.
  std::string rules;
  bool hasDirectEntries = false;
};

// The built-in presets, in the order the sheet offers them.
const std::vector<SiteRulesPreset>& siteRulesPresets();
// The label of a preset id; any other id is given back.
std::string _presetLabel(std::string_view id, bool russian);

enum class SiteRulesEntryError { tooManySites, notASite };
std::string siteRulesEntryErrorText(SiteRulesEntryError error, bool russian);

// "domain:" taken off for display.
std::string siteEntryLabel(std::string_view entry);

class SiteRulesSheetModel {
 public:
  explicit SiteRulesSheetModel(const runtime::LocalSiteRules& rules);

  runtime::LocalSiteRulesMode mode() const { return _mode; }
  const std::vector<std::string>& viaVpn() const { return _viaVpn; }
  const std::vector<std::string>& direct() const { return _direct; }
  const std::string& input() const { return _input; }
  bool addAsDirect() const { return _addAsDirect; }
  const std::optional<SiteRulesEntryError>& error() const { return _error; }

  // The presets offered in the current mode.
  std::vector<SiteRulesPreset> offeredPresets() const;
  // Copy is offered when it would copy something.
  bool canCopy() const;
  bool showsDirectGroup() const;

  void setInput(std::string text) { _input = std::move(text); }
  // The add button and the field's done action; the field is cleared only when something merged.
  void addTyped();
  void toggleAddAsDirect() { _addAsDirect = !_addAsDirect; }
  void setMode(runtime::LocalSiteRulesMode mode);
  void applyPreset(std::string_view id);
  void removeViaVpn(const std::string& entry);
  void removeDirect(const std::string& entry);
  // A pasted clipboard text; a blank one does nothing.
  void paste(const std::string& text);
  // What Copy puts on the clipboard.
  std::string _asText() const;
  // The rules to close the sheet with, or none (with the error set) when they cannot be saved.
  std::optional<runtime::LocalSiteRules> save();

  // Answers whether anything merged.
  bool _merge(std::string_view text, bool direct);

 private:
  runtime::LocalSiteRulesMode _mode;
  std::vector<std::string> _viaVpn;
  std::vector<std::string> _direct;
  std::string _input;
  bool _addAsDirect = false;
  std::optional<SiteRulesEntryError> _error;
};

// Each line of text, in order, into the lists: the last mention of an entry decides its list,
// and an entry already in its list keeps its place.
void _absorbInto(std::string_view text, std::vector<std::string>& direct,
                 std::vector<std::string>& viaVpn);
std::string _formatRulesText(const std::vector<std::string>& viaVpn,
                             const std::vector<std::string>& direct,
                             runtime::LocalSiteRulesMode mode);

}  // namespace clientcore::settings
