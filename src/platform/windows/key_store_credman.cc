// The key store on Windows: generic credentials of the signed-in user in
// Credential Manager, one per target name, the secret kept as UTF-16 without
// a terminating zero. The names and the 2560-byte secret limit are checked
// before this is reached (commands/vault); the store itself is not trusted to
// enforce them.

#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/key_store.h"
#include "platform/win32_forms.h"

namespace lark::platform {
namespace {

// Written with every entry; nothing reads it back.
constexpr wchar_t kComment[] = L"Lark keeps the secrets of a paired host here.";
constexpr std::size_t kSecretBlobLimit = 2560;

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

void wipe(std::u16string& s) {
  if (s.capacity() > 0) secure_zero(s.data(), s.capacity() * sizeof(char16_t));
  s.clear();
}

class CredentialManagerStore final : public KeyStore {
 public:
  Result<void> write(const KeyStoreEntry& entry, const SecretText& secret) override {
    std::u16string target = win32::to_utf16(entry.target);
    std::u16string user = win32::to_utf16(entry.user);
    std::u16string blob = win32::to_utf16(secret.view());
    const std::size_t bytes = blob.size() * sizeof(char16_t);
    if (bytes > kSecretBlobLimit) {
      wipe(blob);
      return fail("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    }
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.Flags = 0;
    cred.TargetName = const_cast<wchar_t*>(wide(target));
    cred.UserName = const_cast<wchar_t*>(wide(user));
    cred.Comment = const_cast<wchar_t*>(kComment);
    cred.TargetAlias = const_cast<wchar_t*>(L"");
    cred.CredentialBlobSize = static_cast<DWORD>(bytes);
    // An empty secret is a zero-size blob; the pointer must still be valid.
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.AttributeCount = 0;
    cred.Attributes = nullptr;
    const BOOL written = CredWriteW(&cred, 0);
    const DWORD error = written ? 0 : GetLastError();
    wipe(blob);
    if (!written) return fail(win32::credential_failure(error));
    return {};
  }

  Result<std::optional<SecretText>> read(const KeyStoreEntry& entry) override {
    std::u16string target = win32::to_utf16(entry.target);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(wide(target), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND) return std::optional<SecretText>();
      return fail(win32::credential_failure(error));
    }
    auto text = win32::decode_credential_blob(cred->CredentialBlob, cred->CredentialBlobSize);
    if (cred->CredentialBlobSize > 0) secure_zero(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    if (!text) return fail("Data is not UTF-8 encoded");
    SecretText secret(*text);
    secure_wipe(*text);
    return std::optional<SecretText>(std::move(secret));
  }

  Result<void> erase(const KeyStoreEntry& entry) override {
    std::u16string target = win32::to_utf16(entry.target);
    if (!CredDeleteW(wide(target), CRED_TYPE_GENERIC, 0)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NOT_FOUND) return fail(win32::credential_failure(error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<KeyStore> make_key_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace lark::platform
