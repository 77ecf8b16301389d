/*
 * Builds the plan picker and the plan-change sheet as GTK widgets and presents each as a future of
 * its answer. The picker redraws from the catalogue provider and reports a choice through a
 * callback, while the change sheet redraws from its model's view and passes presses back.
 * SheetShown ties the widget, the presentation and the completer together, so a choice, an outcome
 * or a dismissal all end in finish(). Replaced widgets are deleted on a later turn, because the
 * call that replaces them often starts in their own click handler.
 */
#include "client/src/features/plans/presentation/plan_sheets.h"

#include <atk/atk.h>
#include <glibmm/main.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::plans {

using base::async::Completer;
using base::async::Future;

namespace {

constexpr int kRowGap = 12;

int crossFadeMs(const PlanSheetLook& look) { return look.reduceMotion() ? 120 : 220; }

// Wrapping lets long text grow downwards in a narrow window, and the zero alignment keeps a label
// that is wider than its text flush with the start edge.
void styleText(Gtk::Label& label, const std::string& role) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// Digits of equal width keep an amount from shifting sideways when its value changes.
void tabular(Gtk::Label& label) { brisel::setWidgetCss(label, "font-feature-settings: \"tnum\";"); }

// Taken down on a later turn: a button of the widget may still be in its handler.
template <typename W>
void dropLater(std::unique_ptr<W>& widget) {
  if (!widget) return;
  // release() empties the owner's pointer at once, so a replacement can be stored there right
  // away. From here on the idle callback alone owns the old widget, which the caller has to take
  // out of its container if a replacement is to stand there in the meantime.
  auto* raw = widget.release();
  Glib::signal_idle().connect_once([raw] { delete raw; });
}

}  // namespace

// One plan: title and pills side by side, the detail below, the price at the trailing edge.
class PlanPickerSheet::Row : public Gtk::Button {
 public:
  // Everything is read from the row during construction and nothing refers to it afterwards, so
  // the row may be a temporary. A changed catalogue gets new Row widgets rather than updates to
  // the old ones.
  Row(const PlanSheetLook& look, const PlanPickerRow& row, std::function<void()> onPressed)
      : grid_(Gtk::ORIENTATION_HORIZONTAL, 12),
        text_(Gtk::ORIENTATION_VERTICAL, 4),
        heading_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    const auto& t = look.theme.tokens();
    brisel::setWidgetKey(*this, row.key);
    set_relief(Gtk::RELIEF_NONE);
    set_size_request(-1, 68);
    brisel::setWidgetCss(*this, "border-radius: 14px; border: " +
                                    std::string(row.highlighted ? "1.5px solid " + t.accent.css()
                                                                : "1px solid " + t.hairline.css()) +
                                    "; padding: 12px 16px;");
    title_.set_text(row.title);
    styleText(title_, "title-small");
    // Beside its pills and the price, at large text in a narrow window, a long word of the title
    // breaks rather than push the card past the window.
    title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    heading_.pack_start(title_, false, false);
    const bool ru = look.l10n->isRussian();
    if (row.current) {
      pills_.push_back(std::make_unique<brisel::BriselStatusPill>(
          look.theme, ru ? "текущий" : "current", brisel::BriselStatusPillVariant::success));
    }
    if (row.savings) {
      auto pill = std::make_unique<brisel::BriselStatusPill>(
          look.theme, *row.savings, brisel::BriselStatusPillVariant::success);
      brisel::setWidgetKey(*pill, "plans.savings");
      pills_.push_back(std::move(pill));
    }
    // The pills are collected first and packed here, which puts the current-plan pill before the
    // savings one.
    for (auto& pill : pills_) {
      // A pill keeps its height beside a title that wraps, level with its first line.
      pill->set_valign(Gtk::ALIGN_START);
      heading_.pack_start(*pill, false, false);
    }
    text_.pack_start(heading_, false, false);
    if (row.detail) {
      detail_.set_text(*row.detail);
      styleText(detail_, "body-small");
      brisel::setWidgetCss(detail_, "color: " + t.secondaryText.css() + ";");
      text_.pack_start(detail_, false, false);
    }
    price_.set_text(row.price);
    price_.set_xalign(1);
    // At large text in a narrow window the price wraps rather than run past the card.
    price_.set_line_wrap(true);
    price_.set_justify(Gtk::JUSTIFY_RIGHT);
    price_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-small"));
    brisel::setWidgetCss(price_, "font-feature-settings: \"tnum\"; color: " +
                                     (row.highlighted ? t.accent : t.primaryText).css() + ";");
    // The text column takes all the spare width, while the price keeps its own width at the far
    // end.
    grid_.pack_start(text_, true, true);
    grid_.pack_end(price_, false, false);
    add(grid_);
    AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
    // A screen reader hears the title and the price as one name; the pills and the detail are not
    // part of it.
    const std::string name = row.title + ", " + row.price;
    atk_object_set_name(node, name.c_str());
    signal_clicked().connect(std::move(onPressed));
  }

 private:
  Gtk::Box grid_;
  Gtk::Box text_;
  Gtk::Box heading_;
  Gtk::Label title_;
  Gtk::Label detail_;
  Gtk::Label price_;
  std::vector<std::unique_ptr<brisel::BriselStatusPill>> pills_;
};

