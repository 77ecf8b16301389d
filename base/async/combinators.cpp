/*
 * Implements the two void operations over Completer: a future completed by a loop timer, and a
 * join whose callbacks share one countdown and the first error.
 */
#include "base/async/combinators.h"

namespace base::async {

Future<void> delayed(Duration d) {
  Completer<void> c;
  EventLoop::current().postAfter(d, [c]() mutable { c.complete(); });
  return c.future();
}

Future<void> waitAll(std::vector<Future<void>> futures) {
  struct Shared {
    Completer<void> out;
    size_t remaining;
    std::exception_ptr firstError;
  };
  auto st = std::make_shared<Shared>(Shared{Completer<void>(), futures.size(), nullptr});
  auto finish = [st] {
    if (st->firstError) {
      st->out.completeError(st->firstError);
    } else {
      st->out.complete();
    }
  };
  // An empty list registers no callbacks, so nothing else would complete the result.
  if (futures.empty()) finish();
  for (auto& f : futures) {
    f.onComplete([st, f, finish] {
      if (auto e = f.error(); e && !st->firstError) st->firstError = e;
      if (--st->remaining == 0) finish();
    });
  }
  return st->out.future();
}

}  // namespace base::async
