#pragma once
// The credential vault: one secret text per paired environment in the
// operating system's credential store. The entry's names and the limits are
// checked here, before the store is reached, so every platform fails the same
// way with the same texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_store.h"
#include "platform/result.h"

namespace lark::commands {

inline constexpr std::size_t kUserLimit = 513;
inline constexpr std::size_t kTargetLimit = 32767;
inline constexpr std::size_t kTargetAliasLimit = 256;
inline constexpr std::size_t kCommentLimit = 256;
inline constexpr std::size_t kSecretUtf16Limit = 1280;  // 2560 bytes of UTF-16

/// "Attribute '<name>' is longer than platform limit of <limit> chars".
std::string limit_failure(std::string_view attribute, std::size_t limit);

/// Number of UTF-16 code units `text` (UTF-8) takes.
std::size_t utf16_length(std::string_view text);

/// The entry for a store user name ("pairing:<id>", "host:secret-key") with
/// every name limit checked.
Result<platform::KeyStoreEntry> vault_entry(std::string user);

/// The entry for one paired environment: user "pairing:" + the id as received.
Result<platform::KeyStoreEntry> environment_entry(std::string_view environment_id);

class Vault {
 public:
  explicit Vault(platform::KeyStore& store) : store_(store) {}

  Result<void> set(std::string_view environment_id, const platform::SecretText& secret);
  /// The stored text, or nothing when the environment has no entry.
  Result<std::optional<platform::SecretText>> get(std::string_view environment_id);
  /// Succeeds also when there was no entry.
  Result<void> remove(std::string_view environment_id);

 private:
  platform::KeyStore& store_;
};

}  // namespace lark::commands