// The container is kept by reference and has to outlive the sheet. Until the catalogue arrives the
// stack stands on its loading page.
PlanPickerSheet::PlanPickerSheet(base::state::ProviderContainer& container, PlanSheetLook look,
                                 PlanPickerRequest request,
                                 std::function<void(PlanChoice)> onChoice)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      container_(container),
      look_(std::move(look)),
      request_(std::move(request)),
      onChoice_(std::move(onChoice)),
      loading_(Gtk::ORIENTATION_VERTICAL),
      error_(Gtk::ORIENTATION_VERTICAL, kRowGap),
      list_(Gtk::ORIENTATION_VERTICAL, kRowGap) {
  const bool ru = look_.l10n->isRussian();
  set_margin_start(20);
  set_margin_end(20);
  set_margin_bottom(24);
  title_.set_text(ru ? "Выберите тариф" : "Choose a plan");
  styleText(title_, "title-medium");
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  subtitle_.set_text(ru ? "Оплата на сайте Vantorell — доступ откроется сразу."
                        : "Pay on the Vantorell website — access starts right away.");
  styleText(subtitle_, "body-medium");
  pack_start(title_, false, false);
  pack_start(subtitle_, false, false);

  // A fixed height gives the spinner room to be centred in and keeps the sheet from opening as a
  // thin strip.
  loading_.set_size_request(-1, 220);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_vexpand(true);
  spinner_.start();
  loading_.pack_start(spinner_, true, true);
  brisel::setWidgetKey(loading_, "plans.loading");
  brisel::setWidgetKey(error_, "plans.error");
  brisel::setWidgetKey(list_, "plans.list");
  body_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  body_.set_transition_duration(crossFadeMs(look_));
  // The stack takes the height of the page it shows; a homogeneous one would keep the error page
  // as tall as the longest list.
  body_.set_homogeneous(false);
  body_.add(loading_, "loading");
  body_.add(error_, "error");
  body_.add(list_, "list");
  pack_start(body_, false, false);
  show_all();

  // Subscribed last, because render() fills and switches pages that have to exist and be visible
  // by then: a GtkStack does not switch to a hidden child. The callback captures this, so the
  // subscription is held by the sheet itself.
  watching_ = container_.listen(
      planCatalogProvider,
      [this](const auto&, const base::state::AsyncValue<PlanCatalog>& next) { render(next); },
      true);
}

