/*
 * Draws the devices sheet from its model's state and runs it, with its confirmation dialogs, on
 * the page's modal host. Button presses go to the model through weak pointers; the model's change
 * callback comes back into render, which compares the new state with the last one drawn. One
 * shared object owns the widget, the model and the presentation while the sheet is open, and the
 * model reaches it through a host holding it weakly. Closing by whatever route ends in its finish
 * method, which completes the future given to the caller. The widget and the change callback must
 * be in place before the model starts.
 */
#include "client/src/features/devices/presentation/devices_sheet.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include "client/src/core/platform/bootstrap_providers.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::devices {

using base::async::Completer;
using base::async::Future;

namespace {

// Breaking inside a word is allowed as a last resort, so a long unbroken name cannot force the
// sheet wider.
void textRole(Gtk::Label& label, const char* role) {
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

void textButton(Gtk::Button& button) {
  button.get_style_context()->add_class("flat");
  button.set_halign(Gtk::ALIGN_START);
}

// Figures of equal width, so the count does not shift as it changes.
void tabularFigures(Gtk::Label& label) {
  // The list takes over the inserted attribute and the label takes its own reference to the list,
  // so just the reference made here is released.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum"));
  gtk_label_set_attributes(label.gobj(), attributes);
  pango_attr_list_unref(attributes);
}

// Runs a sheet action; its outcome is the sheet's state, never a failure of the press.
void press(Future<void> action) {
  action.onComplete([] {});
}

}  // namespace

// Builds the fixed widget tree once; render later fills and hides its parts. The body must read
// look_ and model_, since the parameters have been moved from. The two slots hold the position of
// buttons that come and go.
DevicesSheet::DevicesSheet(DevicesSheetLook look, std::shared_ptr<DevicesSheetModel> model,
                           std::function<base::time::UtcMicros()> now)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      look_(std::move(look)),
      model_(std::move(model)),
      now_(std::move(now)),
      header_(Gtk::ORIENTATION_HORIZONTAL, 8),
      body_(Gtk::ORIENTATION_VERTICAL, 12),
      failed_(Gtk::ORIENTATION_VERTICAL, 12),
      list_(Gtk::ORIENTATION_VERTICAL, 12),
      connectHereSlot_(Gtk::ORIENTATION_VERTICAL, 0),
      rowsBox_(Gtk::ORIENTATION_VERTICAL, 8),
      addonSlot_(Gtk::ORIENTATION_VERTICAL, 0) {
  const bool ru = look_.russian;
  // Handlers hold the model weakly, so a press that arrives after the model is gone does nothing
  // and the widget's signals do not prolong its life.
  std::weak_ptr<DevicesSheetModel> weak = model_;

  textRole(title_, "title-large");
  title_.set_hexpand(true);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  textRole(count_, "title-medium");
  // The role helper turned wrapping on; the count has to stay on one line beside the title.
  count_.set_line_wrap(false);
  tabularFigures(count_);
  brisel::setWidgetCss(count_, "color: " + look_.theme.tokens().secondaryText.css() + ";");
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(count_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  textRole(recovery_, "body-medium");
  brisel::setWidgetCss(recovery_, "color: " + look_.theme.tokens().warning.css() + ";");
  pack_start(recovery_, Gtk::PACK_SHRINK);

  textRole(message_, "body-medium");
  // Starts with key 0 and no text; render later passes the model's key along with each message.
  messageRegion_ = std::make_unique<brisel::BriselLiveRegion<uint64_t>>(message_, 0, "", "");
  pack_start(*messageRegion_, Gtk::PACK_SHRINK);

  progress_.set_size_request(32, 32);
  progress_.set_halign(Gtk::ALIGN_CENTER);
  body_.pack_start(progress_, Gtk::PACK_SHRINK);

  textRole(failedText_, "body-medium");
  retry_ = std::make_unique<brisel::BriselSecondaryButton>(look_.prefs,
                                                           ru ? "Повторить" : "Try again", [weak] {
                                                             if (auto m = weak.lock())
                                                               press(m->_retryLoad());
                                                           });
  brisel::setWidgetKey(*retry_, "devices.retry");
  failed_.pack_start(failedText_, Gtk::PACK_SHRINK);
  failed_.pack_start(*retry_, Gtk::PACK_SHRINK);
  body_.pack_start(failed_, Gtk::PACK_SHRINK);

  textRole(empty_, "body-medium");
  brisel::setWidgetCss(empty_, "color: " + look_.theme.tokens().secondaryText.css() + ";");
  list_.pack_start(connectHereSlot_, Gtk::PACK_SHRINK);
  list_.pack_start(empty_, Gtk::PACK_SHRINK);
  list_.pack_start(rowsBox_, Gtk::PACK_SHRINK);
  body_.pack_start(list_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);

  pack_start(addonSlot_, Gtk::PACK_SHRINK);

  textButton(changePlan_);
  changePlan_.set_label(ru ? "Сменить тариф" : "Change plan");
  brisel::setWidgetKey(changePlan_, "devices.changePlan");
  changePlan_.signal_clicked().connect([weak] {
    if (auto m = weak.lock()) press(m->changePlan());
  });
  pack_start(changePlan_, Gtk::PACK_SHRINK);

  // Must come before the first render: show_all would otherwise bring back the parts that render
  // has hidden.
  show_all();
  render(model_->state());
}

// Plain properties are set on each pass, while the rows and the optional buttons are rebuilt only
// when the part of the state they come from has changed. A state equal to the last one is skipped
// altogether.
void DevicesSheet::render(const DevicesSheetState& s) {
  if (shown_ && *shown_ == s) return;
  std::weak_ptr<DevicesSheetModel> weak = model_;
  const bool busy = s.busy;

  title_.set_text(s.title);
  // An absent count empties the label as well as hiding it, so no old figure stays behind.
  count_.set_text(s.count.value_or(""));
  count_.set_visible(s.count.has_value());
  recovery_.set_text(s.recoveryLine.value_or(""));
  recovery_.set_visible(s.recoveryLine.has_value());
  message_.set_text(s.message.value_or(""));
  messageRegion_->update(s.messageKey, s.message.value_or(""), "");
  messageRegion_->set_visible(s.message.has_value());

  progress_.set_visible(s.body == DevicesSheetBody::loading);
  if (s.body == DevicesSheetBody::loading) {
    progress_.start();
  } else {
    progress_.stop();
  }
  failed_.set_visible(s.body == DevicesSheetBody::failed);
  failedText_.set_text(s.failedText);
  retry_->set_sensitive(!busy);
  list_.set_visible(s.body == DevicesSheetBody::list);

  // Busy counts as a change here because it is handed to this button's constructor, where the
  // other buttons have their sensitivity set afterwards.
  const bool connectChanged =
      !shown_ || shown_->connectHereLabel != s.connectHereLabel || shown_->busy != busy;
  if (connectChanged) {
    if (connectHere_) connectHereSlot_.remove(*connectHere_);
    connectHere_.reset();
    if (s.connectHereLabel) {
      connectHere_ = std::make_unique<brisel::BriselPrimaryButton>(
          look_.prefs, *s.connectHereLabel,
          [weak] {
            if (auto m = weak.lock()) press(m->_connectHere());
          },
          std::nullopt, busy);
      brisel::setWidgetKey(*connectHere_, "devices.connectHere");
      connectHereSlot_.pack_start(*connectHere_, Gtk::PACK_SHRINK);
      connectHere_->show_all();
    }
  }
  empty_.set_text(s.emptyText.value_or(""));
  empty_.set_visible(s.emptyText.has_value());
  // Last-seen texts are worked out during a rebuild, so they stay as they were until the row
  // states next differ.
  if (!shown_ || shown_->rows != s.rows) rebuildRows(s);

  // The label carries the price, so a new price means a new button; a change of busy alone just
  // switches its sensitivity below.
  if (!shown_ || shown_->addonLabel != s.addonLabel) {
    if (addon_) addonSlot_.remove(*addon_);
    addon_.reset();
    if (s.addonLabel) {
      addon_ = std::make_unique<brisel::BriselSecondaryButton>(look_.prefs, *s.addonLabel, [weak] {
        if (auto m = weak.lock()) press(m->_addPlace());
      });
      brisel::setWidgetKey(*addon_, "devices.addon");
      addonSlot_.pack_start(*addon_, Gtk::PACK_SHRINK);
      addon_->show_all();
    }
  }
  if (addon_) addon_->set_sensitive(!busy);
  // A visible but empty slot would still take its share of the box spacing.
  addonSlot_.set_visible(addon_ != nullptr);

  changePlan_.set_visible(s.changePlanLabel.has_value());
  changePlan_.set_sensitive(!busy);
  // Stored last, because the comparisons above need the state drawn before this one.
  shown_ = s;
}

// Replaces all rows and dividers. The old ones leave the box at once but are destroyed later, from
// the idle handler.
void DevicesSheet::rebuildRows(const DevicesSheetState& s) {
  for (auto& row : rows_) rowsBox_.remove(*row);
  for (auto& divider : dividers_) rowsBox_.remove(*divider);
  // Taken down on a later turn: a row's button may still be in its handler.
  auto retired = std::make_shared<std::vector<std::unique_ptr<Gtk::Widget>>>();
  for (auto& row : rows_) retired->push_back(std::move(row));
  for (auto& divider : dividers_) retired->push_back(std::move(divider));
  // The handler is stored as a copyable functor, which could not hold the unique pointers
  // directly, hence the shared vector.
  Glib::signal_idle().connect_once([retired] { retired->clear(); });
  rows_.clear();
  dividers_.clear();

  // The time is read once, so the rows of one rebuild count from the same moment.
  const DeviceRowLook look{look_.theme, look_.russian, now_()};
  std::weak_ptr<DevicesSheetModel> weak = model_;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    // Dividers go between rows: three rows get two, and a single row gets none.
    if (i > 0) {
      auto divider = std::make_unique<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
      rowsBox_.pack_start(*divider, Gtk::PACK_SHRINK);
      divider->show();
      dividers_.push_back(std::move(divider));
    }
    const DeviceRowState& row = s.rows[i];
    // Stays empty when release is not allowed, and the row is then built without an action.
    std::function<void()> onRelease;
    if (row.releaseEnabled) {
      // The device is copied into the closure, which outlives the state being drawn here.
      onRelease = [weak, device = row.device] {
        if (auto m = weak.lock()) press(m->_release(device));
      };
    }
    auto widget = std::make_unique<DeviceRow>(look, row, onRelease);
    rowsBox_.pack_start(*widget, Gtk::PACK_SHRINK);
    widget->show();
    rows_.push_back(std::move(widget));
  }
}

namespace {

// A confirmation on the modal host: title, body, and the two answers at the end.
class ConfirmationDialog : public Gtk::Box {
 public:
  // The dialog just reports which button was pressed. Closing and destroying it is left to the
  // owner of the callback.
  ConfirmationDialog(const DevicesConfirmation& d, std::function<void(bool)> answer)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), actions_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    textRole(title_, "title-large");
    title_.set_text(d.title);
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
    textRole(body_, "body-medium");
    body_.set_text(d.body);
    // Caps the natural width at about 48 characters, so long text wraps instead of stretching the
    // dialog.
    body_.set_max_width_chars(48);
    cancel_.set_label(d.cancelLabel);
    confirm_.set_label(d.confirmLabel);
    textButton(cancel_);
    textButton(confirm_);
    brisel::setWidgetKey(confirm_, d.confirmKey);
    cancel_.signal_clicked().connect([answer] { answer(false); });
    confirm_.signal_clicked().connect([answer] { answer(true); });
    actions_.set_halign(Gtk::ALIGN_END);
    actions_.pack_start(cancel_, Gtk::PACK_SHRINK);
    actions_.pack_start(confirm_, Gtk::PACK_SHRINK);
    pack_start(title_, Gtk::PACK_SHRINK);
    pack_start(body_, Gtk::PACK_SHRINK);
    pack_start(actions_, Gtk::PACK_SHRINK);
    show_all();
  }

