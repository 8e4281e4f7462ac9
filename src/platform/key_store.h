#pragma once
// The operating system's credential store: one secret text per entry, named by
// a service (the application identifier) and a user. The Linux backend is the
// Secret Service through libsecret; the Windows backend keeps generic
// credentials in Credential Manager under the target name.
//
// Backends word their own failures: "Couldn't access platform secure storage: "
// when no store is reachable, "Platform secure storage failure: " for anything
// else the store reports. Limits on names and secret length are checked by the
// caller (commands/vault) before a backend is reached.
//
// Threads: any thread; each call is one blocking round trip to the store.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lark/build_info.h"
#include "platform/result.h"

namespace lark::platform {

/// The application identifier every entry of this program is filed under.
inline constexpr std::string_view kKeyStoreService = build::kIdentifier;

/// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
inline void secure_zero(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

/// Zeroes the whole buffer of `text` (its capacity, not only its length),
/// then empties it.
inline void secure_wipe(std::string& text) {
  if (text.capacity() > 0) secure_zero(text.data(), text.capacity());
  text.clear();
}

/// A secret text whose buffer is zeroed when it is released. Copying is
/// refused so the secret exists in as few buffers as possible.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) {
    value_.reserve(text.size());
    value_.append(text);
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      value_ = std::move(other.value_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  const std::string& str() const { return value_; }
  std::string_view view() const { return value_; }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }

 private:
  // The whole capacity: a shorter string may sit in a longer buffer.
  void wipe() { secure_wipe(value_); }
  std::string value_;
};

/// Where one secret lives: user "pairing:<id>" or "host:secret-key" under the
/// application identifier; the target name is the user, ".", the service.
struct KeyStoreEntry {
  std::string service;
  std::string user;
  std::string target;
};

/// The entry for `user` under this application's identifier.
inline KeyStoreEntry key_store_entry(std::string user) {
  KeyStoreEntry e;
  e.service = std::string(kKeyStoreService);
  e.target = user + "." + e.service;
  e.user = std::move(user);
  return e;
}

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  /// Stores `secret` under the entry, replacing an existing one as a whole.
  virtual Result<void> write(const KeyStoreEntry& entry, const SecretText& secret) = 0;
  /// The stored secret, or nothing when there is no entry. An entry holding
  /// the empty text gives the empty text. Undecodable data fails with
  /// "Data is not UTF-8 encoded".
  virtual Result<std::optional<SecretText>> read(const KeyStoreEntry& entry) = 0;
  /// Removes the entry; a missing entry counts as removed.
  virtual Result<void> erase(const KeyStoreEntry& entry) = 0;
};

/// The real store of this platform.
std::unique_ptr<KeyStore> make_key_store();

}  // namespace lark::platform