// Puts its buttons into parts_, next to the plan rows, so the caller has to empty the page and
// parts_ beforehand. The retry belongs to a failed load; a catalogue that did load but calls for
// the fallback gets the website button alone.
void PlanPickerSheet::buildFallback(Gtk::Box& into, bool withRetry) {
  const bool ru = look_.l10n->isRussian();
  auto website = std::make_unique<brisel::BriselPrimaryButton>(
      look_.prefs, ru ? "Открыть тарифы на сайте" : "See plans on the website",
      [this] { onChoice_(WebsitePlanChoice{}); });
  brisel::setWidgetKey(*website, "plans.openWebsite");
  into.pack_start(*website, false, false);
  parts_.push_back(std::move(website));
  if (withRetry) {
    auto retry = std::make_unique<Gtk::Button>(ru ? "Повторить" : "Try again");
    retry->set_relief(Gtk::RELIEF_NONE);
    // Invalidating makes the provider load again, and render() hears of it through the
    // subscription. That can replace this very button, which is why parts are dropped on a later
    // turn.
    retry->signal_clicked().connect([this] { container_.invalidate(planCatalogProvider); });
    into.pack_start(*retry, false, false);
    parts_.push_back(std::move(retry));
  }
  into.show_all();
}

void PlanPickerSheet::showList(const PlanCatalog& catalog) {
  // The same catalogue keeps its widgets, so a repeated notification does not rebuild rows the
  // user may be pressing or have focused.
  if (shown_ == catalog) return;
  shown_ = catalog;
  // Both pages are emptied, since parts_ owns the widgets of either one. get_children() returns a
  // vector of its own, so removing children does not disturb the loop.
  for (auto* child : list_.get_children()) list_.remove(*child);
  for (auto* child : error_.get_children()) error_.remove(*child);
  // The old widgets have already left their page, so they are not seen next to the new ones while
  // they wait for deletion.
  for (auto& part : parts_) dropLater(part);
  parts_.clear();
  const PlanPickerList list =
      planPickerList(catalog, request_, *look_.l10n, look_.languageCode == "ru");
  if (list.fallback) {
    buildFallback(list_, false);
    return;
  }
  for (const PlanPickerRow& row : list.rows) {
    // The closure gets its own copy, as the row belongs to a list that is gone when this method
    // returns.
    PlanChoice choice = row.choice;
    auto widget = std::make_unique<Row>(look_, row, [this, choice] { onChoice_(choice); });
    list_.pack_start(*widget, false, false);
    parts_.push_back(std::move(widget));
  }
  list_.show_all();
}

void PlanPickerSheet::render(const base::state::AsyncValue<PlanCatalog>& catalog) {
  // A reload can still carry the previous error or value. Both branches therefore ask that nothing
  // is loading, and everything else ends on the loading page.
  if (catalog.hasError() && !catalog.isLoading()) {
    // The rows are taken down below, so the remembered catalogue has to go too; otherwise a retry
    // that returns the same catalogue would leave showList() with an empty page.
    shown_.reset();
    for (auto* child : error_.get_children()) error_.remove(*child);
    for (auto* child : list_.get_children()) list_.remove(*child);
    for (auto& part : parts_) dropLater(part);
    parts_.clear();
    buildFallback(error_, true);
    body_.set_visible_child("error");
    return;
  }
  if (const PlanCatalog* value = catalog.valueOrNull(); value && !catalog.isLoading()) {
    showList(*value);
    body_.set_visible_child("list");
    return;
  }
  body_.set_visible_child("loading");
}

