/*
 * Turns a cover address into a pixbuf in two awaited steps, a bounded download and a decode on a
 * worker thread. Failures become an empty result at each step, so a caller only has to test for an
 * image. The fetcher comes from a provider and can be replaced, which is why loadNewsCover checks
 * the address and the size itself as well.
 */
#include "client/src/features/notifications/presentation/news_cover_loader.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <utility>

#include "base/async/combinators.h"
#include "base/async/offload.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/one_shot_fetch.h"

namespace clientcore::notifications {

using base::async::Future;

namespace {

bool isHttps(const std::string& url) {
  return url.size() > 8 && url.compare(0, 8, "https://") == 0;
}

Future<std::optional<std::string>> fetchOverHttps(std::string url) {
  if (!isHttps(url)) co_return std::nullopt;
  network::ControlPlaneClientConfig config = network::compiledControlPlaneConfig();
  std::optional<std::string> bytes;
  try {
    auto fetch = std::make_shared<network::WholeBodyFetch>(
        *config.loop, config.httpClientFactory(),
        std::chrono::duration_cast<std::chrono::milliseconds>(kCoverDeadline), kCoverMaxBytes,
        [](int status) { return status == 200; });
    base::net::http::HttpRequest request;
    request.method = "GET";
    request.url = url;
    Future<network::FetchedBody> started = fetch->start(
        std::move(request), std::chrono::duration_cast<std::chrono::milliseconds>(kCoverDeadline));
    // The fetch's own limit applies to the head and again to the body: one deadline for both.
    Future<network::FetchedBody> bounded = base::async::timeout(started, kCoverDeadline);
    network::FetchedBody body = co_await bounded;
    // An empty body counts as no image, so the decoder is not started for it.
    if (body.status == 200 && !body.body.empty()) bytes = std::move(body.body);
  } catch (...) {
    bytes.reset();
  }
  co_return bytes;
}

// Runs once the loader knows the picture's size and before it decodes the pixels. A 2560x1440
// picture has scale 0.5 and is decoded at 1280x720; a 20000x5 one would come to height 0 and is
// kept at 1.
void limitDecodedSize(GdkPixbufLoader* loader, int width, int height, gpointer) {
  if (width <= kCoverMaxDecodedWidth || width <= 0) return;
  const double scale = static_cast<double>(kCoverMaxDecodedWidth) / width;
  gdk_pixbuf_loader_set_size(loader, kCoverMaxDecodedWidth,
                             std::max(1, static_cast<int>(height * scale)));
}

GdkPixbuf* decodeOnWorker(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(limitDecodedSize), nullptr);
  GdkPixbuf* out = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size(), nullptr) != 0;
  bool closed = gdk_pixbuf_loader_close(loader, nullptr) != 0;
  // Both steps must succeed: closing reports data that ends too early, so a cut-off picture gives
  // null rather than a partial image.
  if (written && closed) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      out = GDK_PIXBUF(g_object_ref(pixbuf));
  }
  // The loader owns its pixbuf; the extra reference taken above keeps the picture alive once the
  // loader is gone.
  g_object_unref(loader);
  return out;
}

}  // namespace

const base::state::Provider<NewsCoverFetcher> newsCoverFetcherProvider(
    "newsCoverFetcherProvider",
    [](base::state::Ref&) -> NewsCoverFetcher { return fetchOverHttps; });

Future<Glib::RefPtr<Gdk::Pixbuf>> decodeNewsCover(std::string bytes) {
  // The raw pointer crosses threads; the reference is taken back on the loop.
  Future<GdkPixbuf*> decoded =
      base::async::offload(base::async::WorkerPool::shared(),
                           [bytes = std::move(bytes)] { return decodeOnWorker(bytes); });
  GdkPixbuf* pixbuf = co_await decoded;
  // The false argument makes the wrapper take over the worker's reference instead of adding one,
  // so the pixbuf is not leaked.
  co_return pixbuf == nullptr ? Glib::RefPtr<Gdk::Pixbuf>() : Glib::wrap(pixbuf, false);
}

Future<Glib::RefPtr<Gdk::Pixbuf>> loadNewsCover(NewsCoverFetcher fetch, std::string url) {
  if (!isHttps(url) || !fetch) co_return Glib::RefPtr<Gdk::Pixbuf>();
  Glib::RefPtr<Gdk::Pixbuf> image;
  try {
    Future<std::optional<std::string>> fetched = fetch(url);
    std::optional<std::string> bytes = co_await fetched;
    // Exactly 5 MiB is still accepted; one byte more gives no image.
    if (bytes && bytes->size() <= kCoverMaxBytes) {
      Future<Glib::RefPtr<Gdk::Pixbuf>> decoded = decodeNewsCover(std::move(*bytes));
      image = co_await decoded;
    }
  } catch (...) {
    image.reset();
  }
  co_return image;
}

}  // namespace clientcore::notifications
