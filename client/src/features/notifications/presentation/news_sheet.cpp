/*
 * Builds the news list and the article view as GTK widgets that draw the state of their models.
 * Each sheet registers a change callback, renders once itself, renders again on later changes and
 * clears the callback when destroyed. A tap is resolved through the row's key: a notice is opened
 * by the model, an article by the shared state of showNewsSheet, which owns the sheets and their
 * presentations. Replaced or closed widgets are deleted on an idle turn, since one of their own
 * handlers may still be on the stack.
 */
#include "client/src/features/notifications/presentation/news_sheet.h"

#include <atk/atk.h>
#include <gdkmm/general.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/image.h>

#include <cmath>
#include <utility>

#include "client/src/features/session/data/browser_auth_broker.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::notifications {

using base::async::Completer;
using base::async::Future;

namespace {

constexpr int kDotSize = 7;
constexpr int kRowRadius = 12;
constexpr int kCoverRadius = 16;
constexpr int kListSpinnerHeight = 120;
constexpr int kArticleSpinnerHeight = 80;

std::string colorCss(brisel::BriselColor c) { return "color: " + c.css() + ";"; }

// A line count of 0 means no limit. With a limit, text beyond it ends in an ellipsis. Breaking
// inside words is allowed, so one long word cannot force the label wider.
void styleText(Gtk::Label& label, const std::string& role, brisel::BriselColor color, int lines) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  if (lines > 0) {
    label.set_lines(lines);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
  }
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
  brisel::setWidgetCss(label, colorCss(color));
}

// Draws four quarter circles clockwise from the top right; cairo joins them with straight lines.
// For 320x180 and radius 16 the first arc has its centre at (304, 16) and runs from (304, 0) to
// (320, 16). The sub-path is begun anew so that no line leads in from an earlier point.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r) {
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, 0);
  cr->arc(w - r, h - r, r, 0, M_PI / 2);
  cr->arc(r, h - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

// ---- UnreadDot -----------------------------------------------------------------------------

UnreadDot::UnreadDot(brisel::BriselColor color) : color_(color) {
  set_size_request(kDotSize, kDotSize);
  set_valign(Gtk::ALIGN_START);
  set_margin_top(6);
  brisel::hideFromAssistiveTechnology(*this);
}

// Only repaints: the dot keeps its place when not shown, so the texts of read and unread rows stay
// aligned.
void UnreadDot::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  queue_draw();
}

bool UnreadDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!shown_) return true;
  // Colour channels run from 0 to 255, while cairo expects 0 to 1.
  cr->set_source_rgba(color_.red() / 255.0, color_.green() / 255.0, color_.blue() / 255.0,
                      color_.alpha() / 255.0);
  cr->arc(kDotSize / 2.0, kDotSize / 2.0, kDotSize / 2.0, 0, 2 * M_PI);
  cr->fill();
  return true;
}

// ---- NewsRow -------------------------------------------------------------------------------

NewsRow::NewsRow(const brisel::BriselTheme& theme, const NewsSheetRow& row,
                 std::function<void()> onTap)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselTapSurface(theme.tokens(), {.radius = kRowRadius, .focusColor = theme.tokens().accent}),
      row_(row),
      onTap_(std::move(onTap)),
      dot_(theme.tokens().accent) {
  const auto& t = theme.tokens();
  brisel::setWidgetKey(*this, row.key);
  line_.set_margin_start(10);
  line_.set_margin_end(10);
  line_.set_margin_top(10);
  line_.set_margin_bottom(10);
  dot_.setShown(row.unread);
  line_.pack_start(dot_, Gtk::PACK_SHRINK);
  title_.set_text(row.title);
  styleText(title_, "title-small", t.primaryText, 2);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  detail_.set_text(row.detail);
  styleText(detail_, "body-small", t.secondaryText, 2);
  texts_.pack_start(detail_, Gtk::PACK_SHRINK);
  line_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  date_.set_text(row.date);
  date_.set_valign(Gtk::ALIGN_START);
  date_.get_style_context()->add_class(brisel::BriselTheme::roleClass("label-small"));
  brisel::setWidgetCss(date_, colorCss(t.tertiaryText));
  line_.pack_end(date_, Gtk::PACK_SHRINK);
  add(line_);
  show_all();
  // Must follow show_all(), which would make an empty detail line visible again.
  describe();
}

