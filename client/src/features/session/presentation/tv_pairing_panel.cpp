/*
 * Builds the four pages of the pairing card once, then switches between them and refills them as
 * states arrive. Mapping the panel takes hold of the controller, listens to its provider with
 * render as the receiver, and starts the pairing after the first frame; later states come back
 * through render. A one-second ticker works out the countdown again from the last state rendered.
 * Unmapping drops the ticker and the listener and cancels the pairing, so the same panel can be
 * hidden and shown again.
 */
#include "client/src/features/session/presentation/tv_pairing_panel.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>

#include <algorithm>

#include "client/src/core/platform/bootstrap_providers.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace clientcore::session {

namespace {

// The user code's letter spacing, in Pango units: wide enough to read across a room.
constexpr int kUserCodeSpacing = 4 * PANGO_SCALE;

// The key carries the shown text, as in "tvPairing.progress.Signing in…", so it differs between
// languages and changes whenever the wording does.
std::string progressKey(const std::string& text) { return "tvPairing.progress." + text; }

void addRole(Gtk::Label& label, const std::string& role) {
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

}  // namespace

// ---- panel -------------------------------------------------------------------------------------

TvPairingPanel::TvPairingPanel(base::state::ProviderContainer& container, std::string webBase,
                               const l10n::AppLocalizations& l10n, const brisel::BriselTheme& theme,
                               const brisel::BriselAccessibilityPreferences& prefs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      webBase_(std::move(webBase)),
      texts_(tv_pairing_panel::TvPairingTexts::of(l10n)),
      newCode_(
          prefs, texts_.newCode,
          [this] {
            // The controller is held weakly and is set on the first map; a press with no live
            // controller does nothing.
            if (auto controller = controller_.lock()) controller->start();
          },
          std::string("view-refresh-symbolic")),
      card_(theme, prefs, stack_, brisel::BriselPadding{24, 24, 24, 24}) {
  brisel::setWidgetKey(card_, "onboarding.tvPairingCard");

  gettingLabel_.set_text(texts_.gettingCode);
  gettingCode_.pack_start(gettingSpinner_, Gtk::PACK_SHRINK);
  gettingCode_.pack_start(gettingLabel_, Gtk::PACK_SHRINK);
  brisel::setWidgetKey(gettingCode_, progressKey(texts_.gettingCode));
  signingLabel_.set_text(texts_.signingIn);
  signingIn_.pack_start(signingSpinner_, Gtk::PACK_SHRINK);
  signingIn_.pack_start(signingLabel_, Gtk::PACK_SHRINK);
  brisel::setWidgetKey(signingIn_, progressKey(texts_.signingIn));
  for (auto* row : {&gettingCode_, &signingIn_}) {
    row->set_halign(Gtk::ALIGN_CENTER);
    row->set_valign(Gtk::ALIGN_CENTER);
  }

  brisel::setWidgetKey(qr_, "onboarding.tvPairingQr");
  // Centred so that the row does not stretch the code to the height of the text beside it; it
  // stays a square of kQrSide.
  qr_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_text(texts_.title);
  addRole(title_, "title-large");
  instructions_.set_text(texts_.instructions(tv_pairing_panel::webBaseHost(webBase_)));
  instructions_.set_line_wrap(true);
  instructions_.set_max_width_chars(36);
  addRole(instructions_, "body-medium");
  addRole(userCode_, "headline-medium");
  brisel::setWidgetKey(userCode_, "tvPairing.userCode");
  addRole(countdown_, "body-small");
  for (auto* label : {&title_, &instructions_, &userCode_, &countdown_}) {
    label->set_xalign(0);
    pendingText_.pack_start(*label, Gtk::PACK_SHRINK);
  }
  pendingText_.set_valign(Gtk::ALIGN_CENTER);
  pending_.pack_start(qr_, Gtk::PACK_SHRINK);
  pending_.pack_start(pendingText_, Gtk::PACK_SHRINK);
  brisel::setWidgetKey(pending_, "tvPairing.pending");

  retryLabel_.set_line_wrap(true);
  retryLabel_.set_max_width_chars(36);
  retryLabel_.set_justify(Gtk::JUSTIFY_CENTER);
  addRole(retryLabel_, "body-medium");
  retry_.pack_start(retryLabel_, Gtk::PACK_SHRINK);
  retry_.pack_start(newCode_, Gtk::PACK_SHRINK);
  brisel::setWidgetKey(newCode_.button(), "tvPairing.newCode");
  retry_.set_valign(Gtk::ALIGN_CENTER);

  stack_.add(gettingCode_, "gettingCode");
  stack_.add(signingIn_, "signingIn");
  stack_.add(pending_, "pending");
  stack_.add(retry_, "retry");
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_.set_transition_duration(kCrossFadeMs);
  // The stack takes the size of the page on show instead of the largest page, so the card's height
  // follows its content.
  stack_.set_homogeneous(false);
  pack_start(card_, Gtk::PACK_SHRINK);
  // Has to come before render: a GtkStack only switches to a child that is itself visible.
  show_all_children();
  // shown_ is still empty here, so this never counts as a repeat and the card has a page before
  // any controller state arrives.
  render(TvPairingState::of(TvPairingStatus::idle));
}

TvPairingPanel::~TvPairingPanel() {
  // Once this destructor has run, an unmap by the base class no longer reaches the on_unmap
  // override, so the releases are repeated here. The draw handler, the ticker and the listener all
  // capture this and must not outlive the panel.
  firstFrame_.disconnect();
  ticker_.disconnect();
  subscription_.close();
}

std::string TvPairingPanel::visibleKey() const {
  const Gtk::Widget* child = stack_.get_visible_child();
  return child == nullptr ? "" : std::string(child->get_name());
}

void TvPairingPanel::render(const TvPairingState& state) {
  // A repeated state leaves the QR code, the spinners and the page alone.
  if (shown_ == state) {
    updateCountdown();
    return;
  }
  // Stored before the switch because updateCountdown reads shown_, not the argument; set later,
  // the pending page would first appear with an old countdown.
  shown_ = state;
  // Both stop first, and the branch taken starts its own, so no spinner keeps running on a hidden
  // page.
  gettingSpinner_.stop();
  signingSpinner_.stop();
  switch (state.status) {
    case TvPairingStatus::idle:
    case TvPairingStatus::creating:
      gettingSpinner_.start();
      stack_.set_visible_child(gettingCode_);
      break;
    case TvPairingStatus::activating:
    case TvPairingStatus::authenticated:
      signingSpinner_.start();
      stack_.set_visible_child(signingIn_);
      break;
    case TvPairingStatus::pending:
      qr_.setText(
          tv_pairing_panel::tvPairingLink(webBase_, state.verificationUriComplete.value_or("")));
      // The code goes into markup, so it is escaped: a "&" or "<" in it would otherwise be read as
      // markup. The "tnum" feature gives digits equal widths.
      userCode_.set_markup("<span weight=\"bold\" letter_spacing=\"" +
                           std::to_string(kUserCodeSpacing) + "\" font_features=\"tnum\">" +
                           Glib::Markup::escape_text(state.userCode.value_or("")) + "</span>");
      updateCountdown();
      stack_.set_visible_child(pending_);
      break;
    case TvPairingStatus::expired:
    case TvPairingStatus::failed: {
      const std::string text = state.status == TvPairingStatus::expired
                                   ? texts_.expired
                                   : texts_.failure(state.errorCode);
      retryLabel_.set_text(text);
      // The page's key follows its text, for example "tvPairing.retry.The code has expired.", so
      // visibleKey also tells which failure is shown.
      brisel::setWidgetKey(retry_, "tvPairing.retry." + text);
      stack_.set_visible_child(retry_);
      break;
    }
  }
}

void TvPairingPanel::updateCountdown() {
  // The ticker runs in every status, so ticks outside pending, or without an expiry time, end
  // here.
  if (!shown_ || shown_->status != TvPairingStatus::pending || !shown_->expiresAt) return;
  auto clock = container_.read(bootstrap::clockProvider);
  countdown_.set_text(texts_.validFor +
                      tv_pairing_panel::_minutesSeconds(
                          *shown_->expiresAt,
                          std::chrono::time_point_cast<std::chrono::microseconds>(clock->now())));
}

void TvPairingPanel::on_map() {
  Gtk::Box::on_map();
  *mapped_ = 1;
  auto& controller = container_.element(tvPairingControllerProvider).notifier();
  controller_ = controller.weak_from_this();
  subscription_ = container_.listen(
      tvPairingControllerProvider,
      [this](const auto&, const TvPairingState& next) { render(next); }, true);
  startAfterFirstFrame();
  // The countdown moves once a second while the panel is shown.
  ticker_ = Glib::signal_timeout().connect_seconds(
      [this] {
        updateCountdown();
        return true;
      },
      1);
}

void TvPairingPanel::startAfterFirstFrame() {
  // Connected ahead of the default draw handler. The handler removes itself on the first draw and
  // leaves the start to an idle callback, so the request does not hold up that frame.
  firstFrame_ = signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        firstFrame_.disconnect();
        // The callback can run after the panel is gone, so it captures two weak pointers and not
        // this. A panel destroyed or unmapped in the meantime fails the check and nothing starts.
        Glib::signal_idle().connect_once(
            [weak = controller_, mapped = std::weak_ptr<int>(mapped_)] {
              auto controller = weak.lock();
              auto shown = mapped.lock();
              if (controller && shown && *shown) controller->start();
            });
        // False lets the draw go on to the widget's own handler; true would leave the frame
        // unpainted.
        return false;
      },
      false);
}

void TvPairingPanel::on_unmap() {
  // Still connected if the panel is hidden before it was ever drawn; the next map would then add a
  // second handler.
  firstFrame_.disconnect();
  ticker_.disconnect();
  subscription_.close();
  *mapped_ = 0;
  // After the current event, so a press that closed the panel finishes first.
  Glib::signal_idle().connect_once([weak = controller_] {
    // Works only through the weak controller, since the panel may be destroyed before the idle
    // callback runs.
    if (auto controller = weak.lock()) controller->cancel();
  });
  Gtk::Box::on_unmap();
}

}  // namespace clientcore::session
