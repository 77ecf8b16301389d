#pragma once

// The "My servers" page, its import sheet and its rename dialog, drawn with the design kit. The
// logic is in PrivateServersPageModel; these widgets render it and forward their controls.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/state/provider_container.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/platform/logging.h"
#include "client/src/features/private_servers/domain/private_server_parser.h"
#include "client/src/features/private_servers/presentation/private_server_read_sources.h"
#include "client/src/features/private_servers/presentation/private_servers_page_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "engine/binary_messenger.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/page_content_width.h"
#include "packages/ui_kit/src/components/text_field.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::private_servers {

// What every widget of the page is drawn with.
struct PrivateServersLook {
  const l10n::AppLocalizations& l10n;
  const brisel::BriselTheme& theme;
  brisel::BriselAccessibilityPreferences prefs;
  bool russian() const { return l10n.isRussian(); }
};

// The sheet that reads a configuration, shows what was understood and names the server. It
// answers once through onClose: the profile, or none when cancelled.
class PrivateServerImportSheet : public Gtk::Box {
 public:
  struct Sources {
    PrivateServerReadSource clipboard;
    PrivateServerReadSource file;
  };
  using OnClose = std::function<void(std::optional<PrivateServerProfile>)>;

  PrivateServerImportSheet(PrivateServersLook look, PrivateServerParser parser, Sources sources,
                           OnClose onClose);
  ~PrivateServerImportSheet() override;

  base::async::Future<void> _paste();
  base::async::Future<void> _file();
  base::async::Future<void> _read(PrivateServerReadSource source);
  void _save();
  // "Choose another configuration": back to the start, without an error line.
  void chooseAnother();

  const std::optional<PrivateServerProfile>& parsed() const { return parsed_; }
  bool reading() const { return reading_; }

  struct Widgets;

 private:
  void render();
  void close(std::optional<PrivateServerProfile> answer);

  PrivateServersLook look_;
  PrivateServerParser parser_;
  Sources sources_;
  OnClose onClose_;
  std::optional<PrivateServerProfile> parsed_;
  std::optional<PrivateServerImportError> error_;
  // The setting a refused value stands under, when the error names one.
  std::string errorSetting_;
  bool readFailed_ = false;
  bool reading_ = false;
  bool nameInvalid_ = false;
  bool closed_ = false;
  std::unique_ptr<Widgets> w_;
  // What each read came to, by the members' names: never the text or its values.
  logging::Logger log_{"PrivateServerImportSheet"};
  // Cleared when the sheet goes: a read that ends later changes nothing.
  std::shared_ptr<bool> shown_ = std::make_shared<bool>(true);
};

// The dialog that renames a server; answers the trimmed new name, or none.
class RenameDialog : public Gtk::Box {
 public:
  using OnClose = std::function<void(std::optional<std::string>)>;
  RenameDialog(PrivateServersLook look, std::string initialName, OnClose onClose);

  void save();
  bool invalid() const { return invalid_; }

 private:
  PrivateServersLook look_;
  OnClose onClose_;
  bool invalid_ = false;
  Gtk::Label title_;
  Gtk::Label fieldLabel_;
  brisel::BriselTextField _controller;
  Gtk::Label error_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button save_;
};

// A question with a cancel and a confirming answer.
class ConfirmDialog : public Gtk::Box {
 public:
  using OnClose = std::function<void(bool)>;
  ConfirmDialog(PrivateServersLook look, std::string_view title, std::string_view body,
                std::string_view confirm, OnClose onClose);

 private:
  Gtk::Label title_;
  Gtk::Label body_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button confirm_;
};

class PrivateServersPage : public Gtk::Box {
 public:
  struct Shell {
    shell::ModalPresenter& modal;
    shell::SnackBarPresenter& snackBar;
  };

  // The repository and the clock come from `container`; the file picker is reached over
  // `messenger`. Both, the presenters and `look` must outlive the page. `onBack` pops the page.
  PrivateServersPage(base::state::ProviderContainer& container, engine::BinaryMessenger& messenger,
                     PrivateServersPageInputs inputs, Shell shell, PrivateServersLook look,
                     std::function<void()> onBack = {});
  ~PrivateServersPage() override;

  // The tunnel's state as the opener sees it.
  void setHostState(std::optional<std::string> activeProfileId, bool hostBusy);
  PrivateServersPageModel& model() { return *model_; }
  void render();

  struct Card;

 private:
  base::async::Future<std::optional<PrivateServerProfile>> openImportSheet();
  base::async::Future<std::optional<std::string>> openRenameDialog(std::string name);
  base::async::Future<std::optional<bool>> confirm(std::string_view title, std::string_view body,
                                                   std::string_view confirmLabel);
  void rebuildCards(const std::vector<PrivateServerCard>& cards);
  // Shows the content `build` makes from the answer function and answers what it answers;
  // none when dismissed or when the page goes first.
  template <typename T, typename Build>
  base::async::Future<std::optional<T>> presentModal(bool sheet, const std::string& label,
                                                     Build build);
  // Frees a closed sheet or dialog once the signal that closed it has run.
  static void releaseLater(std::shared_ptr<Gtk::Widget> widget);

  base::state::ProviderContainer& container_;
  engine::BinaryMessenger& messenger_;
  Shell shell_;
  PrivateServersLook look_;
  std::function<void()> onBack_;

  // The title keeps the toolbar's usual 16 from the back button, clear of its focus ring.
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::Button back_;
  Gtk::Label title_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 16};
  brisel::PageContentWidth width_;
  Gtk::Label introduction_;
  Gtk::Box failure_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label failureText_;
  Gtk::Box failureActions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button tryAgain_;
  Gtk::Button reset_;
  Gtk::Spinner progress_;
  Gtk::Label empty_;
  Gtk::Box cards_{Gtk::ORIENTATION_VERTICAL, 12};
  brisel::BriselPrimaryButton add_;

  std::vector<std::unique_ptr<Card>> cardViews_;
  // The modal part on the window and how to answer it if the page goes first.
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation_;
  std::shared_ptr<Gtk::Widget> modalContent_;
  std::function<void()> answerNothing_;
  std::unique_ptr<PrivateServersPageModel> model_;
};

}  // namespace clientcore::private_servers
