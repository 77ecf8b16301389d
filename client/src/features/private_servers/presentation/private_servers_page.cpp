/*
 * Builds the private-server page with its import sheet, rename dialog and confirmation dialog.
 * User actions go to the page model, which opens modals through presenter functions that return
 * futures; the model's change callback runs render(), which copies model state into the widgets.
 * The page holds one modal's content at a time and answers it with nothing when it is dismissed or
 * the page is destroyed. The import sheet has its own cycle: read text, parse it, let the user
 * review and name the server, then close with a profile. A read may outlast the sheet, so a shared
 * flag guards its end.
 */
#include "client/src/features/private_servers/presentation/private_servers_page.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/menuitem.h>

#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/private_servers/presentation/private_servers_texts.h"
#include "packages/secure_storage/src/secure_vault.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::private_servers {

using base::async::Completer;
using base::async::Future;
using brisel::setWidgetKey;

namespace {

constexpr int kPageMaxWidth = 640;

void setRole(Gtk::Label& label, const char* role) {
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// A wrapping left-aligned label in a text role and, optionally, a colour of the tokens.
// The toolkit calls a spinner an animation; these say that something is still being read.
void announceAsLoading(Gtk::Spinner& spinner) {
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(spinner.gobj())), ATK_ROLE_PROGRESS_BAR);
}

