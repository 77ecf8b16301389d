/*
 * Runs CurlHttpClient against a real HTTP server on loopback. The fixture gives each test its own
 * GLib context and loop, while the server answers on its own threads and records the headers it
 * saw. run() sends one request and turns the loop until the head has failed or the body has ended,
 * collecting everything in an Outcome. The tests cover what is sent, how failures are classed,
 * when libcurl is loaded, cancelling, many requests at once and holding back a large body.
 */
#include "base/net/http/curl_http_client.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/async/combinators.h"

namespace base::net::http {
namespace {

using base::async::Future;
using base::async::GlibEventLoop;

// 64 MiB.
constexpr size_t kBigBytes = 64u << 20;

// The bytes of the big body at [offset, offset + length): the offset's own bits, so a lost, doubled
// or reordered chunk shows.
std::string bigSlice(size_t offset, size_t length) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    const size_t at = offset + i;
    // Mixing in the second byte tells neighbouring blocks of 256 apart: offset 0 gives 0 and
    // offset 256 gives 1, where the low byte alone would give 0 for both.
    out[i] = static_cast<char>((at >> 8) ^ at);
  }
  return out;
}

// A plain HTTP server on loopback that records what arrives.
class LocalServer {
 public:
  LocalServer() {
    // Room for every kept-open connection of the concurrency test at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's pool threads, so the headers are stored under the lock for
      // the test thread to read later.
      record(req);
      res.set_content("{\"ok\":true}", "application/json");
    });
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    // Answers with a status and a target that the client is expected to report and not to follow.
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/echo");
    });
    server_.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      // Called again with the offset reached so far: 0, 1000 and 2000 give a thousand bytes each
      // of a, b and c, and 3000 ends the body.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 3 * 1000) {
          sink.done();
          return true;
        }
        std::string piece(1000, static_cast<char>('a' + offset / 1000));
        sink.write(piece.data(), piece.size());
        return true;
      });
    });
    // A body far larger than any buffer on the way, so only back-pressure can hold it back.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBigBytes, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // length is what is left of the body, so pieces are 64 KiB at
                                 // most and the last one does not run past the end.
                                 std::string piece =
                                     bigSlice(offset, std::min<size_t>(length, 65536));
                                 sink.write(piece.data(), piece.size());
                                 return true;
                               });
    });
    // Binding happens before the thread starts, so the port number is known without waiting. The
    // constructor then waits until the server runs, so that a test's first request cannot come too
    // early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes the listening call return; without it the join would wait for ever.
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, so the caller can look through it while the server goes
  // on.
  httplib::Headers lastHeaders() {
    std::lock_guard lock(mu_);
    return headers_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    headers_ = req.headers;
  }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  httplib::Headers headers_;
};

// A port on loopback with nothing listening: bound, never listened on, then closed.
int refusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port is left at 0, which lets the system choose a free one; getsockname then tells which
  // it was.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// What run() gathered. An error may stand beside a filled head and part of a body when the
// transfer broke off late.
struct Outcome {
  ResponseHead head;
  std::string body;
  std::exception_ptr error;
  bool done = false;
};

// Members are built in order: the context exists before the loop that uses it, and a server is
// started for every test.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  CurlHttpClientTest() : context_(g_main_context_new()), loop_(context_) {}
  ~CurlHttpClientTest() override { g_main_context_unref(context_); }

  // Takes the head first and listens to the body only if the head succeeded. The Outcome is shared
  // with the callbacks, which fill it while the loop turns inside this call.
  std::shared_ptr<Outcome> run(HttpClient& client, HttpRequest request) {
    auto out = std::make_shared<Outcome>();
    auto ex = client.send(std::move(request));
    auto head = ex->head();
    // Kept outside the callback so that the subscription lasts as long as the loop runs below.
    std::optional<base::async::Subscription<std::string>> sub;
    head.onComplete([&, out, head, ex] {
      if (auto e = head.error()) {
        out->error = e;
        // No body follows a failed head, so the outcome is complete here.
        out->done = true;
        return;
      }
      out->head = head.value();
      // A body error stores only the error; the end of the stream sets done, and the client closes
      // the stream after an error, so the wait still ends.
      sub.emplace(ex->body().listen([out](const std::string& c) { out->body += c; },
                                    [out](std::exception_ptr e) { out->error = e; },
                                    [out] { out->done = true; }));
    });
    EXPECT_TRUE(loop_.runUntil([&] { return out->done; }));
    return out;
  }

  GMainContext* context_;
  GlibEventLoop loop_;
  LocalServer server_;
};

