#include "login_sessions.h"

#include <chrono>
#include <sstream>

#include "base/text/text.h"

namespace tunneld {

LoginAnswer LoginctlSessions::desktopUserRuntimeExists(int64_t uid) {
  using namespace std::chrono_literals;
  const auto deadline = base::process::deadlineIn(2s);
  const std::string id = std::to_string(uid);

  auto show = base::process::runChecked(
      runner_,
      {.program = "loginctl", .args = {"show-user", id, "--property=RuntimePath", "--value"}},
      deadline);
  if (show.ok()) {
    return base::text::trimSpace(show->out) == "/run/user/" + id ? LoginAnswer::yes
                                                                 : LoginAnswer::no;
  }

  auto list = base::process::runChecked(
      runner_, {.program = "loginctl", .args = {"list-users", "--no-legend", "--no-pager"}},
      deadline);
  if (!list.ok()) return LoginAnswer::undecided;

  // Listed but without a confirmed runtime path: neither admitted nor released.
  std::istringstream lines(list->out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first;
    if (fields >> first && first == id) return LoginAnswer::undecided;
  }
  return LoginAnswer::no;
}

bool CachedLoginSessions::fresh(const Entry& e, std::chrono::system_clock::time_point now) const {
  // A clock set back makes an answer stale rather than valid for longer.
  return !e.probing && e.answeredAt.time_since_epoch().count() != 0 && now >= e.answeredAt &&
         now - e.answeredAt < kReuse;
}

LoginAnswer CachedLoginSessions::desktopUserRuntimeExists(int64_t uid) {
  std::unique_lock lock(mu_);
  auto& slot = entries_[uid];
  if (!slot) slot = std::make_shared<Entry>();
  const std::shared_ptr<Entry> entry = slot;
  if (entry->probing) {
    // Join the probe in flight; it ends within its own 2 s limit.
    answered_.wait(lock, [&] { return !entry->probing; });
    return entry->answer;
  }
  if (fresh(*entry, clock_.now())) return entry->answer;

  entry->probing = true;
  lock.unlock();
  const LoginAnswer answer = inner_.desktopUserRuntimeExists(uid);
  lock.lock();
  entry->probing = false;
  entry->answer = answer;
  entry->answeredAt = clock_.now();
  // Users whose answers have gone stale are dropped so the table stays small.
  const auto now = entry->answeredAt;
  std::erase_if(entries_, [&](const auto& kv) {
    return kv.first != uid && !kv.second->probing && !fresh(*kv.second, now);
  });
  answered_.notify_all();
  return answer;
}

}  // namespace tunneld
