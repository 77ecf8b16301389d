/*
 * Draws the router configuration sheets and the removal dialog, and shows them on the modal host.
 * Each sheet owns a model that holds its state: widget signals call the model, the model's change
 * event calls render(), and render() rebuilds the changing part from what the model then says. The
 * show functions at the end wrap a widget in a Shown, whose finish() closes it and completes the
 * future the caller waits on. The list sheet opens the other sheets through handlers that carry a
 * copy of its context. A sheet's destructor disposes of its model, because the events given to the
 * model point back at the sheet.
 */
#include "client/src/features/native_configs/presentation/native_configs_sheet.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>

#include <utility>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::native_configs {

using base::async::Completer;
using base::async::Future;
using brisel::setWidgetKey;
namespace texts = native_configs_texts;

namespace {

// The look comes from the theme's style class for the role, so sizes and fonts are not set here.
void addRole(Gtk::Label& label, const std::string& role) {
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// Text from the service: plain text on one line, cut with an ellipsis.
void oneLine(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  // A name such as "<b>Home</b>" shows its brackets instead of turning bold.
  label.set_use_markup(false);
  label.set_single_line_mode(true);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_xalign(0);
}

// Makes a managed label that the container it is packed into will own. WRAP_WORD_CHAR breaks
// inside a word when the word alone is wider than the line, so a long name cannot widen the sheet.
Gtk::Label* wrapped(const std::string& text, const std::string& role) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  addRole(*label, role);
  return label;
}

Gtk::Image* icon(const std::string& name, int size = 20) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  brisel::showSymbolicIcon(*image, name, size);
  return image;
}

// Any protocol other than awg gets the display icon, so a new one would need its own case here.
std::string protocolIcon(NativeConfigProtocol protocol) {
  return protocol == NativeConfigProtocol::awg ? "network-wireless-symbolic"
                                               : "video-display-symbolic";
}

// A chosen segment or chip carries the accent tint and border; the others the plain look.
void markChosen(Gtk::ToggleButton& button, bool chosen, const brisel::BriselColorTokens& tokens) {
  // The background image is switched off in both cases, since a theme may draw its buttons with
  // one, and that would cover the colour.
  brisel::setWidgetCss(
      button, chosen ? "background-image: none; background-color: " + tokens.accentSoft().css() +
                           "; border-color: " + tokens.accent.css() +
                           "; color: " + tokens.accent.css() + ";"
                     : "background-image: none; background-color: " + tokens.surface.css() +
                           "; border-color: " + tokens.hairline.css() + ";");
}

// get_children() returns its own list, so removing while looping is sound. The children are
// managed and go away once removed, so no pointer to one may be kept from one render to the next.
void clear(Gtk::Box& box) {
  for (Gtk::Widget* child : box.get_children()) box.remove(*child);
}

// One sheet or dialog on the modal host: the widget, its presentation and the answer. The
// widget is taken down on a later turn, since a button of it may still be in its handler.
template <typename Result>
struct Shown {
  // Owned here while shown; finish() hands it to the idle callback that deletes it.
  std::unique_ptr<Gtk::Widget> widget;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  Completer<Result> result;

  // The first answer wins: once finish(true) has completed the result, a finish(false) from a
  // later dismissal changes nothing. The presentation is closed before the widget it shows is
  // given up, and the result is completed last, so whoever waits on it resumes with the sheet
  // already taken down.
  void finish(Result answer) {
    if (result.isCompleted()) return;
    if (presentation) presentation->close();
    presentation.reset();
    if (widget) {
      auto* gone = widget.release();
      // The raw pointer is the only owner from here until the idle callback runs, so the loop has
      // to turn once more for the widget to be freed.
      Glib::signal_idle().connect_once([gone] { delete gone; });
    }
    result.complete(std::move(answer));
  }
};

}  // namespace

// ---- list ----------------------------------------------------------------------------------

