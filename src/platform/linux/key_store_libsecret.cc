// The key store on Linux: the Secret Service (gnome-keyring, KeePassXC, ...)
// through libsecret. One item per target name, found by the attributes
// "service" and "user"; the secret is kept as UTF-8 text.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/key_store.h"

namespace lark::platform {
namespace {

const SecretSchema* schema() {
  static const std::string name = std::string(kKeyStoreService) + ".Credential";
  static const SecretSchema s = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes attributes_of(const KeyStoreEntry& e) {
  Attributes a(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the strings; `e` outlives every use of it.
  g_hash_table_insert(a.get(), const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
  g_hash_table_insert(a.get(), const_cast<char*>("user"), const_cast<char*>(e.user.c_str()));
  return a;
}

// No session bus, no Secret Service on it, or a bus that does not answer.
bool store_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return true;
      default:
        break;
    }
  }
  return false;
}

Failure store_failure(GError* error) {
  std::string message = store_unreachable(error) ? "Couldn't access platform secure storage: "
                                                 : "Platform secure storage failure: ";
  message += error->message ? error->message : "unknown error";
  g_error_free(error);
  return fail(std::move(message));
}

bool valid_utf8(const char* data, gsize size) { return g_utf8_validate(data, static_cast<gssize>(size), nullptr); }

class LibsecretKeyStore final : public KeyStore {
 public:
  Result<void> write(const KeyStoreEntry& entry, const SecretText& secret) override {
    Attributes attrs = attributes_of(entry);
    // The value copies the secret into libsecret's non-pageable memory, which
    // is zeroed when the value is released.
    SecretValue* value = secret_value_new(secret.str().c_str(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean stored = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                         entry.target.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (error) return store_failure(error);
    if (!stored) return fail("Platform secure storage failure: the store refused the entry");
    return {};
  }

  Result<std::optional<SecretText>> read(const KeyStoreEntry& entry) override {
    Attributes attrs = attributes_of(entry);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error);
    if (error) return store_failure(error);
    if (!value) return std::optional<SecretText>();
    gsize size = 0;
    const gchar* data = secret_value_get(value, &size);
    if (!valid_utf8(data, size)) {
      secret_value_unref(value);
      return fail("Data is not UTF-8 encoded");
    }
    SecretText text(std::string_view(data, size));
    secret_value_unref(value);
    return std::optional<SecretText>(std::move(text));
  }

  Result<void> erase(const KeyStoreEntry& entry) override {
    Attributes attrs = attributes_of(entry);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove: success.
    secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error) return store_failure(error);
    return {};
  }
};

}  // namespace

std::unique_ptr<KeyStore> make_key_store() { return std::make_unique<LibsecretKeyStore>(); }

}  // namespace lark::platform