 private:
  Gtk::Label title_;
  Gtk::Label body_;
  Gtk::Box actions_;
  Gtk::Button cancel_;
  Gtk::Button confirm_;
};

// Deletes a widget on a later turn: one of its buttons may still be in its handler.
template <typename W>
void retire(std::unique_ptr<W>& widget) {
  if (!widget) return;
  // Releasing empties the owner's pointer at once, so the owner can set up a new widget while the
  // old one waits for the idle turn.
  W* w = widget.release();
  Glib::signal_idle().connect_once([w] { delete w; });
}

// The sheet while it is shown: the widget, its model, the presentation and the answer to
// whoever showed it. The model's host: dialogs on the same modal host, presence and closing.
struct ShownDevicesSheet : std::enable_shared_from_this<ShownDevicesSheet> {
  // Borrowed from the caller; it has to outlive the shown sheet, since dialogs are presented on it
  // later.
  shell::ModalPresenter* modal = nullptr;
  std::unique_ptr<DevicesSheet> widget;
  std::shared_ptr<DevicesSheetModel> model;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  Completer<void> closed;
  // Goes from false to true once and is what makes finish run a single time.
  bool finished = false;

  // These three describe the one open question. confirm sets them together and answerDialog clears
  // them together.
  std::unique_ptr<ConfirmationDialog> dialog;
  std::shared_ptr<shell::ModalPresenter::Presentation> dialogShown;
  std::optional<Completer<bool>> answer;