void styleText(Gtk::Label& label, const char* role) {
  setRole(label, role);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

// Text in one of the theme's colours, which it keeps through theme changes.
void styleText(Gtk::Label& label, const char* role, const brisel::BriselTheme& theme,
               brisel::BriselColor brisel::BriselColorTokens::*color) {
  styleText(label, role);
  brisel::followTextColor(label, theme, color);
}

void textButton(Gtk::Button& button, std::string_view text) {
  button.set_label(std::string(text));
  button.get_style_context()->add_class("flat");
  button.set_halign(Gtk::ALIGN_START);
}

// A dialog's column: its parts top to bottom, the answers at the end of the last row.
void packDialog(Gtk::Box& column, Gtk::Box& actions, std::initializer_list<Gtk::Widget*> parts,
                std::initializer_list<Gtk::Button*> answers) {
  // Aligning the action row to the end moves the answers there as a group; within it they keep the
  // order given, so cancel comes before the confirming button.
  actions.set_halign(Gtk::ALIGN_END);
  for (Gtk::Button* b : answers) actions.pack_start(*b, Gtk::PACK_SHRINK);
  for (Gtk::Widget* w : parts) column.pack_start(*w, Gtk::PACK_SHRINK);
  column.pack_start(actions, Gtk::PACK_SHRINK);
  column.show_all();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Import sheet

namespace {

// One review row: a small label above the selectable value.
struct Detail {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label label;
  Gtk::Label value;
  Detail(const PrivateServersLook& look, std::string_view text) : label(std::string(text)) {
    styleText(label, "label-small", look.theme, &brisel::BriselColorTokens::secondaryText);
    styleText(value, "body-medium");
    // Selectable, so that the user can copy an address or route out of the review.
    value.set_selectable(true);
    box.pack_start(label, Gtk::PACK_SHRINK);
    box.pack_start(value, Gtk::PACK_SHRINK);
  }
};

}  // namespace

// The sheet's widgets, with the handlers that lead back to it. They capture the sheet by
// reference, which holds because the sheet owns this object and so outlives it. Texts that never
// change are set here; render() fills the rest and decides what is visible.
struct PrivateServerImportSheet::Widgets {
  Gtk::Label title;
  Gtk::Label introduction;
  Gtk::Box start{Gtk::ORIENTATION_VERTICAL, 12};
  brisel::BriselSecondaryButton file;
  brisel::BriselPrimaryButton paste;
  Gtk::Box review{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label nameLabel;
  brisel::BriselTextField name;
  Gtk::Label nameError;
  Detail protocol;
  Detail address;
  Detail routes;
  Detail dns;
  Gtk::Label routeNote;
  Gtk::Label keysNote;
  brisel::BriselPrimaryButton save;
  Gtk::Button another;
  Gtk::Spinner progress;
  Gtk::Label error;
  Gtk::Button cancel;

  Widgets(PrivateServerImportSheet& sheet, const PrivateServersLook& look)
      : file(
            look.prefs, std::string(texts::kChooseFile.in(look.russian())),
            [&sheet] { (void)sheet._file(); }, "document-open-symbolic"),
        paste(
            look.prefs, std::string(texts::kPaste.in(look.russian())),
            [&sheet] { (void)sheet._paste(); }, "edit-paste-symbolic"),
        nameLabel(std::string(texts::kServerName.in(look.russian()))),
        name(std::string(texts::kServerName.in(look.russian()))),
        nameError(std::string(texts::kNameHint.in(look.russian()))),
        protocol(look, texts::kProtocol.in(look.russian())),
        address(look, texts::kServerAddress.in(look.russian())),
        routes(look, texts::kRoutes.in(look.russian())),
        dns(look, texts::kDnsRow.in(look.russian())),
        routeNote(std::string(texts::kRouteNote.in(look.russian()))),
        keysNote(std::string(texts::kKeysNote.in(look.russian()))),
        save(look.prefs, std::string(texts::kSave.in(look.russian())),
             [&sheet] { sheet._save(); }) {
    const bool ru = look.russian();
    styleText(title, "headline-small");
    introduction.set_text(std::string(texts::kSheetIntroduction.in(ru)));
    styleText(introduction, "body-medium", look.theme, &brisel::BriselColorTokens::secondaryText);
    setWidgetKey(file.button(), std::string(kFileKey));
    setWidgetKey(paste.button(), std::string(kPasteKey));
    start.pack_start(introduction, Gtk::PACK_SHRINK);
    start.pack_start(file, Gtk::PACK_SHRINK);
    start.pack_start(paste, Gtk::PACK_SHRINK);

    styleText(nameLabel, "body-small", look.theme, &brisel::BriselColorTokens::secondaryText);
    // Limits typing to 80 characters; whether the name is acceptable is still decided by
    // isValidPrivateServerName() on saving.
    name.set_max_length(80);
    name.set_input_hints(Gtk::INPUT_HINT_UPPERCASE_SENTENCES);
    setWidgetKey(name, std::string(kNameKey));
    // Enter in the name field takes the same path as the save button, with the same checks.
    name.signal_activate().connect([&sheet] { sheet._save(); });
    styleText(nameError, "body-small", look.theme, &brisel::BriselColorTokens::danger);
    styleText(routeNote, "body-small", look.theme, &brisel::BriselColorTokens::secondaryText);
    styleText(keysNote, "body-small", look.theme, &brisel::BriselColorTokens::secondaryText);
    setWidgetKey(save.button(), std::string(kSaveKey));
    textButton(another, texts::kChooseAnother.in(ru));
    another.signal_clicked().connect([&sheet] { sheet.chooseAnother(); });
    review.pack_start(nameLabel, Gtk::PACK_SHRINK);
    review.pack_start(name, Gtk::PACK_SHRINK);
    review.pack_start(nameError, Gtk::PACK_SHRINK);
    for (Detail* d : {&protocol, &address, &routes, &dns})
      review.pack_start(d->box, Gtk::PACK_SHRINK);
    review.pack_start(routeNote, Gtk::PACK_SHRINK);
    review.pack_start(keysNote, Gtk::PACK_SHRINK);
    review.pack_start(save, Gtk::PACK_SHRINK);
    review.pack_start(another, Gtk::PACK_SHRINK);

    progress.set_halign(Gtk::ALIGN_CENTER);
    progress.set_size_request(24, 24);
    announceAsLoading(progress);
    styleText(error, "body-medium", look.theme, &brisel::BriselColorTokens::warning);
    setWidgetKey(error, std::string(kImportErrorKey));
    textButton(cancel, texts::kCancel.in(ru));
  }
};

PrivateServerImportSheet::PrivateServerImportSheet(PrivateServersLook look,
                                                   PrivateServerParser parser, Sources sources,
                                                   OnClose onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      look_(look),
      parser_(std::move(parser)),
      sources_(std::move(sources)),
      onClose_(std::move(onClose)) {
  w_ = std::make_unique<Widgets>(*this, look_);
  w_->cancel.signal_clicked().connect([this] { close(std::nullopt); });
  pack_start(w_->title, Gtk::PACK_SHRINK);
  pack_start(w_->start, Gtk::PACK_SHRINK);
  pack_start(w_->review, Gtk::PACK_SHRINK);
  pack_start(w_->progress, Gtk::PACK_SHRINK);
  pack_start(w_->error, Gtk::PACK_SHRINK);
  pack_start(w_->cancel, Gtk::PACK_SHRINK);
  // Must come before the flags below: show_all() skips a widget marked no-show-all together with
  // its children, so the contents of `start` and `review` would stay hidden even after render()
  // shows the boxes.
  show_all();
  // Parts that render() shows and hides keep their state when an opener shows everything.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           &w_->start, &w_->review, &w_->nameError, &w_->routeNote, &w_->progress, &w_->error}) {
    w->set_no_show_all(true);
  }
  render();
}

// A read still in flight holds its own reference to this flag. Clearing it makes readInto() drop
// the result instead of calling back into a destroyed sheet.
PrivateServerImportSheet::~PrivateServerImportSheet() { *shown_ = false; }

namespace {

// Awaits one read and passes either its result or its failure to `finish`. It is a free function,
// so the coroutine frame holds only its own copies of the arguments and can outlive the sheet. A
// source that throws before returning a future is handled like one whose future fails.
Future<void> readInto(
    std::shared_ptr<bool> shown, PrivateServerReadSource source,
    std::function<void(std::optional<PrivateServerReadResult>, std::exception_ptr)> finish) {
  std::optional<PrivateServerReadResult> result;
  std::exception_ptr failure;
  try {
    Future<std::optional<PrivateServerReadResult>> pending = source();
    result = co_await pending;
  } catch (...) {
    failure = std::current_exception();
  }
  // `finish` captures the sheet's bare pointer, so the flag has to be tested after the wait and
  // before the call.
  if (*shown) finish(std::move(result), failure);
}

}  // namespace

Future<void> PrivateServerImportSheet::_paste() { return _read(sources_.clipboard); }
Future<void> PrivateServerImportSheet::_file() { return _read(sources_.file); }

// Starts a read unless one is running or the sheet has answered; in both of those cases it returns
// a finished future and changes nothing. Old errors are cleared first, so the sheet shows just the
// spinner while it waits.
Future<void> PrivateServerImportSheet::_read(PrivateServerReadSource source) {
  if (reading_ || closed_) return Future<void>::ready();
  reading_ = true;
  error_.reset();
  errorSetting_.clear();
  readFailed_ = false;
  render();
  return readInto(
      shown_, std::move(source),
      [this](std::optional<PrivateServerReadResult> result, std::exception_ptr failure) {
        try {
          // Rethrown here so that failures of the source and of the parser share the handlers
          // below: an oversized file and a refused setting both arrive as
          // PrivateServerImportException, while an unreadable file ends in the general message.
          if (failure) std::rethrow_exception(failure);
          // An empty result means the user chose nothing: the sheet returns to its starting
          // choices without an error.
          if (result) {
            std::optional<std::string_view> name;
            // The view points into `result`, which lives until this callback ends, so it is valid
            // for the whole parse.
            if (result->name) name = *result->name;
            parsed_ = parser_.parse(result->text, name);
            w_->name.set_text(parsed_->name());
            nameInvalid_ = false;
            // The log gets the protocol alone, not the configuration text; a refusal likewise logs
            // the error kind and the setting.
            log_.info("read " + toString(parsed_->protocol()));
          }
        } catch (const PrivateServerImportException& e) {
          error_ = e.error();
          errorSetting_ = e.setting();
          log_.info("refused " + toString(e.error()) +
                    (errorSetting_.empty() ? "" : " at " + errorSetting_));
        } catch (...) {
          readFailed_ = true;
        }
        // Reached after success, refusal and failure alike; otherwise the buttons would stay
        // disabled and later reads would be ignored.
        reading_ = false;
        render();
      });
}

// Closes the sheet with the parsed profile under the name in the field. A name can be refused
// twice, by the check here or by renamed() itself, and both end in the same hint with the sheet
// still open. Without a parsed profile there is nothing to save, so pressing Enter then does
// nothing.
void PrivateServerImportSheet::_save() {
  if (!parsed_ || closed_) return;
  const std::string name = w_->name.get_text();
  if (isValidPrivateServerName(name)) {
    try {
      close(parsed_->renamed(name));
      return;
    } catch (const PrivateServerImportException&) {
    }
  }
  nameInvalid_ = true;
  render();
}

// Goes back from the review to the file and clipboard choices. Dropping `parsed_` is what makes
// render() switch; the other resets keep an old error or name from showing up with the next
// configuration.
void PrivateServerImportSheet::chooseAnother() {
  parsed_.reset();
  error_.reset();
  errorSetting_.clear();
  readFailed_ = false;
  nameInvalid_ = false;
  w_->name.set_text("");
  render();
}

void PrivateServerImportSheet::close(std::optional<PrivateServerProfile> answer) {
  if (closed_) return;
  // Set before the callback, because answering takes the modal down and may lead back here; a
  // second close, save or read then stops at its guard.
  closed_ = true;
  w_->name.set_text("");
  if (onClose_) onClose_(std::move(answer));
}

// Derives the whole sheet from its fields, so each handler changes the fields and then calls this.
// A parsed profile selects the review and its absence selects the starting choices; `reading_`
// controls the spinner and the buttons.
void PrivateServerImportSheet::render() {
  const bool ru = look_.russian();
  w_->title.set_text(std::string(parsed_ ? texts::kReviewTitle.in(ru) : texts::kSheetTitle.in(ru)));
  w_->start.set_visible(!parsed_);
  w_->file.button().set_sensitive(!reading_);
  w_->paste.button().set_sensitive(!reading_);
  w_->review.set_visible(parsed_.has_value());
  if (parsed_) {
    const bool vless = parsed_->protocol() == PrivateServerProtocol::vlessReality;
    w_->protocol.value.set_text(std::string(protocolLabel(parsed_->protocol())));
    w_->address.value.set_text(parsed_->endpointLabel());
    // A VLESS profile is shown as carrying all traffic and goes without the route note; for other
    // protocols the allowed address ranges are listed.
    w_->routes.value.set_text(vless ? std::string(texts::kAllTraffic.in(ru))
                                    : joined(parsed_->allowedIps()));
    const auto dns = parsed_->dns();
    // An empty DNS list is shown as the system's DNS, not as a blank row.
    w_->dns.value.set_text(dns.empty() ? std::string(texts::kSystemDns.in(ru)) : joined(dns));
    w_->routeNote.set_visible(!vless);
  }
  w_->nameError.set_visible(nameInvalid_);
  w_->name.setInvalid(nameInvalid_);
  w_->progress.set_visible(reading_);
  if (reading_) {
    w_->progress.start();
  } else {
    w_->progress.stop();
  }
  if (readFailed_) {
    w_->error.set_text(std::string(texts::kReadFailed.in(ru)));
  } else if (error_) {
    std::string line(_errorLabel(look_.l10n, *error_));
    if (!errorSetting_.empty()) {
      // The refused setting goes on a second line, and only when the parser named one.
      line += "\n" + std::string(texts::kRefusedSetting.in(ru)) + errorSetting_;
    }
    w_->error.set_text(line);
  }
  w_->error.set_visible(readFailed_ || error_.has_value());
  // Cancel is off while a read runs. The sheet can still be destroyed in that time, which the
  // shared flag covers.
  w_->cancel.set_sensitive(!reading_);
}

// ---------------------------------------------------------------------------------------------
// Rename and confirmation dialogs

RenameDialog::RenameDialog(PrivateServersLook look, std::string initialName, OnClose onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      look_(look),
      onClose_(std::move(onClose)),
      _controller(std::string(texts::kServerName.in(look.russian()))) {
  const bool ru = look_.russian();
  title_.set_text(std::string(texts::kRename.in(ru)));
  styleText(title_, "headline-small");
  fieldLabel_.set_text(std::string(texts::kServerName.in(ru)));
  styleText(fieldLabel_, "body-small", look_.theme, &brisel::BriselColorTokens::secondaryText);
  _controller.set_max_length(80);
  _controller.set_text(initialName);
  setWidgetKey(_controller, std::string(kNameKey));
  _controller.signal_activate().connect([this] { save(); });
  // Focused at once, as the dialog opens.
  _controller.signal_map().connect([this] { _controller.grab_focus(); });
  error_.set_text(std::string(texts::kNameHint.in(ru)));
  styleText(error_, "body-small", look_.theme, &brisel::BriselColorTokens::danger);
  textButton(cancel_, texts::kCancel.in(ru));
  textButton(save_, texts::kSave.in(ru));
  cancel_.signal_clicked().connect([this] {
    // The callback is moved out before it is called, so a second click or a later save finds it
    // empty and the dialog answers once.
    if (onClose_) std::exchange(onClose_, {})(std::nullopt);
  });
  save_.signal_clicked().connect([this] { save(); });
  packDialog(*this, actions_, {&title_, &fieldLabel_, &_controller, &error_}, {&cancel_, &save_});
  // packDialog() has just shown everything, so the hint is hidden after it; the flag then keeps it
  // hidden when an opener shows all widgets again.
  error_.hide();
  error_.set_no_show_all(true);
}

// An invalid name keeps the dialog open and reveals the hint. The check sees the text as typed,
// while the answer is trimmed, so an accepted "Home " is returned as "Home".
void RenameDialog::save() {
  const std::string text = _controller.get_text();
  if (!isValidPrivateServerName(text)) {
    invalid_ = true;
    _controller.setInvalid(true);
    error_.show();
    return;
  }
  if (onClose_) std::exchange(onClose_, {})(std::string(base::text::trimSpace(text)));
}

ConfirmDialog::ConfirmDialog(PrivateServersLook look, std::string_view title, std::string_view body,
                             std::string_view confirm, OnClose onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  const bool ru = look.russian();
  title_.set_text(std::string(title));
  styleText(title_, "headline-small");
  body_.set_text(std::string(body));
  styleText(body_, "body-medium", look.theme, &brisel::BriselColorTokens::secondaryText);
  textButton(cancel_, texts::kCancel.in(ru));
  textButton(confirm_, confirm);
  // Both buttons share one callback through this pointer. Whichever is clicked first empties it,
  // so the other can no longer answer; two separate copies would allow two answers.
  auto answer = std::make_shared<OnClose>(std::move(onClose));
  cancel_.signal_clicked().connect([answer] {
    if (*answer) std::exchange(*answer, {})(false);
  });
  confirm_.signal_clicked().connect([answer] {
    if (*answer) std::exchange(*answer, {})(true);
  });
  packDialog(*this, actions_, {&title_, &body_}, {&cancel_, &confirm_});
}

// ---------------------------------------------------------------------------------------------
// The page

struct PrivateServersPage::Card {
  std::string id;
  std::string signature;  // what the card was built from; a change rebuilds it
  // Read by the connect button when it is clicked, and refreshed by update(), so one handler
  // serves both connecting and disconnecting.
  bool connected = false;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box head{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Image icon;
  Gtk::Label name;
  Gtk::Box titles{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label state;
  Gtk::MenuButton menuButton;
  Gtk::Menu menu;
  Gtk::MenuItem rename;
  Gtk::MenuItem remove;
  Gtk::Label detail;
  Gtk::Button connect;
  Gtk::Box connectContent{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image connectIcon;
  Gtk::Spinner connectProgress;
  Gtk::Label connectLabel;
  // Wraps `column` and is what the page packs into its list. Declared last, so it is destroyed
  // before the widgets inside it.
  std::unique_ptr<brisel::BriselPanel> panel;

  Card(PrivateServersPage& page, const PrivateServerCard& card)
      : id(card.profile.id()),
        name(card.profile.name()),
        rename(std::string(texts::kRename.in(page.look_.russian()))),
        remove(std::string(texts::kDelete.in(page.look_.russian()))),
        detail(card.detail) {
    brisel::showSymbolicIcon(icon, "network-server-symbolic", 22);
    styleText(name, "title-medium");
    name.set_xalign(0);
    styleText(state, "label-medium", page.look_.theme, &brisel::BriselColorTokens::accent);
    state.set_xalign(0);
    titles.pack_start(name, Gtk::PACK_SHRINK);
    titles.pack_start(state, Gtk::PACK_SHRINK);
    titles.set_hexpand(true);
    titles.set_valign(Gtk::ALIGN_CENTER);
    menuButton.set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_BUTTON);
    menuButton.get_style_context()->add_class("flat");
    // Announced after its server, so that one card's menu is told from another's.
    const std::string menuName =
        card.profile.name() + std::string(texts::kMoreActions.in(page.look_.russian()));
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(menuButton.gobj())), menuName.c_str());
    menuButton.set_tooltip_text(menuName);
    menu.append(rename);
    menu.append(remove);
    menu.show_all();
    menuButton.set_popup(menu);
    // The handlers keep their own copy, because `card` refers to a list that lives only as long as
    // the render() call that builds this view.
    const PrivateServerProfile profile = card.profile;
    rename.signal_activate().connect([&page, profile] { (void)page.model_->rename(profile); });
    remove.signal_activate().connect([&page, profile] { (void)page.model_->remove(profile); });
    head.pack_start(icon, Gtk::PACK_SHRINK);
    head.pack_start(titles, Gtk::PACK_EXPAND_WIDGET);
    head.pack_start(menuButton, Gtk::PACK_SHRINK);
    styleText(detail, "body-small", page.look_.theme, &brisel::BriselColorTokens::secondaryText);
    connectProgress.set_size_request(18, 18);
    // The ring only stands in for the button's icon.
    brisel::hideFromAssistiveTechnology(connectProgress);
    connectContent.pack_start(connectIcon, Gtk::PACK_SHRINK);
    connectContent.pack_start(connectProgress, Gtk::PACK_SHRINK);
    connectContent.pack_start(connectLabel, Gtk::PACK_SHRINK);
    connectContent.set_halign(Gtk::ALIGN_CENTER);
    connect.add(connectContent);
    connect.set_halign(Gtk::ALIGN_START);
    setWidgetKey(connect, card.connectKey);
    // `profile` is fixed when the card is built, but `connected` is read through `this` at the
    // click, so the button follows the latest update().
    connect.signal_clicked().connect([&page, this, profile] {
      if (connected) {
        (void)page.model_->disconnect(profile);
      } else {
        (void)page.model_->connect(profile);
      }
    });
    column.pack_start(head, Gtk::PACK_SHRINK);
    column.pack_start(detail, Gtk::PACK_SHRINK);
    column.pack_start(connect, Gtk::PACK_SHRINK);
    panel = std::make_unique<brisel::BriselPanel>(page.look_.theme, page.look_.prefs, column,
                                                  brisel::BriselPadding{16, 14, 16, 14});
    setWidgetKey(*panel, card.key);
    // Shows the card's contents once; the three parts flagged afterwards are left to update(), so
    // a later show_all() on the page cannot bring back a hidden icon, spinner or state line.
    panel->show_all();
    connectIcon.set_no_show_all(true);
    connectProgress.set_no_show_all(true);
    state.set_no_show_all(true);
  }

  // Applies what changes without rebuilding the card: state line, button text, icon and spinner.
  // `enabled` is the same value for every card on the page, while `card.pending` concerns this one
  // and swaps its icon for the spinner.
  void update(const PrivateServerCard& card, bool enabled, bool russian) {
    connected = card.connected;
    // Connected says more than selected: a private connect selects its server.
    const std::string_view shownState = card.connected  ? texts::kConnected.in(russian)
                                        : card.selected ? texts::kSelected.in(russian)
                                                        : std::string_view();
    state.set_text(std::string(shownState));
    state.set_visible(!shownState.empty());
    connectLabel.set_text(
        std::string(card.connected ? texts::kDisconnect.in(russian) : texts::kConnect.in(russian)));
    brisel::showSymbolicIcon(
        connectIcon, card.connected ? "object-select-symbolic" : "system-shutdown-symbolic", 18);
    connectIcon.set_visible(!card.pending);
    connectProgress.set_visible(card.pending);
    if (card.pending) {
      connectProgress.start();
    } else {
      connectProgress.stop();
    }
    connect.set_sensitive(enabled);
    menuButton.set_sensitive(enabled);
  }
};

PrivateServersPage::PrivateServersPage(base::state::ProviderContainer& container,
                                       engine::BinaryMessenger& messenger,
                                       PrivateServersPageInputs inputs, Shell shell,
                                       PrivateServersLook look, std::function<void()> onBack)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      messenger_(messenger),
      shell_(shell),
      look_(look),
      onBack_(std::move(onBack)),
      width_(column_, kPageMaxWidth, brisel::BriselPadding{20, 8, 20, 24}),
      add_(
          look.prefs, std::string(texts::kAddServer.in(look.russian())),
          [this] { (void)model_->add(); }, "list-add-symbolic") {
  const bool ru = look_.russian();

  // The app bar: back and the title.
  back_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  back_.get_style_context()->add_class("flat");
  back_.get_style_context()->add_class("image-button");
  // Without a callback the button gets no handler and is hidden further down.
  if (onBack_) back_.signal_clicked().connect([this] { onBack_(); });
  title_.set_text(std::string(texts::kTitle.in(ru)));
  setRole(title_, "title-large");
  title_.set_xalign(0);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  appBar_.set_margin_start(8);
  appBar_.set_margin_end(16);
  appBar_.set_margin_top(8);
  appBar_.set_margin_bottom(8);
  appBar_.pack_start(back_, Gtk::PACK_SHRINK);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);

  introduction_.set_text(std::string(texts::kIntroduction.in(ru)));
  styleText(introduction_, "body-medium", look_.theme, &brisel::BriselColorTokens::secondaryText);
  column_.pack_start(introduction_, Gtk::PACK_SHRINK);

  failureText_.set_text(std::string(texts::kLoadFailed.in(ru)));
  styleText(failureText_, "body-medium");
  textButton(tryAgain_, texts::kTryAgain.in(ru));
  // `model_` is created at the end of this constructor. The handlers reach it through `this` when
  // clicked, so they can be connected before it exists.
  tryAgain_.signal_clicked().connect([this] { (void)model_->load(); });
  textButton(reset_, texts::kReset.in(ru));
  setWidgetKey(reset_, std::string(kResetKey));
  reset_.signal_clicked().connect([this] { (void)model_->resetDamaged(); });
  failureActions_.pack_start(tryAgain_, Gtk::PACK_SHRINK);
  failureActions_.pack_start(reset_, Gtk::PACK_SHRINK);
  failure_.pack_start(failureText_, Gtk::PACK_SHRINK);
  failure_.pack_start(failureActions_, Gtk::PACK_SHRINK);
  column_.pack_start(failure_, Gtk::PACK_SHRINK);

  progress_.set_size_request(28, 28);
  announceAsLoading(progress_);
  progress_.set_halign(Gtk::ALIGN_CENTER);
  column_.pack_start(progress_, Gtk::PACK_SHRINK);
  empty_.set_text(std::string(texts::kEmpty.in(ru)));
  styleText(empty_, "body-medium", look_.theme, &brisel::BriselColorTokens::secondaryText);
  column_.pack_start(empty_, Gtk::PACK_SHRINK);
  column_.pack_start(cards_, Gtk::PACK_SHRINK);
  setWidgetKey(add_.button(), std::string(kAddKey));
  column_.pack_start(add_, Gtk::PACK_SHRINK);

  // The page scrolls vertically only; long texts wrap instead of widening it.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(width_);
  scroll_.set_vexpand(true);
  pack_start(appBar_, Gtk::PACK_SHRINK);
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  // Everything is shown first and the changing parts are flagged afterwards, since show_all()
  // would pass over flagged widgets and leave their children hidden. render() then sets the
  // visibility of all of them but the back button, which is settled here.
  show_all();
  back_.set_visible(static_cast<bool>(onBack_));
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&back_, &failure_, &reset_, &progress_,
                                                            &empty_, &cards_}) {
    w->set_no_show_all(true);
  }

  // The model's way to the user: it calls these functions and gets futures back, so it needs to
  // know nothing of the widgets. They capture the page, which owns the model and destroys it
  // first.
  PrivateServersPagePresenters presenters;
  presenters.openImportSheet = [this] { return openImportSheet(); };
  presenters.openRenameDialog = [this](std::string name) {
    return openRenameDialog(std::move(name));
  };
  presenters.confirmDelete = [this] {
    const bool r = look_.russian();
    return confirm(texts::kDeleteTitle.in(r), texts::kDeleteBody.in(r), texts::kDelete.in(r));
  };
  presenters.confirmReset = [this] {
    const bool r = look_.russian();
    return confirm(texts::kResetTitle.in(r), texts::kResetBody.in(r), texts::kRemove.in(r));
  };
  presenters.showSnack = [this](PrivateServersSnack snack) {
    shell_.snackBar.show(std::string(snackText(snack).in(look_.russian())));
  };
  // Created last, when all widgets that render() touches are in place. If the callback runs during
  // this construction, `model_` is still null and render() returns at once; the explicit call
  // afterwards draws the first state.
  model_ = std::make_unique<PrivateServersPageModel>(
      container_.read(privateServerRepositoryProvider), std::move(inputs), std::move(presenters),
      [this] { render(); });
  render();
}

PrivateServersPage::~PrivateServersPage() {
  // The model goes first, so the answer below finds the page closed.
  model_.reset();
  // Completes a modal still waiting with no value, so its future does not stay pending. Moving the
  // function out first matters, because the answer clears `answerNothing_` while it runs.
  if (answerNothing_) std::exchange(answerNothing_, {})();
  presentation_.reset();
  modalContent_.reset();
}

void PrivateServersPage::setHostState(std::optional<std::string> activeProfileId, bool hostBusy) {
  model_->setHostState(std::move(activeProfileId), hostBusy);
}

// Copies the model's current state into the widgets and can be called at any time. Exactly one
// body is compared for each section, so failure, spinner, empty text and list exclude one another.
void PrivateServersPage::render() {
  if (!model_) return;
  using Body = PrivateServersPageModel::Body;
  const Body body = model_->body();
  failure_.set_visible(body == Body::failure);
  tryAgain_.set_sensitive(model_->retryEnabled());
  reset_.set_visible(model_->resetOffered());
  reset_.set_sensitive(!model_->busy());
  progress_.set_visible(body == Body::loading);
  if (body == Body::loading) {
    progress_.start();
  } else {
    progress_.stop();
  }
  empty_.set_visible(body == Body::empty);
  const std::vector<PrivateServerCard> cards = model_->cards();
  // Has to precede the loop below, which pairs `cards[i]` with `cardViews_[i]`: afterwards both
  // lists have the same length and order.
  rebuildCards(cards);
  cards_.set_visible(body == Body::list);
  for (size_t i = 0; i < cards.size(); ++i) {
    cardViews_[i]->update(cards[i], model_->cardControlsEnabled(), look_.russian());
  }
  add_.button().set_sensitive(model_->addEnabled());
  add_.setEnabled(model_->addEnabled());
}

// Keeps the existing cards when ids, names and details match in order, and otherwise rebuilds them
// all. Connected, selected and pending are not part of the signature, so those changes go through
// update() and leave an open menu or the focus alone. Swapping two servers A and B already differs
// at index 0 and rebuilds both.
void PrivateServersPage::rebuildCards(const std::vector<PrivateServerCard>& cards) {
  bool same = cards.size() == cardViews_.size();
  for (size_t i = 0; same && i < cards.size(); ++i) {
    same = cardViews_[i]->signature ==
           cards[i].profile.id() + "\n" + cards[i].profile.name() + "\n" + cards[i].detail;
  }
  if (same) return;
  // Each panel leaves the box before the next line destroys it.
  for (auto& view : cardViews_) cards_.remove(*view->panel);
  cardViews_.clear();
  for (const auto& card : cards) {
    auto view = std::make_unique<Card>(*this, card);
    // Must be composed exactly as in the comparison above; a difference would rebuild the cards on
    // every render.
    view->signature = card.profile.id() + "\n" + card.profile.name() + "\n" + card.detail;
    cards_.pack_start(*view->panel, Gtk::PACK_SHRINK);
    cardViews_.push_back(std::move(view));
  }
}

void PrivateServersPage::releaseLater(std::shared_ptr<Gtk::Widget> widget) {
  if (!widget) return;
  // The empty slot holds a reference until the main loop is next idle. An answer usually comes
  // from a click handler inside this very widget, which must not be destroyed while its signal is
  // still running.
  Glib::signal_idle().connect_once([widget] {});
}

// Shows one modal and returns a future for its answer. `build` gets the answer function and
// returns the content, which the page owns while the modal service only receives a reference. A
// button, a dismissal and the page's destructor all end in the same function; the last two give no
// value, so callers can tell them from a real answer.
template <typename T, typename Build>
Future<std::optional<T>> PrivateServersPage::presentModal(bool sheet, const std::string& label,
                                                          Build build) {
  Completer<std::optional<T>> done;
  // The one way out: an answer, a dismissal, or the page going away.
  auto answer = [this, done](std::optional<T> value) mutable {
    // Cleared before the presentation is released, so that a dismissal reported during the release
    // finds nothing to call.
    answerNothing_ = {};
    presentation_.reset();
    releaseLater(std::exchange(modalContent_, {}));
    // Completed last: whatever continues from the future finds the page free to open another
    // modal. The guard lets a repeated answer pass without effect.
    if (!done.isCompleted()) done.complete(std::move(value));
  };
  // `build` runs here, before this function returns, so it may use references to its caller's
  // arguments.
  std::shared_ptr<Gtk::Widget> content = build(answer);
  modalContent_ = content;
  answerNothing_ = [answer]() mutable { answer(std::nullopt); };
  auto dismissed = [this] {
    if (answerNothing_) std::exchange(answerNothing_, {})();
  };
  presentation_ = sheet ? shell_.modal.presentSheet(*content, label, dismissed)
                        : shell_.modal.presentDialog(*content, label, dismissed);
  return done.future();
}

// Each opening gets a fresh parser and fresh sources, so nothing from an earlier import carries
// over. The answer function serves directly as the sheet's close callback: a profile on saving,
// none on cancelling.
Future<std::optional<PrivateServerProfile>> PrivateServersPage::openImportSheet() {
  return presentModal<PrivateServerProfile>(
      true, std::string(texts::kSheetTitle.in(look_.russian())), [this](auto answer) {
        PrivateServerImportSheet::Sources sources{clipboardReadSource(),
                                                  fileReadSource(messenger_, look_.russian())};
        return std::make_shared<PrivateServerImportSheet>(
            look_,
            PrivateServerParser(secure_storage::makeUuidV4,
                                container_.read(bootstrap::clockProvider)),
            std::move(sources), answer);
      });
}

Future<std::optional<std::string>> PrivateServersPage::openRenameDialog(std::string name) {
  // `name` is captured by reference, which holds because the dialog is built before presentModal()
  // returns; the dialog takes its own copy.
  return presentModal<std::string>(
      false, std::string(texts::kRename.in(look_.russian())),
      [this, &name](auto answer) { return std::make_shared<RenameDialog>(look_, name, answer); });
}

Future<std::optional<bool>> PrivateServersPage::confirm(std::string_view title,
                                                        std::string_view body,
                                                        std::string_view confirmLabel) {
  // Gives three outcomes: true for the confirming button, false for cancel, and no value when the
  // dialog is dismissed or the page goes away. The inner function turns the dialog's plain bool
  // into that optional.
  return presentModal<bool>(false, std::string(title), [&](auto answer) {
    return std::make_shared<ConfirmDialog>(look_, title, body, confirmLabel,
                                           [answer](bool yes) mutable { answer(yes); });
  });
}

}  // namespace clientcore::private_servers