// The sheet shares ownership of the model and draws its first view right here, before the model
// has been started.
PlanChangeSheet::PlanChangeSheet(std::shared_ptr<PlanChangeSheetModel> model, PlanSheetLook look)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      model_(std::move(model)),
      look_(std::move(look)),
      progress_(Gtk::ORIENTATION_VERTICAL),
      quote_(Gtk::ORIENTATION_VERTICAL, 6),
      buttonSlot_(Gtk::ORIENTATION_VERTICAL) {
  set_margin_start(20);
  set_margin_end(20);
  set_margin_bottom(24);
  styleText(title_, "title-medium");
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  pack_start(title_, false, false);
  progress_.set_size_request(-1, 96);
  spinner_.set_vexpand(true);
  spinner_.start();
  progress_.pack_start(spinner_, true, true);
  styleText(headline_, "headline-small");
  tabular(headline_);
  brisel::setWidgetKey(headline_, "planChange.headline");
  quote_.pack_start(headline_, false, false);
  content_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  content_.set_transition_duration(look_.reduceMotion() ? 120 : 220);
  content_.set_homogeneous(false);
  content_.add(progress_, "progress");
  content_.add(quote_, "quote");
  pack_start(content_, false, false);
  styleText(note_, "body-medium");
  pack_start(note_, false, false);
  pack_start(buttonSlot_, false, false);
  show_all();
  // The model stores this callback, so a strong pointer in it would make the model own itself. The
  // captured this relies on the model not calling changed() any more once it is closed.
  std::weak_ptr<PlanChangeSheetModel> weak = model_;
  model_->setOnChange([this, weak] {
    if (auto m = weak.lock()) render(m->view());
  });
  render(model_->view());
}

void PlanChangeSheet::render(const PlanChangeSheetView& view) {
  // An equal view changes nothing, so the labels and the button stay as they are.
  if (rendered_ == view) return;
  const auto& t = look_.theme.tokens();
  title_.set_text(view.title);
  const bool quoteShown = view.headline.has_value();
  if (quoteShown) {
    headline_.set_text(*view.headline);
    // An immediate change has one line and a scheduled one has two, so the labels are rebuilt
    // rather than refilled. They have no handlers and can be deleted at once, unlike the button
    // below.
    for (auto& line : lines_) quote_.remove(*line);
    lines_.clear();
    for (const std::string& text : view.lines) {
      auto line = std::make_unique<Gtk::Label>(text);
      styleText(*line, "body-medium");
      tabular(*line);
      brisel::setWidgetCss(
          *line, "font-feature-settings: \"tnum\"; color: " + t.secondaryText.css() + ";");
      quote_.pack_start(*line, false, false);
      // The constructor's show_all() ran before this label existed, so it has to be shown by
      // itself.
      line->show();
      lines_.push_back(std::move(line));
    }
  }
  // Without a quote the failure takes the spinner's place.
  const bool failedWithoutQuote = !quoteShown && view.failure;
  content_.set_visible(quoteShown || view.progress);
  content_.set_visible_child(quoteShown ? "quote" : "progress");
  // The failure is asked for first, and the colour is set together with the text because the same
  // label serves both notes.
  if (view.failure) {
    note_.set_text(*view.failure);
    brisel::setWidgetCss(note_, "color: " + t.danger.css() + ";");
  } else if (view.priceUpdated) {
    note_.set_text(*view.priceUpdated);
    brisel::setWidgetCss(note_, "color: " + t.accent.css() + ";");
  }
  note_.set_visible(view.failure.has_value() || view.priceUpdated.has_value());
  if (failedWithoutQuote) content_.set_visible(false);

  // The text and the busy state are given to the button at construction, so a change in either
  // needs a new one. Comparing with the last view keeps the button in place when only other texts
  // change.
  if (!rendered_ || rendered_->button != view.button || rendered_->buttonBusy != view.buttonBusy ||
      rendered_->buttonEnabled != view.buttonEnabled) {
    // Removed right away, since the old button lives on until the idle turn and would otherwise
    // share the slot with the new one.
    if (button_) buttonSlot_.remove(*button_);
    // A press usually leads here: the click calls press(), which calls changed(), which renders
    // while the old button is still in its handler.
    dropLater(button_);
    std::weak_ptr<PlanChangeSheetModel> weak = model_;
    button_ = std::make_unique<brisel::BriselPrimaryButton>(
        look_.prefs, view.button,
        [weak] {
          if (auto m = weak.lock()) m->press();
        },
        std::nullopt, view.buttonBusy);
    brisel::setWidgetKey(*button_, "planChange.confirm");
    button_->setEnabled(view.buttonEnabled);
    button_->button().set_sensitive(view.buttonEnabled);
    buttonSlot_.pack_start(*button_, false, false);
    button_->show_all();
  }
  // Stored last, because the button comparison above needs the previous view.
  rendered_ = view;
}