NativeConfigsSheet::NativeConfigsSheet(NativeConfigsSheetContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), context_(std::move(context)) {
  // The parameter has been moved into context_, so everything from here on reads the member.
  const bool ru = context_.russian;
  NativeConfigsListModel::Events events;
  events.changed = [this] { render(); };
  // The handlers below hold this copy and not `this`, so a sheet or dialog opened from the list
  // does not reach back into it for its context.
  NativeConfigsSheetContext child = context_;
  events.openAdd = [child] { return showAddNativeConfigSheet(child); };
  events.openConfig = [child](const NativeConfig& config) {
    (void)showNativeConfigQrSheet(child, config);
  };
  events.confirmRemove = [child](const NativeConfig& config) {
    return confirmNativeConfigRemoval(child, config);
  };
  events.snack = [child](const std::string& text) {
    // The context may come without a snack host, in which case the message is dropped.
    if (child.snacks != nullptr) child.snacks->show(text);
  };
  model_ = std::make_shared<NativeConfigsListModel>(context_.services, ru, std::move(events));

  title_.set_text(texts::title(ru));
  title_.set_xalign(0);
  addRole(title_, "headline-small");
  // Set through the C interface on the accessible object, so that a screen reader announces the
  // title as a heading.
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);
  // Drawn once before loading starts, so the sheet has a body from the moment it is shown; later
  // states come through the change event.
  render();
  show_all();
  (void)model_->load();
}

// The model is shared and may outlive the sheet, while its change event holds a bare `this`.
// Disposing of it here is what ends the tie.
NativeConfigsSheet::~NativeConfigsSheet() { model_->dispose(); }

// Rebuilds the whole body in one of three forms: no list yet, an empty list, or one row for each
// configuration. The add button follows in all three. Failure is looked at only while there is no
// list, so a list already loaded stays on screen.
void NativeConfigsSheet::render() {
  const bool ru = context_.russian;
  const auto& tokens = context_.theme->tokens();
  clear(body_);
  const auto& configs = model_->configs();
  if (!configs) {
    auto* area = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    // Retry button and spinner share one minimum height of 96, so the sheet does not jump when one
    // replaces the other.
    area->set_size_request(-1, 96);
    if (model_->failed()) {
      auto* retry = Gtk::make_managed<Gtk::Button>(texts::retry(ru));
      retry->set_relief(Gtk::RELIEF_NONE);
      retry->set_halign(Gtk::ALIGN_CENTER);
      retry->set_valign(Gtk::ALIGN_CENTER);
      retry->signal_clicked().connect([this] { (void)model_->retry(); });
      setWidgetKey(*retry, "routers.retry");
      area->pack_start(*retry, Gtk::PACK_EXPAND_WIDGET);
    } else {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      spinner->set_size_request(28, 28);
      spinner->start();
      setWidgetKey(*spinner, "routers.loading");
      area->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    }
    body_.pack_start(*area, Gtk::PACK_SHRINK);
  } else if (configs->empty()) {
    auto* line = wrapped(texts::empty(ru), "body-medium");
    brisel::setWidgetCss(*line, "color: " + tokens.secondaryText.css() + ";");
    setWidgetKey(*line, "routers.empty");
    body_.pack_start(*line, Gtk::PACK_SHRINK);
  } else {
    for (const auto& config : *configs) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      auto* tap = Gtk::make_managed<Gtk::Button>();
      tap->set_relief(Gtk::RELIEF_NONE);
      tap->set_hexpand(true);
      auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      inside->pack_start(*icon(protocolIcon(config.protocol), 24), Gtk::PACK_SHRINK);
      auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      auto* label = Gtk::make_managed<Gtk::Label>();
      oneLine(*label, config.label);
      label->set_hexpand(true);
      addRole(*label, "body-large");
      lines->pack_start(*label, Gtk::PACK_SHRINK);
      // Any status other than active adds the "preparing" line and leaves out the grid icon at the
      // end of the row.
      if (config.status != NativeConfigStatus::active) {
        auto* preparing = Gtk::make_managed<Gtk::Label>();
        oneLine(*preparing, texts::preparing(ru));
        addRole(*preparing, "body-small");
        brisel::setWidgetCss(*preparing, "color: " + tokens.secondaryText.css() + ";");
        lines->pack_start(*preparing, Gtk::PACK_SHRINK);
      }
      inside->pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
      if (config.status == NativeConfigStatus::active) {
        inside->pack_start(*icon("view-grid-symbolic"), Gtk::PACK_SHRINK);
      }
      tap->add(*inside);
      // The button holds a box and has no text of its own, so its name for assistive tools is set
      // by hand.
      tap->get_accessible()->set_name(config.label);
      // The model's rule decides whether the row can be pressed, so the look and the behaviour of
      // a row come from the same place.
      tap->set_sensitive(NativeConfigsListModel::opens(config));
      // The configuration is captured by value, as the model's list may be replaced while this row
      // still exists.
      tap->signal_clicked().connect([this, config] { model_->tap(config); });
      // The slot reference sets one row's key apart from another's: "a b%c" gives "routers.row.a
      // b%c".
      setWidgetKey(*tap, "routers.row." + config.slotRef);
      row->pack_start(*tap, Gtk::PACK_EXPAND_WIDGET);

      // Sits beside the row's button and not inside it, so that pressing it does not also open the
      // configuration. With an icon alone, it needs both a tooltip and an accessible name.
      auto* remove = Gtk::make_managed<Gtk::Button>();
      remove->set_image(*icon("window-close-symbolic"));
      remove->set_relief(Gtk::RELIEF_NONE);
      remove->set_valign(Gtk::ALIGN_CENTER);
      remove->set_tooltip_text(texts::remove(ru));
      remove->get_accessible()->set_name(texts::remove(ru));
      remove->set_sensitive(NativeConfigsListModel::removable(config));
      remove->signal_clicked().connect([this, config] { (void)model_->remove(config); });
      setWidgetKey(*remove, "routers.remove." + config.slotRef);
      row->pack_start(*remove, Gtk::PACK_SHRINK);
      body_.pack_start(*row, Gtk::PACK_SHRINK);
    }
  }
  // When adding is not allowed, the button gets an empty handler and is also made insensitive
  // below.
  auto* add = Gtk::make_managed<brisel::BriselPrimaryButton>(
      context_.prefs, texts::add(ru),
      model_->addEnabled() ? std::function<void()>([this] { (void)model_->add(); })
                           : std::function<void()>(),
      std::string("list-add-symbolic"));
  add->set_sensitive(model_->addEnabled());
  setWidgetKey(*add, "routers.add");
  body_.pack_start(*add, Gtk::PACK_SHRINK);
  // Widgets made after the constructor's show_all() start hidden, so each render has to show its
  // own.
  body_.show_all();
}

