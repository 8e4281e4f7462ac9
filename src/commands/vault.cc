/*
 * Turns an environment id into a credential-store entry named "pairing:<id>", checks every name
 * and the secret against the fixed limits, and only then calls the KeyStore. set, get and remove
 * each rebuild the entry the same way, so an id that breaks a limit fails all three alike before
 * the store is touched. Vault keeps only a reference to the store, which must outlive it.
 */
#include "commands/vault.h"

namespace lark::commands {
namespace {

// Written with every entry on stores that keep a comment; nothing reads it back.
constexpr std::string_view kComment = "Lark keeps the secrets of a paired host here.";
constexpr std::string_view kTargetAlias = "";

}  // namespace

std::string limit_failure(std::string_view attribute, std::size_t limit) {
  std::string m = "Attribute '";
  m.append(attribute).append("' is longer than platform limit of ").append(std::to_string(limit)).append(" chars");
  return m;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // The length comes from the lead byte alone: "é" (C3 A9) counts 1 unit and a four-byte emoji
    // counts 2, while any byte below 0xC0, continuation bytes included, counts 1 on its own.
    if (b >= 0xF0) len = 4;
    else if (b >= 0xE0) len = 3;
    else if (b >= 0xC0) len = 2;
    // Four-byte sequences are the code points above U+FFFF: a surrogate pair.
    units += (len == 4) ? 2 : 1;
    i += len;
  }
  return units;
}

Result<platform::KeyStoreEntry> vault_entry(std::string user) {
  platform::KeyStoreEntry e = platform::key_store_entry(std::move(user));
  if (e.user.size() > kUserLimit) return fail(limit_failure("user", kUserLimit));
  // An empty target fails too, with the same length message as an overlong one.
  if (e.target.empty() || e.target.size() > kTargetLimit) return fail(limit_failure("target", kTargetLimit));
  if (kTargetAlias.size() > kTargetAliasLimit) return fail(limit_failure("target alias", kTargetAliasLimit));
  if (kComment.size() > kCommentLimit) return fail(limit_failure("comment", kCommentLimit));
  return e;
}

Result<platform::KeyStoreEntry> environment_entry(std::string_view environment_id) {
  std::string user = "pairing:";
  user.append(environment_id);
  return vault_entry(std::move(user));
}

Result<void> Vault::set(std::string_view environment_id, const platform::SecretText& secret) {
  auto entry = environment_entry(environment_id);
  if (!entry) return fail(entry.error());
  // The limit is counted in UTF-16 units but the message names bytes, so 1280 units are reported
  // as 2560.
  if (utf16_length(secret.view()) > kSecretUtf16Limit) {
    return fail(limit_failure("password encoded as UTF-16", kSecretUtf16Limit * 2));
  }
  return store_.write(entry.value(), secret);
}

Result<std::optional<platform::SecretText>> Vault::get(std::string_view environment_id) {
  auto entry = environment_entry(environment_id);
  if (!entry) return fail(entry.error());
  return store_.read(entry.value());
}

Result<void> Vault::remove(std::string_view environment_id) {
  auto entry = environment_entry(environment_id);
  if (!entry) return fail(entry.error());
  return store_.erase(entry.value());
}

}  // namespace lark::commands