// The server's record shows what really went out, including the lack of headers libcurl might add
// by itself.
TEST_F(CurlHttpClientTest, SendsOnlyTheHeadersAskedForAndTheBodyAsGiven) {
  CurlHttpClient client(loop_);
  HttpRequest get{"GET", server_.url("/echo"), {}, std::nullopt};
  get.headers.set("accept", "application/json");
  get.headers.set("Accept", "text/plain");  // replaces, case-insensitively
  get.headers.set("cache-control", "no-store");
  auto out = run(client, get);
  ASSERT_EQ(out->error, nullptr);
  EXPECT_EQ(out->head.status, 200);
  EXPECT_EQ(out->body, "{\"ok\":true}");
  ASSERT_NE(out->head.header("content-type"), nullptr);
  auto seen = server_.lastHeaders();
  EXPECT_EQ(seen.count("Accept"), 1u);
  EXPECT_EQ(seen.find("Accept")->second, "text/plain");
  for (const char* absent : {"User-Agent", "Accept-Encoding", "Cookie", "Expect", "Content-Type"}) {
    EXPECT_EQ(seen.count(absent), 0u) << absent;
  }

  // 70,002 bytes, ending in a two-byte character. The server sends the body back, so comparing it
  // checks both directions.
  HttpRequest post{"POST", server_.url("/echo"), {}, std::string(70000, 'x') + "\xc3\xa9"};
  post.headers.set("content-type", "application/json; charset=utf-8");
  out = run(client, post);
  ASSERT_EQ(out->error, nullptr);
  EXPECT_EQ(out->head.status, 201);
  EXPECT_EQ(out->body, *post.body);
  EXPECT_EQ(server_.lastHeaders().count("Expect"), 0u);
}

