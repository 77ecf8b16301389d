#include "client/src/core/platform/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/async/errors.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::platform {
namespace {

class PollTimeout final : public std::runtime_error, public NamedErrorClass {
 public:
  PollTimeout() : std::runtime_error("poll timed out") {}
  std::string_view errorClassName() const noexcept override { return "_HostSnapshotPollTimeout"; }
};

namespace outer {
template <typename T>
struct Holder {
  class Failure : public std::runtime_error {
   public:
    Failure() : std::runtime_error("x") {}
  };
};
template <typename T>
class Wrapped : public std::runtime_error {
 public:
  Wrapped() : std::runtime_error("y") {}
};
struct NotAStandardException {};
}  // namespace outer

TEST(ErrorClassNameTest, NamesTheClassAsTextsWriteIt) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string want;
  };
  const Case cases[] = {
      {"namespaced state error", std::make_exception_ptr(base::async::StateError("s")),
       "StateError"},
      {"time-out", std::make_exception_ptr(base::async::TimeoutException("t", {})),
       "TimeoutException"},
      {"host call error behind an alias",
       std::make_exception_ptr(tunnel::HostCallError("DAEMON_UNAVAILABLE")), "HostCallError"},
      {"carried name with underscore", std::make_exception_ptr(PollTimeout()),
       "_HostSnapshotPollTimeout"},
      {"class inside a template", std::make_exception_ptr(outer::Holder<std::string>::Failure()),
       "Failure"},
      {"template arguments dropped", std::make_exception_ptr(outer::Wrapped<std::string>()),
       "Wrapped"},
      {"not an exception class", std::make_exception_ptr(42), "int"},
      {"no failure", nullptr, "Null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorClassName(c.error), c.want);
  }
}

TEST(ErrorClassNameTest, CarriedNameWinsOverCppName) {
  auto error = std::make_exception_ptr(PollTimeout());
  EXPECT_NE(errorTypeName(error), "_HostSnapshotPollTimeout");
  EXPECT_EQ(errorClassName(error), "_HostSnapshotPollTimeout");
  EXPECT_EQ(errorText(error), "poll timed out");
}

TEST(ErrorTextTest, TheMessageOrElseTheClassNameNeverTheQualifiedName) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string want;
  };
  const Case cases[] = {
      {"standard exception", std::make_exception_ptr(base::async::FormatException("bad date")),
       "bad date"},
      {"no message to show", std::make_exception_ptr(outer::NotAStandardException()),
       "NotAStandardException"},
      {"no failure", nullptr, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorText(c.error), c.want);
  }
}

}  // namespace
}  // namespace clientcore::platform