  // False until the presentation has been stored, and false again from the first step of finish.
  bool shown() const { return !finished && presentation && presentation->shown(); }

  // Ends the open question with the given answer, or does nothing when none is open. The widget is
  // retired rather than deleted because the press that gave the answer may still be running in its
  // button.
  void answerDialog(bool yes) {
    if (dialogShown) dialogShown->close();
    dialogShown.reset();
    retire(dialog);
    if (answer && !answer->isCompleted()) answer->complete(yes);
    answer.reset();
  }

  // One question is open at a time: asking a second answers the first with no. A sheet that is not
  // shown answers no without presenting anything.
  Future<bool> confirm(const DevicesConfirmation& d) {
    if (!shown()) return Future<bool>::ready(false);
    answerDialog(false);
    std::weak_ptr<ShownDevicesSheet> weak = weak_from_this();
    dialog = std::make_unique<ConfirmationDialog>(d, [weak](bool yes) {
      if (auto s = weak.lock()) s->answerDialog(yes);
    });
    answer.emplace();
    // Taken before the dialog is presented, because answering it empties the completer.
    Future<bool> result = answer->future();
    // Dismissing the dialog without pressing a button counts as no.
    dialogShown = modal->presentDialog(*dialog, d.title, [weak] {
      if (auto s = weak.lock()) s->answerDialog(false);
    });
    return result;
  }