bool libcurlLoaded() {
  // RTLD_NOLOAD yields a handle only if the library is already in the process and never loads it.
  // A handle obtained this way still counts as a reference, hence the dlclose.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// libcurl, and the libraries it brings, come into a process with its first request, not with
// the program or the client. In a process of its own, which no other test has sent from.
TEST_F(CurlHttpClientTest, LibcurlIsLoadedAtTheFirstRequest) {
  // This style starts the test program afresh for the child, which then builds its own fixture and
  // server. A plain fork would bring along neither the server's threads nor a process that is sure
  // to be without libcurl.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the library was absent at the start and after the client was
  // made, the request was answered, and the library was present afterwards. The line on stderr
  // shows which of these failed, and the empty pattern accepts any output.
  EXPECT_EXIT(
      {
        const bool atStart = libcurlLoaded();
        CurlHttpClient client(loop_);
        const bool withClient = libcurlLoaded();
        auto out = run(client, HttpRequest{"GET", server_.url("/echo"), {}, std::nullopt});
        const bool answered = out->error == nullptr && out->head.status == 200;
        const bool afterRequest = libcurlLoaded();
        std::fprintf(stderr, "loaded at start %d, with the client %d, after the request %d; %s\n",
                     atStart, withClient, afterRequest, answered ? "answered" : "no answer");
        std::exit(!atStart && !withClient && answered && afterRequest ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CurlHttpClientTest, RedirectsAreStatusesAndChunksStreamInOrder) {
  CurlHttpClient client(loop_);
  auto out = run(client, HttpRequest{"GET", server_.url("/redirect"), {}, std::nullopt});
  ASSERT_EQ(out->error, nullptr);
  // The 302 itself is the result; had the redirect been followed, this would be the 200 of /echo.
  EXPECT_EQ(out->head.status, 302);
  ASSERT_NE(out->head.header("location"), nullptr);
  EXPECT_EQ(*out->head.header("location"), "/echo");

  out = run(client, HttpRequest{"GET", server_.url("/chunks"), {}, std::nullopt});
  ASSERT_EQ(out->error, nullptr);
  EXPECT_EQ(out->body, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
}

// Each failure must carry the right class, and for three of them also the mark that nothing was
// sent, which a caller needs to know before repeating a request.
TEST_F(CurlHttpClientTest, FailuresCarryTheirClassAndWhetherAnythingWasSent) {
  CurlHttpClient client(loop_);
  auto refused =
      run(client,
          HttpRequest{
              "GET", "http://127.0.0.1:" + std::to_string(refusedPort()) + "/", {}, std::nullopt});
  ASSERT_NE(refused->error, nullptr);
  // The connection is refused before libcurl announces the request, so the transfer still counts
  // as not started.
  EXPECT_TRUE(isPreSendFailure(refused->error));
  EXPECT_THROW(std::rethrow_exception(refused->error), SocketException);

  HttpRequest bad{"GET", server_.url("/echo"), {}, std::nullopt};
  // The value would add a second header line. send() refuses it before it creates a libcurl
  // handle.
  bad.headers.set("x-a", "one\r\nx-b: two");
  auto refusedHeader = run(client, bad);
  EXPECT_TRUE(isPreSendFailure(refusedHeader->error));
  EXPECT_THROW(std::rethrow_exception(refusedHeader->error), base::async::ArgumentError);

  // The client limits libcurl to http and https, so this fails without any connection being tried.
  auto other = run(client, HttpRequest{"GET", "ftp://127.0.0.1/x", {}, std::nullopt});
  EXPECT_THROW(std::rethrow_exception(other->error), HttpException);

  // No transfer is left, so the gentle close takes effect at once, and the next request is refused
  // with a StateError.
  client.close(false);
  auto closed = run(client, HttpRequest{"GET", server_.url("/echo"), {}, std::nullopt});
  EXPECT_TRUE(isPreSendFailure(closed->error));
  EXPECT_THROW(std::rethrow_exception(closed->error), base::async::StateError);
}

TEST_F(CurlHttpClientTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  // A proxy address that refuses connections: if the variables were honoured, the request would
  // fail and not reach the server.
  std::string dead = "http://127.0.0.1:" + std::to_string(refusedPort());
  setenv("http_proxy", dead.c_str(), 1);
  setenv("HTTP_PROXY", dead.c_str(), 1);
  setenv("ALL_PROXY", dead.c_str(), 1);
  CurlHttpClient client(loop_);
  auto out = run(client, HttpRequest{"GET", server_.url("/echo"), {}, std::nullopt});
  // Removed before the checks, because a failing ASSERT leaves the function and would leave the
  // variables set for later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_EQ(out->error, nullptr);
  EXPECT_EQ(out->head.status, 200);
}

TEST_F(CurlHttpClientTest, CancelBeforeTheHeadFailsItAndFiftyRequestsShareOneLoop) {
  CurlHttpClient client(loop_);
  auto ex = client.send(HttpRequest{"GET", server_.url("/echo"), {}, std::nullopt});
  // The loop has not turned since send(), so no reply can have been handled. The head, asked for
  // after the cancel, must still report it.
  ex->cancel();
  auto head = ex->head();
  ASSERT_TRUE(loop_.runUntil([&] { return head.isDone(); }));
  EXPECT_THROW(head.value(), HttpCancelledException);

  std::vector<std::shared_ptr<HttpExchange>> all;
  std::vector<Future<ResponseHead>> heads;
  // All fifty are started before the loop turns again, so they run side by side. The exchanges are
  // kept in a vector while their heads are awaited.
  for (int i = 0; i < 50; ++i) {
    all.push_back(client.send(HttpRequest{"GET", server_.url("/echo"), {}, std::nullopt}));
    heads.push_back(all.back()->head());
  }
  auto every = base::async::waitAll(heads);
  ASSERT_TRUE(loop_.runUntil([&] { return every.isDone(); }, std::chrono::seconds(30)));
  for (const auto& h : every.value()) EXPECT_EQ(h.status, 200);
}

// A consumer that takes a while with every megabyte pauses the body: while it is paused only what
// was already on its way arrives, and the whole body still arrives intact after each resume.
TEST_F(CurlHttpClientTest, ASlowConsumerPausesTheBodyAndHoldsOnlyWhatWasOnItsWay) {
  CurlHttpClient client(loop_);
  auto ex = client.send(HttpRequest{"GET", server_.url("/big"), {}, std::nullopt});
  auto head = ex->head();
  ASSERT_TRUE(loop_.runUntil([&] { return head.isDone(); }));
  ASSERT_EQ(head.value().status, 200);

  constexpr size_t kBatch = 1u << 20;
  // Twice the batch. The client stops taking chunks once about 1 MiB waits in its stream, and that
  // much may still be delivered after a pause.
  constexpr size_t kOnTheWayLimit = 2u << 20;
  size_t received = 0;
  size_t sinceBatch = 0;
  bool paused = false;
  size_t whilePaused = 0;
  size_t mostWhilePaused = 0;
  int pauses = 0;
  bool intact = true;
  bool done = false;
  std::exception_ptr error;
  auto sub = ex->body().listen(
      [&](const std::string& chunk) {
        // Compares each chunk with the bytes expected at the running offset, so a gap, a repeat or
        // a swap fails here even if the total is right.
        if (chunk != bigSlice(received, chunk.size())) intact = false;
        received += chunk.size();
        sinceBatch += chunk.size();
        // Bytes that arrive during a pause are counted for that pause, and the largest count is
        // kept. They also count towards the next batch.
        if (paused) {
          whilePaused += chunk.size();
          mostWhilePaused = std::max(mostWhilePaused, whilePaused);
          return;
        }
        if (sinceBatch < kBatch) return;
        // The consumer's slow work on the batch: the first pause is long enough for the whole
        // rest of the body to come over loopback if nothing held it back.
        paused = true;
        whilePaused = 0;
        sinceBatch = 0;
        // The client's own limit may be holding the transfer as well; it goes on once both that
        // and this pause have ended.
        ex->pauseBody();
        const auto work =
            pauses++ == 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(2);
        loop_.postAfter(work, [&] {
          paused = false;
          ex->resumeBody();
        });
      },
      [&](std::exception_ptr e) { error = e; }, [&] { done = true; });
  // Also waits for the last pause to end, since its timer callback refers to local variables of
  // this test and must not run after they are gone.
  ASSERT_TRUE(loop_.runUntil([&] { return (done || error) && !paused; }, std::chrono::seconds(60)));
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(received, kBigBytes);
  EXPECT_TRUE(intact);
  // Every pause needs at least 1 MiB since the one before, so 64 MiB allows 64 at most; more than
  // 8 shows that the body really was stopped and resumed repeatedly.
  EXPECT_GT(pauses, 8);
  EXPECT_LE(mostWhilePaused, kOnTheWayLimit) << "bytes that kept coming while paused";
}

}  // namespace
}  // namespace base::net::http