// The tap handler stays bound to the key given at construction, so a row may only be updated with
// an item of the same key.
void NewsRow::update(const NewsSheetRow& row) {
  if (row == row_) return;
  row_ = row;
  title_.set_text(row.title);
  detail_.set_text(row.detail);
  date_.set_text(row.date);
  dot_.setShown(row.unread);
  describe();
}

// Sets what depends on the whole row: whether the detail line shows and what assistive technology
// reads. Detail "Tonight" and date "3 May" are read as "Tonight, 3 May"; without a detail only the
// date is read.
void NewsRow::describe() {
  detail_.set_visible(!row_.detail.empty());
  brisel::BriselSemantics s;
  s.role = ATK_ROLE_PUSH_BUTTON;
  s.label = row_.title;
  s.value = row_.detail.empty() ? row_.date : row_.detail + ", " + row_.date;
  // Copied, not moved, because each later update describes the row again and needs the handler.
  s.tap = onTap_;
  configure(std::move(s));
}

// ---- NewsSheet ------------------------------------------------------------------------------

NewsSheet::NewsSheet(const brisel::BriselTheme& theme, brisel::BriselAccessibilityPreferences prefs,
                     std::shared_ptr<NewsSheetModel> model,
                     std::function<void(const NewsArticleSummary&)> openArticle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      theme_(theme),
      model_(std::move(model)),
      openArticle_(std::move(openArticle)),
      more_(prefs, model_->moreLabel(), [this] { model_->loadMore(); }) {
  // The initialiser of more_ reads model_, so model_ has to be declared before it in the class.
  const auto& t = theme.tokens();
  brisel::setWidgetKey(*this, "news.sheet");
  title_.set_text(model_->title());
  title_.set_xalign(0);
  title_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-medium"));
  brisel::setWidgetCss(title_, colorCss(t.primaryText));
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  pack_start(title_, Gtk::PACK_SHRINK);
  spinner_.set_size_request(-1, kListSpinnerHeight);
  pack_start(spinner_, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_SHRINK);
  empty_.set_text(model_->emptyText());
  styleText(empty_, "body-medium", t.secondaryText, 0);
  empty_.set_xalign(0.5);
  pack_start(empty_, Gtk::PACK_SHRINK);
  brisel::setWidgetKey(more_, "news.more");
  more_.set_halign(Gtk::ALIGN_CENTER);
  pack_start(more_, Gtk::PACK_SHRINK);
  // Comes before the first render, which then hides the parts that the state does not call for.
  show_all();
  model_->setOnChange([this] { render(); });
  render();
}

// The model is shared and may outlive the sheet, and its callback holds a plain pointer to the
// sheet.
NewsSheet::~NewsSheet() { model_->setOnChange(nullptr); }

// Applies the spinner, the empty text and the button on each change, then touches the rows only if
// they differ from those last shown.
void NewsSheet::render() {
  const NewsSheetState& s = model_->state();
  spinner_.set_visible(s.loading);
  if (s.loading) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  empty_.set_visible(s.empty);
  more_.set_visible(s.showMore);
  more_.button().set_sensitive(s.moreEnabled);
  if (rendered_ && s.rows == shownRows_) return;
  rendered_ = true;
  // Compares keys in order, not contents. If "b" in the list "a", "b" becomes read, both rows are
  // updated in place; if "c" is added, the whole list is rebuilt.
  auto sameItems = [&] {
    if (s.rows.size() != rows_.size()) return false;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i]->row().key != s.rows[i].key) return false;
    }
    return true;
  };
  // A read notice or a changed text keeps its row: only a different list is built anew.
  if (sameItems()) {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->update(s.rows[i]);
    shownRows_ = s.rows;
    return;
  }
  // Rows are replaced on a later turn: the tapped row may still be in its handler.
  for (auto& row : rows_) {
    // The row leaves the list at once, while its object lives on until the idle callback deletes
    // it.
    list_.remove(*row);
    auto* old = row.release();
    Glib::signal_idle().connect_once([old] { delete old; });
  }
  rows_.clear();
  for (const NewsSheetRow& row : s.rows) {
    // The key is captured by value because the row in the model's state may be gone by the time of
    // the tap.
    auto widget = std::make_unique<NewsRow>(theme_, row, [this, key = row.key] { tap(key); });
    list_.pack_start(*widget, Gtk::PACK_SHRINK);
    rows_.push_back(std::move(widget));
  }
  shownRows_ = s.rows;
  // An empty list is hidden, as a visible one would still take the box's spacing.
  list_.set_visible(!s.rows.empty());
}

