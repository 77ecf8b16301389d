#pragma once

// The "My servers" page without its widgets: the list read from the repository, the busy and
// pending marks that keep one action at a time, the guards of connect, disconnect and delete,
// the snack bar each failure gets, and the offer to set a damaged record aside. The widget
// renders what this says and forwards its controls' signals; the sheet, the dialogs and the
// snack bars are reached through the presenters it hands over.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "client/src/features/private_servers/data/private_server_repository.h"

namespace clientcore::private_servers {

// What the opener hands the page. onOpenSystemSettings is never given on Linux; the rule that
// hides the connect snack bar when it is given still holds.
struct PrivateServersPageInputs {
  std::function<base::async::Future<void>(const PrivateServerProfile&)> onConnect;
  std::function<base::async::Future<void>()> onDisconnect;
  std::function<base::async::Future<void>(const PrivateServerProfile&)> onDelete;
  std::function<void()> onOpenSystemSettings;
  std::optional<std::string> activeProfileId;
  bool hostBusy = false;
};

enum class PrivateServersSnack { limitReached, storageFailed, connectFailed, disconnectFailed };

// The modal parts of the page. A dialog answers none when it is closed without a choice.
struct PrivateServersPagePresenters {
  std::function<base::async::Future<std::optional<PrivateServerProfile>>()> openImportSheet;
  std::function<base::async::Future<std::optional<std::string>>(std::string currentName)>
      openRenameDialog;
  std::function<base::async::Future<std::optional<bool>>()> confirmDelete;
  std::function<base::async::Future<std::optional<bool>>()> confirmReset;
  std::function<void(PrivateServersSnack)> showSnack;
};

// One card of the list as the widget draws it.
struct PrivateServerCard {
  PrivateServerProfile profile;
  std::string key;         // "private-server." + id
  std::string connectKey;  // "private-server.connect." + id
  std::string detail;      // protocol label, " · ", endpoint label
  bool connected = false;  // the button reads "Disconnect" with a check mark
  bool pending = false;    // the button's icon is a small progress ring
  bool selected = false;   // the server a connect without a target goes to
};

class PrivateServersPageModel {
 public:
  enum class Body { failure, loading, empty, list };

  // Starts the first read at once.
  PrivateServersPageModel(std::shared_ptr<PrivateServerRepository> repository,
                          PrivateServersPageInputs inputs, PrivateServersPagePresenters presenters,
                          std::function<void()> onChanged);
  // Closing the page: results that arrive later change nothing.
  ~PrivateServersPageModel();
  PrivateServersPageModel(const PrivateServersPageModel&) = delete;
  PrivateServersPageModel& operator=(const PrivateServersPageModel&) = delete;

  // The opener's tunnel state changed.
  void setHostState(std::optional<std::string> activeProfileId, bool hostBusy);

  base::async::Future<void> load();
  base::async::Future<void> add();
  base::async::Future<void> rename(const PrivateServerProfile& profile);
  base::async::Future<void> remove(const PrivateServerProfile& profile);
  base::async::Future<void> connect(const PrivateServerProfile& profile);
  base::async::Future<void> disconnect(const PrivateServerProfile& profile);
  base::async::Future<void> resetDamaged();

  bool busy() const;
  Body body() const;
  // Controls: every one is off while the page is busy; "Add server" also until a read succeeded
  // and after a failed one.
  bool addEnabled() const;
  bool retryEnabled() const { return !busy(); }
  bool cardControlsEnabled() const { return !busy(); }
  // "Remove saved servers" shows only when the last read found the record damaged.
  bool resetOffered() const;
  bool permissionCardShown() const;
  std::vector<PrivateServerCard> cards() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

std::string_view protocolLabel(PrivateServerProtocol protocol);

}  // namespace clientcore::private_servers
