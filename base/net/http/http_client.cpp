/*
 * Looks up headers by linear scan, ignoring case for requests but matching exactly for response
 * heads, and reads from an error object whether it arose before sending.
 */
#include "base/net/http/http_client.h"

#include <strings.h>

#include <algorithm>

namespace base::net::http {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

void Headers::set(std::string name, std::string value) {
  for (auto& h : entries_) {
    if (sameName(h.name, name)) {
      // The position stays and the newest spelling wins: Accept: a, then ACCEPT: b, leaves one
      // entry, ACCEPT: b.
      h.name = std::move(name);
      h.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Header{std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Header& h) { return sameName(h.name, name); });
}

const std::string* Headers::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (sameName(h.name, name)) return &h.value;
  }
  return nullptr;
}

const std::string* ResponseHead::header(std::string_view lowerName) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (it->name == lowerName) return &it->value;
  }
  return nullptr;
}

bool isPreSendFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    // The mark is caught first, so it outweighs an HttpException's own flag when an error carries
    // both.
    std::rethrow_exception(error);
  } catch (const PreSendMark&) {
    return true;
  } catch (const HttpException& e) {
    return e.preSend();
  } catch (...) {
    return false;
  }
}

}  // namespace base::net::http
