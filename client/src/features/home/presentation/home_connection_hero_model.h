#pragma once

// What the connection hero shows for its inputs, decided without a display: the orb's state and
// size, the detail line and its colour, the status block's minimum height, the accessible label,
// and when assistive technology hears the status again.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/src/features/home/presentation/home_display_phase.h"
#include "packages/ui_kit/src/orb/eclipse_style.h"

namespace clientcore::home {

struct HomeConnectionHeroInputs {
  HomeConnectionHeroInputs() = default;
  // The start-up frame's hero: a phase, its title and status detail, nothing to press.
  HomeConnectionHeroInputs(HomeDisplayPhase phase, std::string title,
                           std::optional<std::string> statusDetail, bool reducedMotion)
      : phase(phase),
        title(std::move(title)),
        statusDetail(std::move(statusDetail)),
        reducedMotion(reducedMotion) {}

  HomeDisplayPhase phase = HomeDisplayPhase::connecting;
  std::string title;
  std::optional<std::string> statusDetail;
  bool reducedMotion = false;
  // Shown when disconnected.
  std::optional<std::string> idleDetail;
  // Replaces the phase's detail whenever it is given.
  std::optional<std::string> actionDetail;
  // The exit address with its last part masked, shown when connected.
  std::optional<std::string> maskedAddress;
  bool compact = false;
  // The orb's key; empty: none.
  std::string orbKey;
  // Absent: the orb is inert and the hero is announced as status only.
  std::function<void()> onPressed;
  bool autofocus = false;
  // Orb and text side by side instead of stacked.
  bool horizontal = false;
  bool russian = false;
};

enum class HeroDetailTone { secondary, danger, warning };

struct HeroDetailLine {
  std::string text;
  HeroDetailTone tone = HeroDetailTone::secondary;
  // Connected with an address: "IP: " then this in the monospace data face.
  std::optional<std::string> monospaceAddress;
  bool operator==(const HeroDetailLine&) const = default;
};

inline constexpr char kHeroIpPrefix[] = "IP: ";

brisel::BriselOrbState heroOrbState(HomeDisplayPhase phase);
// 212 side by side, else 208 compact, else 236.
int heroOrbSize(bool compact, bool horizontal);
// The status block's minimum height: 64 start-aligned, else 84 compact, else 96.
int heroStatusMinHeight(bool leading, bool compact);
// The gap between the orb and the texts.
int heroGap(bool compact, bool horizontal);
HeroDetailLine heroDetailLine(const HomeConnectionHeroInputs& inputs);
// "Connection status: " + title, in the hero's language.
std::string heroAccessibleLabel(const HomeConnectionHeroInputs& inputs);
// Cross-fades of title and detail.
std::chrono::milliseconds heroFadeDuration(bool reducedMotion);

// What the status is announced again on: the phase, the title, the status detail and the masked
// address, nothing else.
struct HeroAnnouncementKey {
  HomeDisplayPhase phase = HomeDisplayPhase::connecting;
  std::string title;
  std::optional<std::string> statusDetail;
  std::optional<std::string> maskedAddress;
  bool operator==(const HeroAnnouncementKey&) const = default;
  static HeroAnnouncementKey of(const HomeConnectionHeroInputs& inputs) {
    return {inputs.phase, inputs.title, inputs.statusDetail, inputs.maskedAddress};
  }
};

}  // namespace clientcore::home