// Looks the key up in the rows last shown; a key that is no longer among them is ignored.
void NewsSheet::tap(const std::string& key) {
  const NewsSheetRow* row = nullptr;
  for (const NewsSheetRow& r : shownRows_) {
    if (r.key == key) row = &r;
  }
  if (row == nullptr) return;
  // Copied because opening a notice may change the state and render again, which replaces the rows
  // this pointer leads into.
  const std::string id = row->id;
  if (row->kind == NewsSheetRow::Kind::notice) {
    // The empty callback marks the outcome as ignored here; changes reach the sheet through the
    // model's state.
    model_->openNotice(id).onComplete([] {});
    return;
  }
  // Does nothing when the model has no such article or no handler was given.
  if (auto summary = model_->article(id); summary && openArticle_) openArticle_(*summary);
}

// ---- ArticleSheet --------------------------------------------------------------------------

void ArticleSheet::Cover::setImage(Glib::RefPtr<Gdk::Pixbuf> image) {
  image_ = std::move(image);
  // A resize and not just a redraw, because the height goes from 0 to a share of the width when an
  // image arrives.
  queue_resize();
}

Gtk::SizeRequestMode ArticleSheet::Cover::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void ArticleSheet::Cover::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                               int& natural) const {
  // Gives a 16:9 box in whole pixels: width 320 asks for 180 and width 100 for 56.
  minimum = natural = image_ ? width * 9 / 16 : 0;
}

bool ArticleSheet::Cover::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!image_) return true;
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  if (w <= 0 || h <= 0) return true;
  // Cropped to fill 16:9 around the picture's centre.
  const double scale = std::max(w / image_->get_width(), h / image_->get_height());
  roundedRect(cr, w, h, kCoverRadius);
  // The clip is set before the move and the scaling, so the rounded corners are in widget pixels
  // and not in those of the picture.
  cr->clip();
  cr->translate((w - image_->get_width() * scale) / 2, (h - image_->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
  cr->paint();
  return true;
}

ArticleSheet::ArticleSheet(const brisel::BriselTheme& theme,
                           std::shared_ptr<ArticleSheetModel> model, NewsCoverFetcher fetchCover)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), theme_(theme), model_(std::move(model)) {
  const auto& t = theme.tokens();
  brisel::setWidgetKey(*this, "news.articleSheet");
  brisel::hideFromAssistiveTechnology(cover_);
  pack_start(cover_, Gtk::PACK_SHRINK);
  styleText(date_, "label-small", t.tertiaryText, 0);
  pack_start(date_, Gtk::PACK_SHRINK);
  styleText(title_, "title-medium", t.primaryText, 0);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  pack_start(title_, Gtk::PACK_SHRINK);
  spinner_.set_size_request(-1, kArticleSpinnerHeight);
  pack_start(spinner_, Gtk::PACK_SHRINK);
  styleText(body_, "body-medium", t.primaryText, 0);
  body_.set_selectable(true);
  pack_start(body_, Gtk::PACK_SHRINK);
  show_all();
  // Hidden again after show_all(), and shown only once an image has arrived; without one the sheet
  // starts with the date.
  cover_.hide();
  model_->setOnChange([this] { render(); });
  render();
  // Starts after the first render, so the texts do not wait for the picture. The address is read
  // once here; later state changes do not load another cover.
  if (auto url = model_->state().coverUrl) {
    std::weak_ptr<bool> alive = alive_;
    Future<Glib::RefPtr<Gdk::Pixbuf>> image = loadNewsCover(std::move(fetchCover), *url);
    image.onComplete([alive, image, this] {
      // The sheet may have been destroyed during the load, so the token is tested before any
      // member is touched. A load without an image leaves the cover hidden.
      if (alive.expired() || !image.value()) return;
      cover_.setImage(image.value());
      cover_.show();
    });
  }
}

// Stops a model that is still held elsewhere from rendering into a destroyed sheet.
ArticleSheet::~ArticleSheet() { model_->setOnChange(nullptr); }

void ArticleSheet::render() {
  const ArticleSheetState& s = model_->state();
  date_.set_text(s.date);
  title_.set_text(s.title);
  spinner_.set_visible(s.loading);
  if (s.loading) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  // Line height 1.5 for reading; the text stays selectable.
  body_.set_markup("<span line_height=\"1.5\">" + Glib::Markup::escape_text(s.body) + "</span>");
  // The body stays hidden during loading, so the spinner takes its place.
  body_.set_visible(!s.loading);
}

