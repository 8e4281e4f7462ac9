#pragma once
// This computer as a device: a fresh Ed25519 key pair for every pairing, and
// the computer's display name.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/seams.h"
#include "platform/utf8.h"

namespace lark::commands {

struct DeviceKeyPair {
  std::string public_key;   // base64 of the 32-byte RFC 8032 public key
  std::string private_key;  // base64 of the 32-byte seed
  ~DeviceKeyPair();
};

/// Failure text when the random source fails: no key is ever made from
/// unfilled bytes.
inline constexpr std::string_view kRandomFailure =
    "Couldn't create a device key because the system's random generator failed.";

/// A fresh key pair from 32 random bytes. The seed and the expanded key are
/// zeroed before returning.
Result<DeviceKeyPair> generate_device_keypair(platform::RandomSource& random);

/// The RFC 8032 public key of a 32-byte seed.
std::array<unsigned char, 32> ed25519_public_key(const std::array<unsigned char, 32>& seed);


/// COMPUTERNAME, then HOSTNAME (each used as is when set and valid UTF-8, even
/// empty), then the system host name, then the platform's fallback name
/// ("Linux PC", "Windows PC").
std::string device_name(const platform::Environment& env);

}  // namespace lark::commands