// ---- add -----------------------------------------------------------------------------------

AddNativeConfigSheet::AddNativeConfigSheet(NativeConfigsSheetContext context,
                                           std::function<void(const NativeConfig&)> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      context_(std::move(context)),
      name_(texts::name(context_.russian)) {
  // name_ is initialised from context_, and the parameter is moved from by then, so context_ must
  // stay declared before name_.
  const bool ru = context_.russian;
  AddNativeConfigModel::Events events;
  events.changed = [this] { render(); };
  // Called with the new configuration once it is issued; showAddNativeConfigSheet() passes the
  // handler that ends the sheet with it.
  events.close = std::move(close);
  model_ = std::make_shared<AddNativeConfigModel>(context_.services, ru, std::move(events));

  // Fills a toggle button with an icon and a label that can wrap. The accessible name is given
  // separately, because the content is a box.
  auto segment = [](Gtk::ToggleButton& button, const std::string& label,
                    const std::string& iconName) {
    auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    inside->set_halign(Gtk::ALIGN_CENTER);
    inside->pack_start(*icon(iconName), Gtk::PACK_SHRINK);
    // The two segments share a narrow window at large text: a label wraps rather than widen
    // the sheet.
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_line_wrap(true);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    inside->pack_start(*text, Gtk::PACK_SHRINK);
    button.add(*inside);
    button.set_hexpand(true);
    button.get_accessible()->set_name(label);
  };
  segment(router_, texts::router(ru), protocolIcon(NativeConfigProtocol::awg));
  segment(tv_, texts::tvAndBoxes(ru), protocolIcon(NativeConfigProtocol::vless));
  setWidgetKey(router_, "routers.protocol.awg");
  setWidgetKey(tv_, "routers.protocol.vless");
  // GTK's style class for neighbouring buttons drawn as one joined control.
  segments_.get_style_context()->add_class("linked");
  segments_.pack_start(router_, Gtk::PACK_EXPAND_WIDGET);
  segments_.pack_start(tv_, Gtk::PACK_EXPAND_WIDGET);
  // Both segments get the same handler, each with its own protocol. They are plain toggle buttons
  // with no group behind them, so keeping exactly one pressed is the work of render().
  for (auto [button, protocol] : {std::pair{&router_, NativeConfigProtocol::awg},
                                  std::pair{&tv_, NativeConfigProtocol::vless}}) {
    button->signal_toggled().connect([this, protocol = protocol] {
      // set_active() in render() emits this signal as well; without the flag, drawing the state
      // would be taken for a press.
      if (rendering_) return;
      // A segment pressed again stays chosen.
      if (model_->protocol() == protocol) {
        render();
      } else {
        model_->setProtocol(protocol);
      }
    });
  }
  pack_start(segments_, Gtk::PACK_SHRINK);

  // Counted in characters, not bytes, so Cyrillic names get the same 80.
  name_.set_max_length(80);
  name_.set_activates_default(false);
  // Enter in the name field does the same as the create button.
  name_.signal_activate().connect([this] { create(); });
  setWidgetKey(name_, "routers.name");
  auto* nameLabel = wrapped(texts::name(ru), "label-large");
  pack_start(*nameLabel, Gtk::PACK_SHRINK);
  pack_start(name_, Gtk::PACK_SHRINK);
  pack_start(tail_, Gtk::PACK_SHRINK);
  render();
  show_all();
  name_.grab_focus();
}

AddNativeConfigSheet::~AddNativeConfigSheet() { model_->dispose(); }

// The text goes to the model as typed, even when blank; the model then settles on a default label.
void AddNativeConfigSheet::create() { (void)model_->create(name_.get_text()); }

// Updates the segments and the name field in place and rebuilds only tail_, so the typed name and
// the cursor survive a change of protocol or an error.
void AddNativeConfigSheet::render() {
  const bool ru = context_.russian;
  // Covers just the two set_active() calls, whose toggled signals must not reach the model.
  rendering_ = true;
  router_.set_active(model_->protocol() == NativeConfigProtocol::awg);
  tv_.set_active(model_->protocol() == NativeConfigProtocol::vless);
  rendering_ = false;
  markChosen(router_, router_.get_active(), context_.theme->tokens());
  markChosen(tv_, tv_.get_active(), context_.theme->tokens());
  // Read again on every render, so the hint agrees with the model's current default.
  name_.set_placeholder_text(model_->defaultName());
  // The name cannot be edited while a request is under way, which also keeps Enter from starting a
  // second one.
  name_.set_sensitive(!model_->busy());
  clear(tail_);
  if (const auto& error = model_->errorText()) {
    auto* line = wrapped(*error, "body-small");
    brisel::setWidgetCss(*line, "color: " + context_.theme->tokens().danger.css() + ";");
    setWidgetKey(*line, "routers.error");
    tail_.pack_start(*line, Gtk::PACK_SHRINK);
  }
  // The local variable hides the method of the same name, hence `this->create()` in the handler.
  // While busy, the handler is empty and the button insensitive.
  auto* create = Gtk::make_managed<brisel::BriselPrimaryButton>(
      context_.prefs, texts::create(ru),
      model_->busy() ? std::function<void()>() : std::function<void()>([this] { this->create(); }),
      std::nullopt, model_->busy());
  create->set_sensitive(!model_->busy());
  setWidgetKey(*create, "routers.create");
  tail_.pack_start(*create, Gtk::PACK_SHRINK);
  tail_.show_all();
}

// ---- config --------------------------------------------------------------------------------

NativeConfigQrSheet::NativeConfigQrSheet(NativeConfigsSheetContext context, NativeConfig config)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), context_(std::move(context)) {
  const bool ru = context_.russian;
  NativeConfigQrModel::Events events;
  events.changed = [this] { render(); };
  // The configuration is passed on without a move, since its label is still needed for the title
  // below.
  model_ = std::make_shared<NativeConfigQrModel>(context_.services, config, std::move(events));

  oneLine(title_, config.label);
  addRole(title_, "headline-small");
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  pack_start(title_, Gtk::PACK_SHRINK);
  hint_.set_text(texts::scanOrCopy(ru));
  hint_.set_line_wrap(true);
  hint_.set_xalign(0);
  addRole(hint_, "body-medium");
  pack_start(hint_, Gtk::PACK_SHRINK);

  // White whatever the theme: readers expect dark modules on a light ground.
  square_.set_size_request(kSquare, kSquare);
  square_.set_halign(Gtk::ALIGN_CENTER);
  brisel::setWidgetCss(square_, "background-color: #ffffff; border-radius: 16px;");
  // The margins leave a white border between the code and the edge of the square, and readers need
  // such a quiet zone to find the code.
  stack_.set_margin_top(kMargin);
  stack_.set_margin_bottom(kMargin);
  stack_.set_margin_start(kMargin);
  stack_.set_margin_end(kMargin);
  spinner_.set_size_request(28, 28);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  // The stack holds three pages, for loading, failure and the code; render() selects them by
  // widget, not by these names.
  stack_.add(spinner_, "loading");
  auto* refresh = Gtk::make_managed<Gtk::Button>();
  refresh->set_image(*icon("view-refresh-symbolic", 28));
  refresh->set_relief(Gtk::RELIEF_NONE);
  refresh->set_halign(Gtk::ALIGN_CENTER);
  refresh->set_valign(Gtk::ALIGN_CENTER);
  refresh->get_accessible()->set_name(texts::retry(ru));
  refresh->signal_clicked().connect([this] { (void)model_->retry(); });
  setWidgetKey(*refresh, "routers.retry");
  failed_.pack_start(*refresh, Gtk::PACK_EXPAND_WIDGET);
  stack_.add(failed_, "failed");
  setWidgetKey(qr_, "routers.qr");
  qr_.get_accessible()->set_name("QR");
  stack_.add(qr_, "qr");
  square_.pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(square_, Gtk::PACK_SHRINK);
  pack_start(tail_, Gtk::PACK_SHRINK);
  // Here show_all() comes before render(), unlike in the other two sheets: a GtkStack switches
  // only to a child that is itself visible, so render() could not choose a page earlier.
  show_all();
  render();
  (void)model_->fetch();
}