namespace {

// The state of one sheet on screen, shared by its callbacks. It owns the presentation, whose
// dismissal callback in turn owns it; that cycle keeps it alive while the sheet is up, and
// finish() breaks it.
template <typename Answer, typename Widget>
struct SheetShown {
  std::unique_ptr<Widget> widget;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  // Completes with nullopt when the user dismissed the sheet, or when the model closed without an
  // outcome.
  Completer<std::optional<Answer>> result;

  void finish(std::optional<Answer> answer) {
    // A completed result makes any later call do nothing, so a late dismissal cannot overwrite an
    // answer.
    if (result.isCompleted()) return;
    if (presentation) presentation->close();
    presentation.reset();
    // The answer often comes from a button inside this widget, so the widget has to survive the
    // current turn.
    dropLater(widget);
    // Completed last, so whoever waits for the answer finds the sheet already taken down.
    result.complete(std::move(answer));
  }
};

}  // namespace

Future<std::optional<PlanChoice>> presentPlanPickerSheet(shell::ModalPresenter& modal,
                                                         base::state::ProviderContainer& container,
                                                         PlanSheetLook look,
                                                         PlanPickerRequest request) {
  using Shown = SheetShown<PlanChoice, PlanPickerSheet>;
  auto shown = std::make_shared<Shown>();
  // The widget's callback holds this weak pointer. The widget belongs to the shared state, and a
  // strong one would tie the two together for good.
  std::weak_ptr<Shown> weak = shown;
  // Read before look is moved into the widget below.
  const std::string label = look.l10n->isRussian() ? "Выберите тариф" : "Choose a plan";
  shown->widget = std::make_unique<PlanPickerSheet>(container, std::move(look), std::move(request),
                                                    [weak](PlanChoice choice) {
                                                      if (auto s = weak.lock())
                                                        s->finish(std::move(choice));
                                                    });
  // The presentation keeps the shared state alive until the sheet closes either way.
  shown->presentation =
      modal.presentSheet(*shown->widget, label, [shown] { shown->finish(std::nullopt); });
  return shown->result.future();
}

Future<std::optional<PlanChangeOutcome>> presentPlanChangeSheet(
    shell::ModalPresenter& modal, base::state::ProviderContainer& container, PlanSheetLook look,
    PlanChangeRequest request) {
  using Shown = SheetShown<PlanChangeOutcome, PlanChangeSheet>;
  auto shown = std::make_shared<Shown>();
  std::weak_ptr<Shown> weak = shown;
  // No state callback is needed, as the model works from the states its own calls return. The
  // subscription inside still keeps the controller's provider alive.
  auto deps = PlanChangeSheetModel::containerDependencies(container, nullptr);
  // Copied before the request is moved into the model.
  const std::string label = request.title;
  auto model = PlanChangeSheetModel::create(std::move(request), look.l10n, std::move(deps),
                                            [weak](std::optional<PlanChangeOutcome> outcome) {
                                              if (auto s = weak.lock())
                                                s->finish(std::move(outcome));
                                            });
  // From here the widget keeps the model alive; the local pointer ends with this function, and the
  // closures below hold weak ones.
  shown->widget = std::make_unique<PlanChangeSheet>(model, std::move(look));
  std::weak_ptr<PlanChangeSheetModel> weakModel = model;
  shown->presentation = modal.presentSheet(*shown->widget, label, [shown, weakModel] {
    // Marks the model closed first, so an answer still on its way can neither redraw the sheet nor
    // report an outcome.
    if (auto m = weakModel.lock()) m->dismissed();
    shown->finish(std::nullopt);
  });
  // After the first frame, as the sheet asks for its quote once it is on screen.
  Glib::signal_idle().connect_once([weakModel] {
    // If the sheet has closed before this turn but the model still exists, the load starts and its
    // answer is dropped at the closed_ check.
    if (auto m = weakModel.lock()) m->start();
  });
  return shown->result.future();
}

}  // namespace clientcore::plans
