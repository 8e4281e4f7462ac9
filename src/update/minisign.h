#pragma once
// Release signatures in the minisign format (Ed25519), checked against the
// public key the program was built with.
//
// Public key: standard base64 of the key file's text, an untrusted-comment
// line and a key line; the key line is base64 of "Ed" + 8-byte key id + the
// 32-byte Ed25519 key.
// Signature: standard base64 of the signature file's text: untrusted comment,
// the signature line (base64 of "Ed" or "ED" + key id + 64-byte signature;
// "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself),
// "trusted comment: <text>" and the global signature over signature + text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lark::update {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

/// Reads the configured key (base64 of the key file's text).
Result<MinisignKey> parse_public_key(std::string_view encoded);

/// The parts of a signature file.
struct SignatureFile {
  bool prehashed = true;  // "ED": the BLAKE2b-512 digest of the file is signed
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

/// Reads `signature` (base64 of the signature file's text); the failure says
/// what could not be decoded.
Result<SignatureFile> parse_signature(std::string_view signature);

/// Checks `data` and the trusted comment against `signature`. The trusted
/// comment's text once both verified; "The signature verification failed"
/// when anything does not match, or what could not be decoded.
Result<std::string> verify_signature(std::span<const unsigned char> data, std::string_view signature,
                                     const MinisignKey& key);

/// The legacy form ("Ed") signs the file itself, which must be read whole;
/// it is accepted only for files up to this size.
inline constexpr std::size_t kLegacySignatureLimit = std::size_t(64) << 20;

/// verify_signature for a file, read piece by piece in the prehashed form.
Result<std::string> verify_file(const std::filesystem::path& file, std::string_view signature,
                                const MinisignKey& key);

/// Standard base64 with padding, strict (no spaces or line breaks).
Result<std::string> decode_base64(std::string_view text);

}  // namespace lark::update
