#pragma once

// The control-plane client's settings for tests against the fake service over loopback HTTPS:
// the real HTTP client on the GLib loop, trusting the fake's CA.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/core/network/control_plane_client.h"

namespace clientcore::network {

inline ControlPlaneClientConfig loopbackClientConfig(base::async::GlibEventLoop& loop,
                                                     const std::string& caFile,
                                                     const std::string& baseUrl,
                                                     std::vector<std::string> alternates,
                                                     std::chrono::milliseconds deadline) {
  ControlPlaneClientConfig config;
  config.baseUrl = baseUrl;
  config.serviceDomain = "vantorell.app";
  config.alternateBaseUrls = std::move(alternates);
  config.platform = "linux";
  config.channel = "direct";
  config.territory = "RU";
  config.loop = &loop;
  config.headTimeout = deadline;
  config.bodyTimeout = deadline;
  base::async::GlibEventLoop* glib = &loop;
  config.httpClientFactory = [glib, caFile] {
    base::net::http::HttpClientOptions options;
    options.caFile = caFile;
    return std::make_shared<base::net::http::CurlHttpClient>(*glib, options);
  };
  return config;
}

}  // namespace clientcore::network