NativeConfigQrSheet::~NativeConfigQrSheet() {
  // The model goes first: a change event after clear() would have render() put the payload back
  // into the code.
  model_->dispose();
  qr_.clear();
}

// Copies the text of the chosen export, which may differ from the payload in the QR code. Without
// a text it does nothing, so a stray call leaves the clipboard as it was.
void NativeConfigQrSheet::copy() {
  auto text = model_->textToCopy();
  if (!text) return;
  Gtk::Clipboard::get()->set_text(*text);
  // The message appears only while the sheet is on screen and a snack host was given; the copy
  // itself has been made either way.
  if (context_.snacks != nullptr && get_mapped()) {
    context_.snacks->show(texts::copied(context_.russian));
  }
}

void NativeConfigQrSheet::render() {
  const bool ru = context_.russian;
  // A payload takes precedence over a failure, and with neither the sheet counts as loading. The
  // spinner is stopped whenever its page is left, so it does not animate unseen.
  if (const auto& payload = model_->payload()) {
    qr_.setText(*payload);  // the payload itself, whichever export is chosen
    spinner_.stop();
    stack_.set_visible_child(qr_);
  } else if (model_->failed()) {
    spinner_.stop();
    stack_.set_visible_child(failed_);
  } else {
    spinner_.start();
    stack_.set_visible_child(spinner_);
  }
  clear(tail_);
  if (model_->showsTargets()) {
    auto* chips = Gtk::make_managed<Gtk::FlowBox>();
    // The toggle buttons show the choice themselves, so the flow box's own selection would only
    // add a second highlight.
    chips->set_selection_mode(Gtk::SELECTION_NONE);
    chips->set_column_spacing(8);
    chips->set_row_spacing(8);
    chips->set_homogeneous(false);
    // Read once before the loop, so all chips are compared with the same target.
    const RouterExportTarget current = model_->currentTarget();
    for (RouterExportTarget target : model_->supportedTargets()) {
      auto* chip =
          Gtk::make_managed<Gtk::ToggleButton>(std::string(routerExportTargetLabel(target)));
      rendering_ = true;
      chip->set_active(target == current);
      rendering_ = false;
      markChosen(*chip, target == current, context_.theme->tokens());
      // As with the segments, a press has already flipped the chip. Pressing the current one leads
      // to render(), which builds a fresh row with it active; pressing another passes its target
      // to the model.
      chip->signal_toggled().connect([this, target] {
        if (rendering_) return;
        // The chosen chip pressed again stays chosen.
        if (model_->currentTarget() == target) {
          render();
        } else {
          model_->choose(target);
        }
      });
      setWidgetKey(*chip, "routers.export." + std::string(routerExportTargetName(target)));
      chips->add(*chip);
    }
    tail_.pack_start(*chips, Gtk::PACK_SHRINK);
  }
  // Asks the same method that copy() uses, so the button is live exactly when there is something
  // to copy at the time of drawing.
  const bool canCopy = model_->textToCopy().has_value();
  auto* copy = Gtk::make_managed<brisel::BriselPrimaryButton>(
      context_.prefs, texts::copy(ru),
      canCopy ? std::function<void()>([this] { this->copy(); }) : std::function<void()>(),
      std::string("edit-copy-symbolic"));
  copy->set_sensitive(canCopy);
  setWidgetKey(*copy, "routers.copy");
  tail_.pack_start(*copy, Gtk::PACK_SHRINK);
  tail_.show_all();
}