  // The one way out for the sheet, reached from the model's close and from dismissal. An open
  // question is answered no, the model is disposed, the presentation closes and the widget is
  // retired; the caller's future completes last, when all of that is done.
  void finish() {
    if (finished) return;
    // Set before anything else, so a call that comes back in while the presentation closes returns
    // at once, and code waiting on the open question finds the sheet no longer shown.
    finished = true;
    answerDialog(false);
    if (model) model->dispose();
    if (presentation) presentation->close();
    presentation.reset();
    retire(widget);
    closed.complete();
  }
};

// Holds the sheet weakly because the sheet owns the model and the model owns this host; a strong
// pointer would close a cycle. Once the sheet is gone, questions are answered no and closing does
// nothing.
class SheetHost final : public DevicesSheetHost {
 public:
  explicit SheetHost(std::weak_ptr<ShownDevicesSheet> shown) : shown_(std::move(shown)) {}
  Future<bool> confirm(DevicesConfirmation dialog) override {
    if (auto s = shown_.lock()) return s->confirm(dialog);
    return Future<bool>::ready(false);
  }
  bool shown() const override {
    auto s = shown_.lock();
    return s && s->shown();
  }
  void close() override {
    if (auto s = shown_.lock()) s->finish();
  }

 private:
  std::weak_ptr<ShownDevicesSheet> shown_;
};

}  // namespace

Future<void> showDevicesSheet(DevicesSheetContext context, bool deviceLimitRecovery,
                              std::function<Future<void>()> onChangePlan) {
  auto shown = std::make_shared<ShownDevicesSheet>();
  shown->modal = &context.modal;
  shown->model = DevicesSheetModel::createState(
      context.container,
      DevicesSheetArgs{deviceLimitRecovery, std::move(onChangePlan), context.russian},
      std::make_shared<SheetHost>(shown));
  // The closure below outlives this function and its context argument, so it keeps a pointer to
  // the container itself and not a reference to the context.
  base::state::ProviderContainer* container = &context.container;
  shown->widget = std::make_unique<DevicesSheet>(
      DevicesSheetLook{context.theme, context.prefs, context.russian}, shown->model, [container] {
        // The clock is read from the container on each call, then cut to the microseconds the row
        // texts are counted in.
        const auto clock = container->read(bootstrap::clockProvider);
        return std::chrono::time_point_cast<std::chrono::microseconds>(clock->now());
      });
  std::weak_ptr<ShownDevicesSheet> weak = shown;
  // Weak again, since the sheet owns the model that stores this callback. After finish the widget
  // pointer is null, and a late change draws nothing.
  shown->model->setOnChanged([weak] {
    auto s = weak.lock();
    if (s && s->widget && s->model) s->widget->render(s->model->state());
  });
  // The presentation's dismissal keeps the shown sheet alive until it closes either way.
  shown->presentation = context.modal.presentSheet(
      *shown->widget, context.russian ? "Устройства" : "Devices", [shown] { shown->finish(); });
  // Comes last: starting renders the first state and sends it through the callback, and the
  // model's checks for being shown need the presentation in place.
  shown->model->start();
  return shown->closed.future();
}

}  // namespace clientcore::devices