// ---- showNewsSheet --------------------------------------------------------------------------

namespace {

// Owns the list sheet, the article sheets opened from it and their presentations. The modal, theme
// and container are plain pointers and must outlive it. The two article vectors run in parallel:
// one index names a sheet and its presentation.
struct NewsSheetShown : std::enable_shared_from_this<NewsSheetShown> {
  shell::ModalPresenter* modal = nullptr;
  const brisel::BriselTheme* theme = nullptr;
  base::state::ProviderContainer* container = nullptr;
  bool russian = false;
  std::unique_ptr<NewsSheet> sheet;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  std::vector<std::unique_ptr<ArticleSheet>> articles;
  std::vector<std::shared_ptr<shell::ModalPresenter::Presentation>> articlePresentations;
  Completer<void> closed;

  void openArticle(const NewsArticleSummary& summary) {
    auto model = ArticleSheetModel::create(*container, summary, russian);
    auto article = std::make_unique<ArticleSheet>(*theme, std::move(model),
                                                  container->read(newsCoverFetcherProvider));
    // The callback is weak because this object holds the presentation; a strong pointer would let
    // the two keep each other alive.
    std::weak_ptr<NewsSheetShown> weak = weak_from_this();
    ArticleSheet* raw = article.get();
    articles.push_back(std::move(article));
    articlePresentations.push_back(modal->presentSheet(*raw, summary.title, [weak, raw] {
      if (auto self = weak.lock()) self->dropArticle(raw);
    }));
  }
  // Finds the sheet by its address and removes both entries at that index, which keeps the vectors
  // in step. A sheet no longer listed is ignored.
  void dropArticle(ArticleSheet* raw) {
    for (size_t i = 0; i < articles.size(); ++i) {
      if (articles[i].get() != raw) continue;
      auto* widget = articles[i].release();
      articles.erase(articles.begin() + static_cast<long>(i));
      articlePresentations.erase(articlePresentations.begin() + static_cast<long>(i));
      Glib::signal_idle().connect_once([widget] { delete widget; });
      return;
    }
  }
  // Closes the article sheets first and the list under them afterwards. Once the completer is
  // done, further calls return at once.
  void finish() {
    if (closed.isCompleted()) return;
    for (auto& p : articlePresentations) p->close();
    articlePresentations.clear();
    for (auto& a : articles) {
      auto* widget = a.release();
      Glib::signal_idle().connect_once([widget] { delete widget; });
    }
    articles.clear();
    if (presentation) presentation->close();
    presentation.reset();
    if (sheet) {
      auto* widget = sheet.release();
      Glib::signal_idle().connect_once([widget] { delete widget; });
    }
    // Completed last, so whoever waits for the future finds the sheets closed and released.
    closed.complete();
  }
};

}  // namespace

Future<void> showNewsSheet(shell::ModalPresenter& modal, const brisel::BriselTheme& theme,
                           base::state::ProviderContainer& container, bool russian,
                           brisel::BriselAccessibilityPreferences prefs,
                           NewsSheetModel::OpenUrl openUrl) {
  // An empty opener is replaced by the one from the container, so the model gets the caller's
  // choice when there is one.
  if (!openUrl) openUrl = container.read(session::browser_auth_broker::openExternalUrlProvider);
  auto shown = std::make_shared<NewsSheetShown>();
  shown->modal = &modal;
  shown->theme = &theme;
  shown->container = &container;
  shown->russian = russian;
  // The list sheet belongs to the shared state, so its article callback refers back weakly to
  // avoid a cycle.
  std::weak_ptr<NewsSheetShown> weak = shown;
  shown->sheet = std::make_unique<NewsSheet>(
      theme, prefs, NewsSheetModel::create(container, russian, std::move(openUrl)),
      [weak](const NewsArticleSummary& summary) {
        if (auto self = weak.lock()) self->openArticle(summary);
      });
  // The presentation keeps the shared state alive until the sheet closes.
  shown->presentation = modal.presentSheet(*shown->sheet, shown->sheet->model().title(),
                                           [shown] { shown->finish(); });
  // The future completes when finish() has run, not when the sheet appears.
  return shown->closed.future();
}

}  // namespace clientcore::notifications