// ---- showing -------------------------------------------------------------------------------

Future<void> showNativeConfigsSheet(NativeConfigsSheetContext context) {
  auto shown = std::make_shared<Shown<bool>>();
  // The title and the modal host are taken out before the context is moved into the sheet.
  const std::string label = texts::title(context.russian);
  auto* modal = context.modal;
  shown->widget = std::make_unique<NativeConfigsSheet>(std::move(context));
  // The dismissal callback holds Shown strongly, which keeps the widget alive after this function
  // returns. The `true` carries no meaning; it only marks the sheet as closed.
  shown->presentation =
      modal->presentSheet(*shown->widget, label, [shown] { shown->finish(true); });
  auto future = shown->result.future();
  // Turns Future<bool> into Future<void>. The future is a parameter and not a capture on purpose:
  // parameters are kept in the coroutine's frame, while captures would die with the temporary
  // lambda at the first suspension.
  return [](Future<bool> closed) -> Future<void> { co_await closed; }(std::move(future));
}

Future<std::optional<NativeConfig>> showAddNativeConfigSheet(NativeConfigsSheetContext context) {
  auto shown = std::make_shared<Shown<std::optional<NativeConfig>>>();
  // The widget is owned by Shown and keeps the close handler, so a strong pointer there would make
  // the two hold each other for ever.
  std::weak_ptr<Shown<std::optional<NativeConfig>>> weak = shown;
  const std::string label = texts::add(context.russian);
  auto* modal = context.modal;
  shown->widget = std::make_unique<AddNativeConfigSheet>(std::move(context),
                                                         [weak](const NativeConfig& config) {
                                                           if (auto s = weak.lock())
                                                             s->finish(config);
                                                         });
  // Dismissing the sheet answers with nullopt, while a successful issue answers with the
  // configuration; whichever comes first is kept.
  shown->presentation =
      modal->presentSheet(*shown->widget, label, [shown] { shown->finish(std::nullopt); });
  return shown->result.future();
}

