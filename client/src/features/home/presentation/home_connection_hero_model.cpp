/*
 * Maps the hero's inputs to plain values a widget can apply. The phase alone picks the orb state,
 * and together with the optional texts it picks the detail line. The layout flags pick the sizes
 * and the gap, with the side-by-side layout taking precedence over compact. Nothing is kept
 * between calls, so the functions can be called in any order.
 */
#include "client/src/features/home/presentation/home_connection_hero_model.h"

namespace clientcore::home {
namespace {

std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

}  // namespace

brisel::BriselOrbState heroOrbState(HomeDisplayPhase phase) {
  switch (phase) {
    case HomeDisplayPhase::disconnected:
      return brisel::BriselOrbState::disconnected;
    case HomeDisplayPhase::connecting:
      return brisel::BriselOrbState::connecting;
    case HomeDisplayPhase::degraded:
      return brisel::BriselOrbState::warning;
    case HomeDisplayPhase::connected:
      return brisel::BriselOrbState::connected;
    case HomeDisplayPhase::error:
      return brisel::BriselOrbState::error;
  }
  // The switch has no default, so compilers that check enum switches can point out a new phase.
  // This return covers values outside the enum.
  return brisel::BriselOrbState::connecting;
}

int heroOrbSize(bool compact, bool horizontal) {
  if (horizontal) return 212;
  return compact ? 208 : 236;
}

int heroStatusMinHeight(bool leading, bool compact) {
  if (leading) return 64;
  return compact ? 84 : 96;
}

int heroGap(bool compact, bool horizontal) {
  if (horizontal) return 40;
  return compact ? 20 : 28;
}

HeroDetailLine heroDetailLine(const HomeConnectionHeroInputs& in) {
  // A missing status detail becomes an empty line, not an error.
  const std::string statusDetail = in.statusDetail.value_or("");
  // 1.
  if (in.actionDetail) {
    // Presence is what counts: even an empty action detail replaces the phase's own text. The
    // phase still sets the tone.
    return {
        *in.actionDetail,
        in.phase == HomeDisplayPhase::error ? HeroDetailTone::danger : HeroDetailTone::secondary,
        std::nullopt};
  }
  switch (in.phase) {
    // 2.
    case HomeDisplayPhase::error:
      return {statusDetail, HeroDetailTone::danger, std::nullopt};
    // 3.
    case HomeDisplayPhase::connected:
      if (in.maskedAddress) {
        // With "203.0.113.x" the text is "IP: 203.0.113.x", and the bare address travels
        // separately so that it can get its own typeface.
        return {kHeroIpPrefix + *in.maskedAddress, HeroDetailTone::secondary, in.maskedAddress};
      }
      return {pick(in.russian, "Tap to disconnect", "Нажмите, чтобы отключиться"),
              HeroDetailTone::secondary, std::nullopt};
    // 4.
    case HomeDisplayPhase::degraded:
      return {
          pick(in.russian, "VPN is on. Checking the internet…", "VPN включён. Проверяем интернет…"),
          HeroDetailTone::warning, std::nullopt};
    // 5.
    case HomeDisplayPhase::connecting:
      return {statusDetail, HeroDetailTone::secondary, std::nullopt};
    // 6.
    case HomeDisplayPhase::disconnected:
      return {
          in.idleDetail.value_or(pick(in.russian, "Tap to connect", "Нажмите, чтобы подключиться")),
          HeroDetailTone::secondary, std::nullopt};
  }
  return {statusDetail, HeroDetailTone::secondary, std::nullopt};
}

std::string heroAccessibleLabel(const HomeConnectionHeroInputs& in) {
  return pick(in.russian, "Connection status: ", "Статус подключения: ") + in.title;
}

std::chrono::milliseconds heroFadeDuration(bool reducedMotion) {
  return std::chrono::milliseconds(reducedMotion ? 120 : 220);
}

}  // namespace clientcore::home
