#pragma once

// The managed full-tunnel Xray REALITY bundle that the tests and the benchmark run through the
// daemon and the stand-in engine: server 192.0.2.2:443, DNS server 10.8.0.1, never expiring.

#include "base/json/json.h"

namespace testengine {

inline base::json::Json managedXrayBundle() {
  return base::json::Json::parse(R"({"schema":"vantorell.runtime.v1","protocol":"xray.reality",
    "session_id":"sess-e2e-x","expires_at":"2099-01-01T00:00:00Z",
    "server":{"server_id":"e2e-x1","country_code":"FI","host":"192.0.2.2","port":443},
    "routing":{"mode":"full_tunnel"},"dns":{"servers":["10.8.0.1"]},
    "xray":{"uuid":"1b9f5a44-c982-4ad9-b7de-3e55f9b07d40","server_name":"www.example.com",
            "public_key":"sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc",
            "short_id":"6ba85179e30d4fc2"}})");
}

}  // namespace testengine
