#pragma once

// The cover image of a news article. Only an https address is fetched, through the project's
// HTTP client (TLS verified), within 10 s and 5 MiB; the bytes are decoded off the loop. Any
// other address, a failure or an oversized answer gives no image.

#include <gdkmm/pixbuf.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"

namespace clientcore::notifications {

inline constexpr std::chrono::seconds kCoverDeadline{10};
inline constexpr size_t kCoverMaxBytes = 5 * 1024 * 1024;
// Covers are drawn at most a sheet wide: a larger picture is decoded at this width.
inline constexpr int kCoverMaxDecodedWidth = 1280;

// The encoded image at an https address, or none.
using NewsCoverFetcher =
    std::function<base::async::Future<std::optional<std::string>>(std::string)>;

// The build's HTTP client; tests give their own bytes.
extern const base::state::Provider<NewsCoverFetcher> newsCoverFetcherProvider;

// Decodes on a worker; none when the bytes are no image.
base::async::Future<Glib::RefPtr<Gdk::Pixbuf>> decodeNewsCover(std::string bytes);

// Fetches and decodes; never fails.
base::async::Future<Glib::RefPtr<Gdk::Pixbuf>> loadNewsCover(NewsCoverFetcher fetch,
                                                             std::string url);

}  // namespace clientcore::notifications