Future<void> showNativeConfigQrSheet(NativeConfigsSheetContext context, NativeConfig config) {
  auto shown = std::make_shared<Shown<bool>>();
  // Copied before the configuration is moved into the sheet on the next lines.
  const std::string label = config.label;
  auto* modal = context.modal;
  shown->widget = std::make_unique<NativeConfigQrSheet>(std::move(context), std::move(config));
  shown->presentation =
      modal->presentSheet(*shown->widget, label, [shown] { shown->finish(true); });
  auto future = shown->result.future();
  return [](Future<bool> closed) -> Future<void> { co_await closed; }(std::move(future));
}

// Asks before a removal and completes with true only for the confirm button; cancelling or
// dismissing the dialog gives false. The configuration is read only before the function returns,
// and no handler keeps the reference.
Future<bool> confirmNativeConfigRemoval(NativeConfigsSheetContext context,
                                        const NativeConfig& config) {
  const bool ru = context.russian;
  auto shown = std::make_shared<Shown<bool>>();
  std::weak_ptr<Shown<bool>> weak = shown;
  auto content = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  auto* question = wrapped(texts::removeQuestion(config.label, ru), "title-medium");
  question->set_use_markup(false);
  // The limit of three lines works only together with wrapping and an ellipsis, so a long name is
  // cut and the buttons stay in reach.
  question->set_lines(3);
  question->set_ellipsize(Pango::ELLIPSIZE_END);
  setWidgetKey(*question, "routers.removeQuestion");
  content->pack_start(*question, Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // Gives both buttons the same width, whatever the length of their texts.
  buttons->set_homogeneous(true);
  auto* cancel =
      Gtk::make_managed<brisel::BriselSecondaryButton>(context.prefs, texts::cancel(ru), [weak] {
        if (auto s = weak.lock()) s->finish(false);
      });
  setWidgetKey(*cancel, "routers.removeCancel");
  auto* confirm =
      Gtk::make_managed<brisel::BriselPrimaryButton>(context.prefs, texts::remove(ru), [weak] {
        if (auto s = weak.lock()) s->finish(true);
      });
  setWidgetKey(*confirm, "routers.removeConfirm");
  buttons->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
  buttons->pack_start(*confirm, Gtk::PACK_EXPAND_WIDGET);
  content->pack_start(*buttons, Gtk::PACK_SHRINK);
  content->show_all();
  shown->widget = std::move(content);
  // The dialog is announced with the full question, even where the visible one is cut.
  shown->presentation = context.modal->presentDialog(
      *shown->widget, texts::removeQuestion(config.label, ru), [shown] { shown->finish(false); });
  return shown->result.future();
}

}  // namespace clientcore::native_configs
