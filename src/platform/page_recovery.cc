/*
 * Pure helpers for page recovery: the word naming a loss, a sliding-window reload counter given
 * its time by the caller, and a one-parameter address rewrite.
 */
#include "platform/page_recovery.h"

#include <vector>

namespace lark::platform {

std::string_view page_loss_name(PageLoss loss) {
  return loss == PageLoss::memory_limit ? "memory" : "crash";
}

bool ReloadBudget::take(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= span_) recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= limit_) return false;
  recent_.push_back(now);
  return true;
}

std::string with_query_param(std::string_view url, std::string_view key, std::string_view value) {
  std::string_view fragment;
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::string_view base = url;
  std::string_view query;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    base = url.substr(0, q);
    query = url.substr(q + 1);
  }
  std::string out(base);
  out += '?';
  bool first = true;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::string_view name = part.substr(0, part.find('='));
    // Empty parts are dropped, and a bare part without '=' counts as its whole name: "a?k&x=1#f"
    // with k=v gives "a?x=1&k=v#f".
    if (part.empty() || name == key) continue;
    if (!first) out += '&';
    out += part;
    first = false;
  }
  if (!first) out += '&';
  out.append(key).append("=").append(value);
  out += fragment;
  return out;
}

}  // namespace lark::platform
