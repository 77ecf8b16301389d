#pragma once

// The news sheet: the user's inbox notices (an unread one carries a dot) above the service's
// news articles, with "More" while further articles exist. Tapping a notice marks it read and
// opens its link; tapping an article opens it in a sheet of its own.

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/features/notifications/presentation/news_cover_loader.h"
#include "client/src/features/notifications/presentation/news_sheet_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/tap_surface.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::notifications {

// The 7-point dot: accent when unread, else nothing drawn.
class UnreadDot : public Gtk::DrawingArea {
 public:
  explicit UnreadDot(brisel::BriselColor color);
  void setShown(bool shown);
  bool shown() const { return shown_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  brisel::BriselColor color_;
  bool shown_ = false;
};

// One notice or article: dot, title (two lines at most), detail (two lines, when any) and the
// date at the trailing edge; the whole row is one button.
class NewsRow : public brisel::BriselTapSurface {
 public:
  NewsRow(const brisel::BriselTheme& theme, const NewsSheetRow& row, std::function<void()> onTap);
  // The same item with new texts or dot, in place.
  void update(const NewsSheetRow& row);
  const NewsSheetRow& row() const { return row_; }
  const UnreadDot& dot() const { return dot_; }

 private:
  void describe();

  NewsSheetRow row_;
  std::function<void()> onTap_;
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  UnreadDot dot_;
  Gtk::Label title_;
  Gtk::Label detail_;
  Gtk::Label date_;
};

class NewsSheet : public Gtk::Box {
 public:
  // `container` must outlive the sheet; `openArticle` shows an article's sheet.
  NewsSheet(const brisel::BriselTheme& theme, brisel::BriselAccessibilityPreferences prefs,
            std::shared_ptr<NewsSheetModel> model,
            std::function<void(const NewsArticleSummary&)> openArticle);
  ~NewsSheet() override;

  NewsSheetModel& model() { return *model_; }
  const std::vector<std::unique_ptr<NewsRow>>& rows() const { return rows_; }
  bool spinnerShown() const { return spinner_.get_visible(); }

 private:
  void render();
  // The row's item as shown now, found by its key (ids of notices and articles may meet).
  void tap(const std::string& key);

  const brisel::BriselTheme& theme_;
  std::shared_ptr<NewsSheetModel> model_;
  std::function<void(const NewsArticleSummary&)> openArticle_;
  Gtk::Label title_;
  Gtk::Spinner spinner_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label empty_;
  brisel::BriselSecondaryButton more_;
  std::vector<std::unique_ptr<NewsRow>> rows_;
  std::vector<NewsSheetRow> shownRows_;
  bool rendered_ = false;
};

// An article: its cover (16:9, rounded, only once loaded), date, title, then the content as
// selectable text, or the excerpt.
class ArticleSheet : public Gtk::Box {
 public:
  ArticleSheet(const brisel::BriselTheme& theme, std::shared_ptr<ArticleSheetModel> model,
               NewsCoverFetcher fetchCover);
  ~ArticleSheet() override;

  bool coverShown() const { return cover_.get_visible(); }
  bool spinnerShown() const { return spinner_.get_visible(); }
  const Gtk::Label& body() const { return body_; }

 private:
  class Cover : public Gtk::DrawingArea {
   public:
    void setImage(Glib::RefPtr<Gdk::Pixbuf> image);

   protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

   private:
    Glib::RefPtr<Gdk::Pixbuf> image_;
  };

  void render();

  const brisel::BriselTheme& theme_;
  std::shared_ptr<ArticleSheetModel> model_;
  Cover cover_;
  Gtk::Label date_;
  Gtk::Label title_;
  Gtk::Spinner spinner_;
  Gtk::Label body_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Shows the news sheet on the presenter, its list allowed the window's full height; completes
// when it closes. Links open through `openUrl` (the platform's URL launcher when none).
base::async::Future<void> showNewsSheet(shell::ModalPresenter& modal,
                                        const brisel::BriselTheme& theme,
                                        base::state::ProviderContainer& container, bool russian,
                                        brisel::BriselAccessibilityPreferences prefs = {},
                                        NewsSheetModel::OpenUrl openUrl = nullptr);

}  // namespace clientcore::notifications
