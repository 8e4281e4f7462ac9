#pragma once
// What the window does when the page's process ends without being asked to:
// reload the document, telling it why, unless it keeps ending (then a plain
// page says so instead of reloading forever).

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace lark::platform {

/// Why the page's process ended.
enum class PageLoss { crashed, memory_limit };

/// The text the document reads from its address after a reload ("crash",
/// "memory").
std::string_view page_loss_name(PageLoss loss);

/// At most `limit` reloads in any span of `span`; a reload refused is not
/// counted.
class ReloadBudget {
 public:
  explicit ReloadBudget(int limit = 3, std::chrono::steady_clock::duration span = std::chrono::minutes(1))
      : limit_(limit), span_(span) {}
  /// True (and counted) when one more reload at `now` stays within the limit.
  bool take(std::chrono::steady_clock::time_point now);

 private:
  int limit_;
  std::chrono::steady_clock::duration span_;
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

/// `url` with the query parameter `key=value` added before any fragment; an
/// earlier value of `key` is replaced. `key` and `value` are plain words.
std::string with_query_param(std::string_view url, std::string_view key, std::string_view value);

}  // namespace lark::platform
