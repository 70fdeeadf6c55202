// The Secret Service backend of the keychain seam, over libsecret's synchronous calls.
//
// Items are looked up by the two attributes "service" and "account" alone (the schema does not
// match on its name), so an item made by another Secret Service client with the same two
// attributes is the same entry. A lookup that finds several items refuses to guess which one is
// meant: get, set and erase all fail with the ambiguous-entry error and touch nothing.
#include <libsecret/secret.h>

#include <string>
#include <vector>

#include "common/unicode.h"
#include "keystore/keychain.h"
#include "keystore/session_bus.h"

namespace tolva::keystore {

namespace {

const SecretSchema kSchema = {
    "org.tolva.desk.Key",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Owners of the GLib objects used below, so every return path releases them.
struct ErrorPtr {
  GError* error = nullptr;
  ~ErrorPtr() {
    if (error) g_error_free(error);
  }
};

struct ObjectPtr {
  gpointer object = nullptr;
  ~ObjectPtr() {
    if (object) g_object_unref(object);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  ~Attributes() { g_hash_table_unref(table); }
};

struct ValuePtr {
  SecretValue* value = nullptr;
  ~ValuePtr() {
    if (value) secret_value_unref(value);
  }
};

// Bus and daemon troubles mean the store could not be reached; a locked collection too. Every
// other error is the store's own failure.
KeychainError map_error(const GError* error) {
  std::string detail = error->message ? error->message : "unknown error";
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return KeychainError::no_entry();
    if (error->code == SECRET_ERROR_IS_LOCKED) return KeychainError::no_storage_access(detail);
    return KeychainError::platform_failure(detail);
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return KeychainError::no_storage_access(detail);
      default:
        return KeychainError::platform_failure(detail);
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_DBUS_ERROR:
        return KeychainError::no_storage_access(detail);
      default:
        return KeychainError::platform_failure(detail);
    }
  }
  return KeychainError::platform_failure(detail);
}

// D-Bus strings must be UTF-8 without NUL; anything else would make GLib reject the call.
KeychainResult<void> check_attribute(std::string_view name, std::string_view value) {
  if (value.empty()) return std::unexpected(KeychainError::invalid(name, "empty"));
  if (!utf8::is_valid(value)) return std::unexpected(KeychainError::invalid(name, "not UTF-8"));
  if (value.find('\0') != std::string_view::npos)
    return std::unexpected(KeychainError::invalid(name, "contains NUL"));
  return {};
}

KeychainResult<void> fill_attributes(Attributes& attrs, std::string_view service,
                                     std::string_view account) {
  if (auto c = check_attribute("service", service); !c) return c;
  if (auto c = check_attribute("account", account); !c) return c;
  g_hash_table_insert(attrs.table, g_strdup("service"),
                      g_strndup(service.data(), service.size()));
  g_hash_table_insert(attrs.table, g_strdup("account"),
                      g_strndup(account.data(), account.size()));
  return {};
}

KeychainResult<SecretService*> connect() {
  ErrorPtr err;
  ObjectPtr session_bus{session_bus_within(kSessionBusLimit, &err.error)};
  if (!session_bus.object) {
    if (err.error && g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return std::unexpected(KeychainError::no_storage_access("the session bus does not answer"));
    }
    if (err.error) return std::unexpected(KeychainError::no_storage_access(err.error->message));
    return std::unexpected(KeychainError::no_storage_access("no session bus"));
  }
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.error);
  if (!service) {
    if (err.error) return std::unexpected(KeychainError::no_storage_access(err.error->message));
    return std::unexpected(KeychainError::no_storage_access("no Secret Service"));
  }
  return service;
}

// All unlocked items matching the attributes; `load_secrets` fetches their secrets as well.
KeychainResult<void> search(SecretService* service, Attributes& attrs, bool load_secrets,
                            ItemList& out) {
  ErrorPtr err;
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  out.items = secret_service_search_sync(service, &kSchema, attrs.table,
                                         static_cast<SecretSearchFlags>(flags), nullptr,
                                         &err.error);
  if (err.error) return std::unexpected(map_error(err.error));
  for (GList* l = out.items; l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data)))
      return std::unexpected(KeychainError::no_storage_access("the keyring is locked"));
  }
  return {};
}

KeychainError ambiguous(const ItemList& list) {
  std::vector<std::string> names;
  for (GList* l = list.items; l; l = l->next) {
    const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
    names.emplace_back(path ? path : "?");
  }
  return KeychainError::ambiguous(names);
}

// The item that one service and account name, with the connection and attributes it was found
// through; everything is released together when the lookup goes out of scope.
struct Lookup {
  Attributes attrs;
  ObjectPtr connection;
  ItemList found;

  SecretService* service() const { return static_cast<SecretService*>(connection.object); }
  // The one matching item, or null when there is none.
  SecretItem* item() const { return found.items ? SECRET_ITEM(found.items->data) : nullptr; }
};

// Checks the attributes, connects and searches. Several matches are the ambiguous-entry error,
// so on success `out` holds at most one item.
KeychainResult<void> look_up(Lookup& out, std::string_view service, std::string_view account,
                             bool load_secrets) {
  if (auto f = fill_attributes(out.attrs, service, account); !f) return f;
  auto svc = connect();
  if (!svc) return std::unexpected(svc.error());
  out.connection.object = *svc;
  if (auto s = search(*svc, out.attrs, load_secrets, out.found); !s) return s;
  if (g_list_length(out.found.items) > 1) return std::unexpected(ambiguous(out.found));
  return {};
}

}  // namespace

KeychainResult<std::string> SecretServiceKeychain::get(std::string_view service,
                                                       std::string_view account) {
  Lookup lookup;
  if (auto l = look_up(lookup, service, account, true); !l) return std::unexpected(l.error());
  if (!lookup.item()) return std::unexpected(KeychainError::no_entry());
  // The search loads the secrets of unlocked items only; an item whose collection stayed locked
  // (the unlock prompt was dismissed or could not be shown) comes back without one.
  ValuePtr value{secret_item_get_secret(lookup.item())};
  if (!value.value) return std::unexpected(KeychainError::no_storage_access("the keyring is locked"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.value, &length);
  std::string_view secret(bytes ? bytes : "", bytes ? length : 0);
  if (!utf8::is_valid(secret)) return std::unexpected(KeychainError::bad_encoding());
  return std::string(secret);
}

KeychainResult<void> SecretServiceKeychain::set(std::string_view service,
                                                std::string_view account,
                                                std::string_view secret) {
  Lookup lookup;
  if (auto l = look_up(lookup, service, account, false); !l) return l;

  ValuePtr value{secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                  "text/plain")};
  ErrorPtr err;
  if (SecretItem* item = lookup.item()) {
    if (!secret_item_set_secret_sync(item, value.value, nullptr, &err.error))
      return std::unexpected(map_error(err.error));
    return {};
  }
  std::string label = std::string(service) + ": " + std::string(account);
  if (!secret_service_store_sync(lookup.service(), &kSchema, lookup.attrs.table,
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.value, nullptr,
                                 &err.error))
    return std::unexpected(map_error(err.error));
  return {};
}

KeychainResult<void> SecretServiceKeychain::erase(std::string_view service,
                                                  std::string_view account) {
  Lookup lookup;
  if (auto l = look_up(lookup, service, account, false); !l) return l;
  if (!lookup.item()) return std::unexpected(KeychainError::no_entry());
  ErrorPtr err;
  if (!secret_item_delete_sync(lookup.item(), nullptr, &err.error))
    return std::unexpected(map_error(err.error));
  return {};
}

}  // namespace tolva::keystore
