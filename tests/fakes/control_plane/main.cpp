// The fake control plane as a program: serves the origins a JSON script describes, prints their
// base URLs and the CA file a client must trust, and runs until SIGINT or SIGTERM.
//
//   vantorell-fake-control-plane script.json
//
// Script: {"origins": 2, "plain_http": false, "routes": [{"origin": 0, "method": "GET",
//   "path": "/v1/client/me", "status": 200, "body": "{}", "chunked": false,
//   "delay_ms": 0, "repeat": true}]}. A route with "sample_bundle": true answers the runtime
// session request with a freshly signed sample bundle. With "fixture_answers": true every origin
// first answers every endpoint with its fixture (tests/fakes/control_plane/fixtures); routes
// given in the script take precedence.
//
//   vantorell-fake-control-plane --demo --data FILE --servers FILE --demo-dir DIR --port N
//                                [--log FILE]
//
// The demo service of `make run` (see demo_service.h): plain HTTP on 127.0.0.1:N. Prints its
// base URL and the signing-keys value that makes the daemon trust its bundles. Exit status 3
// when the port is in use, 2 when its material cannot be read.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "base/json/json.h"
#include "tests/fakes/control_plane/bundles.h"
#include "tests/fakes/control_plane/demo_service.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;

namespace {
// A handler rather than a blocked mask: the signal may reach any thread, including ones that
// runtime libraries started before main.
int stopPipe[2] = {-1, -1};
void onStop(int) {
  char c = 1;
  (void)!::write(stopPipe[1], &c, 1);
}

void waitForStop() {
  char c;
  while (::read(stopPipe[0], &c, 1) < 0) {
  }
}

bool handleStopSignals() {
  if (::pipe(stopPipe) != 0) return false;
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int demoMain(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 2; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  const char* usage =
      "usage: vantorell-fake-control-plane --demo --data FILE --servers FILE --demo-dir DIR "
      "--port N [--log FILE]\n";
  if (argc % 2 != 0 || !opts.count("--data") || !opts.count("--servers") ||
      !opts.count("--demo-dir") || !opts.count("--port")) {
    std::cerr << usage;
    return 2;
  }
  int port = std::atoi(opts["--port"].c_str());
  if (port <= 0 || port > 65535) {
    std::cerr << usage;
    return 2;
  }
  auto material = fakes::control_plane::DemoService::load(opts["--data"], opts["--servers"],
                                                          opts["--demo-dir"]);
  if (!material.ok()) {
    std::cerr << "vantorell-fake-control-plane: " << material.error().message() << "\n";
    return 2;
  }
  if (!handleStopSignals()) return 1;
  auto demo =
      std::make_shared<fakes::control_plane::DemoService>(std::move(*material), opts["--log"]);
  FakeControlPlane::Options options;
  options.origins = 1;
  options.plainHttp = true;
  options.port = static_cast<uint16_t>(port);
  options.responder = [demo](const fakes::control_plane::RecordedRequest& r) {
    return std::optional<Answer>(demo->answer(r));
  };
  try {
    FakeControlPlane fake(options);
    std::cout << "demo_base_url=http://127.0.0.1:" << port << "/v1\n";
    std::cout << "signing_keys=" << demo->signingKeysValue() << std::endl;
    waitForStop();
  } catch (const FakeControlPlane::PortInUse& e) {
    std::cerr << "vantorell-fake-control-plane: " << e.what() << "\n";
    return 3;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--demo") return demoMain(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: vantorell-fake-control-plane script.json\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto script = base::json::parse(text.str());
  if (!in || !script.ok() || !script->is_object()) {
    std::cerr << "vantorell-fake-control-plane: cannot read the script " << argv[1] << "\n";
    return 2;
  }
  if (!handleStopSignals()) return 1;

  FakeControlPlane::Options options;
  options.origins = script->value("origins", 2);
  options.plainHttp = script->value("plain_http", false);
  FakeControlPlane fake(options);
  if (script->value("fixture_answers", false)) {
    for (size_t origin = 0; origin < fake.origins(); ++origin) {
      fakes::control_plane::answerEveryEndpoint(fake, origin);
    }
  }
  for (const auto& route : script->value("routes", base::json::Json::array())) {
    Answer a;
    a.status = route.value("status", 200);
    a.body = route.value("body", std::string());
    if (route.value("sample_bundle", false)) {
      a.body = fakes::control_plane::sessionAnswer(fakes::control_plane::signedSampleBundle());
    }
    a.headers = {{"Content-Type", route.value("content_type", std::string("application/json"))}};
    a.chunked = route.value("chunked", false);
    a.delayBeforeHead = std::chrono::milliseconds(route.value("delay_ms", 0));
    size_t origin = route.value("origin", 0);
    std::string method = route.value("method", std::string("GET"));
    std::string path = route.value("path", std::string("/"));
    if (route.value("repeat", true)) {
      fake.setDefault(origin, method, path, a);
    } else {
      fake.enqueue(origin, method, path, a);
    }
  }
  for (size_t i = 0; i < fake.origins(); ++i) {
    std::cout << "base_url_" << i << "=" << fake.baseUrl(i) << "\n";
  }
  std::cout << "ca_file=" << fake.caFile() << "\n";
  std::cout << "signing_keys=" << fakes::control_plane::signingKeysValue() << std::endl;
  waitForStop();
  return 0;
}
