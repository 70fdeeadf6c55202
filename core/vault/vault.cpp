// Sealing, snapshotting and unsealing a persona's memory, and the decision taken when the first
// session of a persona opens. The invariant kept through every step: memory.db in the folder is
// either absent or a complete database, and when it is absent the container holds everything that
// was committed. Hence the container is renamed into place only once its bytes and the folder are
// on disk, the plain files are wiped only after that, and an unpack renames memory.db last.
#include "vault/vault.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/crypto.h"
#include "common/fault_points.h"
#include "common/files.h"
#include "common/sqlite.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "vault/git_tree.h"

namespace tolva::vault {

namespace {

constexpr std::string_view kVaultFile = "memory.db.vault";
constexpr size_t kReadChunk = size_t{1} << 20;
constexpr size_t kWipeChunk = 65536;

// The fixed temporary names of earlier versions: a container being written, and an entry being
// unpacked (which holds plain memory).
std::string old_vault_temp() { return std::string(kVaultFile) + ".tmp"; }
std::string old_unseal_temp(std::string_view name) { return std::string(name) + ".unseal.tmp"; }

std::string last_error() { return errno_text(errno); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Overwrites a buffer that held plain memory when it goes out of scope.
struct WipeOnExit {
  std::string& buffer;
  ~WipeOnExit() {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
  }
};

// Runs one statement on the database, ignoring every failure (the checkpoints before a seal).
void try_exec(const fs::path& db_path, std::string_view sql) {
  auto db = sql::Db::open(db_path, sql::OpenMode::ReadWriteCreate);
  if (db) (void)db->exec(sql);
}

// Overwrites a plain file with zeros, syncs it and deletes it.
Status wipe_and_remove(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > 0) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return fail("затирание " + path.string() + ": " + last_error());
    static const std::string zeros(kWipeChunk, '\0');
    const std::string name = path.filename().string();
    for (uintmax_t done = 0; done < size;) {
      size_t piece = static_cast<size_t>(std::min<uintmax_t>(kWipeChunk, size - done));
      ssize_t n = ::write(fd.get(), zeros.data(), piece);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(last_error());
      }
      done += static_cast<uintmax_t>(n);
      faults::reach("wipe:", name);
    }
    (void)::fdatasync(fd.get());
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("удаление " + path.string() + ": " + last_error());
  faults::reach("removed:", path.filename().string());
  return ok();
}

void remove_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

// Temporary files that a killed seal or unpack left behind, under the old fixed names and the
// writer's unique ones. Those of the payload hold plain memory and are wiped; those of the
// container are encrypted and only removed.
Status remove_stale_temporaries(const fs::path& folder) {
  std::vector<fs::path> containers = atomic_write_leftovers(folder / kVaultFile);
  containers.push_back(folder / old_vault_temp());
  for (const fs::path& temp : containers) remove_quietly(temp);
  for (std::string_view name : kPayloadFiles) {
    std::vector<fs::path> plain = atomic_write_leftovers(folder / name);
    plain.push_back(folder / old_unseal_temp(name));
    for (const fs::path& temp : plain) {
      if (!path_exists(temp)) continue;
      TOLVA_TRY(wipe_and_remove(temp));
    }
  }
  return ok();
}

// One payload file opened for packing.
struct Source {
  std::string_view name;
  fs::path path;
  UniqueFd fd;
  uint64_t size;
};

Result<std::vector<Source>> open_sources(const fs::path& folder) {
  std::vector<Source> sources;
  for (std::string_view name : kPayloadFiles) {
    fs::path path = folder / name;
    if (!is_regular(path)) {
      if (name == "memory.db") return fail("файл БД памяти не найден: " + path.string());
      continue;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
      return fail("чтение " + path.string() + ": " + last_error());
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0 && name != "memory.db") continue;
    sources.push_back(Source{name, std::move(path), std::move(fd), size});
  }
  return sources;
}

Status read_exact(const Source& source, char* out) {
  for (uint64_t done = 0; done < source.size;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, source.size - done));
    ssize_t n = ::read(source.fd.get(), out + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("чтение " + source.path.string() + ": " + last_error());
    if (n == 0) return fail("чтение " + source.path.string() + ": файл укоротился во время чтения");
    done += static_cast<uint64_t>(n);
  }
  return ok();
}

Result<VaultKey> decode_key(std::string_view hex) {
  VaultKey key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < key.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return fail("ключ сейфа содержит недопустимые hex-символы");
    }
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return key;
}

Result<MemoryAtRestVault> load_key(const fs::path& root, std::string_view persona, bool may_create) {
  if (!keystore::valid_name(persona)) return fail("недопустимое имя персоны: " + std::string(persona));
  const std::string account = std::string(persona) + "/memory-vault-key";
  auto stored = keystore::read_full(root, account);
  if (!stored) return fail("ключ сейфа покоя повреждён (" + account + "): " + stored.error());

  if (*stored) {
    std::string& value = **stored;
    WipeOnExit wipe{value};
    std::string_view hex = uni::trim(value);
    if (hex.size() != 64)
      return fail("неверная длина ключа сейфа: " + std::to_string(hex.size()) + " hex-символов");
    TOLVA_TRY_ASSIGN(auto key, decode_key(hex));
    MemoryAtRestVault vault(std::string(persona), key);
    OPENSSL_cleanse(key.data(), key.size());
    return vault;
  }

  if (!may_create)
    return fail("ключ сейфа покоя не найден (" + account + ") в носителе «" +
                keystore::active_backend_label() +
                "», а memory.db.vault существует — новый ключ не создан: им память не открыть");
  auto random = random_bytes(32);
  if (!random) return fail("системный CSPRNG недоступен: " + random.error());
  WipeOnExit wipe_random{*random};
  std::string hex = hex_lower(*random);
  WipeOnExit wipe_hex{hex};
  TOLVA_TRY(keystore::save(root, account, hex));
  VaultKey key{};
  std::copy(random->begin(), random->end(), reinterpret_cast<char*>(key.data()));
  MemoryAtRestVault vault(std::string(persona), key);
  OPENSSL_cleanse(key.data(), key.size());
  return vault;
}

}  // namespace

MemoryAtRestVault::~MemoryAtRestVault() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<MemoryAtRestVault> MemoryAtRestVault::load_or_create(const fs::path& root,
                                                            std::string_view persona) {
  return load_key(root, persona, true);
}

Result<MemoryAtRestVault> MemoryAtRestVault::load_existing(const fs::path& root,
                                                           std::string_view persona) {
  return load_key(root, persona, false);
}

std::optional<VaultPlace> resolve_vault_root_and_persona(const fs::path& folder) {
  fs::path dir = folder;
  if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();
  std::string name = dir.filename().string();
  if (!utf8::is_valid(name) || !keystore::valid_name(name)) return std::nullopt;
  if (inside_git_repo(dir)) return std::nullopt;

  auto parent_of = [](const fs::path& p) -> std::optional<fs::path> {
    if (p.empty() || p == p.root_path()) return std::nullopt;
    return p.parent_path();
  };
  fs::path root = dir;
  if (auto parent = parent_of(dir)) {
    root = *parent;
    if (parent->filename() == "personas") {
      auto grand = parent_of(*parent);
      root = grand ? *grand : *parent;
    }
  }
  if (root.empty()) root = ".";
  return VaultPlace{std::move(root), std::move(name)};
}

namespace {

// Replaces a file of the folder with the shared atomic writer (unique temporary name, sync,
// rename, folder sync), wording its failures as the vault does; a failed rename names the file
// by `label` ("vault" for the container).
Status replace_file(const fs::path& target, std::string_view bytes, std::string_view label) {
  auto written = write_file_atomic_detailed(target, bytes, 0600);
  if (written) return ok();
  const WriteFailure& failure = written.error();
  if (failure.stage == WriteStage::replace) {
    return fail("переименование " + std::string(label) + ": " + failure.system_text);
  }
  return fail("запись " + failure.path.string() + ": " + failure.system_text);
}

}  // namespace

Result<fs::path> write_vault_from_dir(const MemoryAtRestVault& vault, const fs::path& folder) {
  TOLVA_TRY_ASSIGN(auto sources, open_sources(folder));

  uint64_t block_size = 4;
  for (const Source& s : sources) block_size += 1 + s.name.size() + 8 + s.size;
  if (block_size > kMaxPayload) return fail("размер БД превышает лимит заголовка KAVRAV1 (4 ГБ)");

  // The block is assembled where it will be encrypted, between the header and the tag, so plain
  // memory exists once in this process.
  std::string buffer(kOverhead + static_cast<size_t>(block_size), '\0');
  WipeOnExit wipe{buffer};
  char* at = buffer.data() + kHeaderSize;
  put_u32(at, static_cast<uint32_t>(sources.size()));
  at += 4;
  for (const Source& s : sources) {
    *at++ = static_cast<char>(s.name.size());
    at = std::copy(s.name.begin(), s.name.end(), at);
    put_u64(at, s.size);
    at += 8;
    TOLVA_TRY(read_exact(s, at));
    at += s.size;
    faults::reach("read:", s.name);
  }
  sources.clear();

  auto nonce = random_bytes(kNonceSize);
  if (!nonce) return fail("системный CSPRNG недоступен: " + nonce.error());
  TOLVA_TRY(seal_in_place(buffer, vault.key(), vault.persona(), *nonce));

  const fs::path target = folder / kVaultFile;
  TOLVA_TRY(replace_file(target, buffer, "vault"));
  return target;
}

Result<fs::path> seal_db_at_rest(const MemoryAtRestVault& vault, const fs::path& folder) {
  const fs::path db_path = folder / "memory.db";
  if (!is_regular(db_path)) return fail("файл БД памяти не найден: " + db_path.string());
  try_exec(db_path, "PRAGMA wal_checkpoint(TRUNCATE);");
  auto container = write_vault_from_dir(vault, folder);
  if (!container) return fail(container.error());
  for (std::string_view name : kPayloadFiles) {
    fs::path path = folder / name;
    if (!is_regular(path)) continue;
    TOLVA_TRY(wipe_and_remove(path));
  }
  TOLVA_TRY(remove_stale_temporaries(folder));
  return container;
}

Result<fs::path> checkpoint_snapshot(const MemoryAtRestVault& vault, const fs::path& folder) {
  const fs::path db_path = folder / "memory.db";
  if (!is_regular(db_path)) return fail("файл БД памяти не найден: " + db_path.string());
  try_exec(db_path, "PRAGMA wal_checkpoint(PASSIVE);");
  return write_vault_from_dir(vault, folder);
}

namespace {

// The folder's container read into `buffer` and decrypted there; the caller wipes the buffer.
// The entries are views into the payload block, which starts at kHeaderSize.
Result<std::vector<PayloadEntry>> open_container(const MemoryAtRestVault& vault, const fs::path& folder,
                                                 std::string& buffer, std::string_view& block) {
  const fs::path container = folder / kVaultFile;
  // No header names a longer container, so a longer file is refused before it is read.
  auto bytes = read_file_capped(container, kOverhead + kMaxPayload);
  if (!bytes) {
    if (bytes.error().too_large) return fail(std::string(kLengthMismatch));
    return fail("чтение " + container.string() + ": " + bytes.error().system_text);
  }
  buffer = std::move(*bytes);
  TOLVA_TRY_ASSIGN(auto length, open_in_place(buffer, vault.key(), vault.persona()));
  block = std::string_view(buffer.data() + kHeaderSize, length);
  return parse_payload(block);
}

}  // namespace

Result<std::string> read_sealed_db(const fs::path& folder) {
  auto place = resolve_vault_root_and_persona(folder);
  if (!place) return fail("папка персоны не хранит память в сейфе: " + folder.string());
  TOLVA_TRY_ASSIGN(auto vault, MemoryAtRestVault::load_existing(place->root, place->persona));
  std::string buffer;
  WipeOnExit wipe{buffer};
  std::string_view block;
  TOLVA_TRY_ASSIGN(auto entries, open_container(vault, folder, buffer, block));
  for (const PayloadEntry& e : entries) {
    if (e.name == "memory.db") return std::string(block.substr(e.offset, e.size));
  }
  return fail("в memory.db.vault нет memory.db");
}

Result<fs::path> unseal_db_for_session(const MemoryAtRestVault& vault, const fs::path& folder) {
  std::string buffer;
  WipeOnExit wipe{buffer};
  std::string_view block;
  auto entries = open_container(vault, folder, buffer, block);
  if (!entries) return fail(entries.error());
  char* block_start = buffer.data() + kHeaderSize;

  // Files of an older session that the container does not hold would be taken for part of the
  // restored database (a stale write-ahead log is replayed onto it).
  for (std::string_view name : kPayloadFiles) {
    bool held = std::any_of(entries->begin(), entries->end(),
                            [&](const PayloadEntry& e) { return e.name == name; });
    if (held) continue;
    fs::path stale = folder / name;
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT)
      return fail("удаление " + stale.string() + ": " + last_error());
  }

  // memory.db goes last: its presence is what the next open takes for a complete plain copy. An
  // unpack that fails before it takes the entries it placed away again.
  std::vector<const PayloadEntry*> order;
  for (const PayloadEntry& e : *entries) {
    if (e.name != "memory.db") order.push_back(&e);
  }
  for (const PayloadEntry& e : *entries) {
    if (e.name == "memory.db") order.push_back(&e);
  }
  std::vector<fs::path> placed;
  for (const PayloadEntry* e : order) {
    const fs::path target = folder / e->name;
    Status s = replace_file(target, block.substr(e->offset, e->size), e->name);
    OPENSSL_cleanse(block_start + e->offset, e->size);
    if (!s) {
      for (const fs::path& p : placed) (void)wipe_and_remove(p);
      return fail(s.error());
    }
    placed.push_back(target);
  }
  return folder / "memory.db";
}

bool plain_db_is_healthy(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::is_regular_file(db_path, ec) || fs::file_size(db_path, ec) == 0 || ec) return false;
  auto db = sql::Db::open(db_path, sql::OpenMode::ReadWriteCreate);
  if (!db) return false;
  auto check = db->prepare("PRAGMA quick_check;");
  if (!check) return false;
  auto row = check->step();
  if (!row || !*row || uni::ascii_lower(check->text(0)) != "ok") return false;
  auto tables = db->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  if (!tables) return false;
  auto counted = tables->step();
  return counted && *counted && tables->int64(0) > 0;
}

Result<std::optional<MemoryAtRestVault>> prepare_for_session_open(const fs::path& folder) {
  auto place = resolve_vault_root_and_persona(folder);
  if (!place) return std::optional<MemoryAtRestVault>();
  // A killed seal or unpack never blocks this one, and leaves no plain memory behind it.
  TOLVA_TRY(remove_stale_temporaries(folder));

  const fs::path container = folder / kVaultFile;
  const bool sealed_before = is_regular(container);
  auto vault = sealed_before ? MemoryAtRestVault::load_existing(place->root, place->persona)
                             : MemoryAtRestVault::load_or_create(place->root, place->persona);
  if (!vault) return fail(vault.error());
  if (!sealed_before) return std::optional<MemoryAtRestVault>(std::move(*vault));

  const fs::path db_path = folder / "memory.db";
  if (!path_exists(db_path)) {
    TOLVA_TRY(unseal_db_for_session(*vault, folder));
    return std::optional<MemoryAtRestVault>(std::move(*vault));
  }

  if (plain_db_is_healthy(db_path)) {
    // A session ended without sealing; its database is newer than the container.
    try_exec(db_path, "PRAGMA wal_checkpoint(TRUNCATE);");
    TOLVA_TRY(checkpoint_snapshot(*vault, folder));
    return std::optional<MemoryAtRestVault>(std::move(*vault));
  }

  {
    // The damaged copy goes only once the container is known to open: when both are damaged,
    // the plain files are the last trace of the memory and stay for salvage.
    std::string buffer;
    WipeOnExit wipe{buffer};
    std::string_view block;
    TOLVA_TRY(open_container(*vault, folder, buffer, block));
  }
  for (std::string_view name : {"memory.db", "memory.db-wal", "memory.db-shm"})
    remove_quietly(folder / name);
  TOLVA_TRY(unseal_db_for_session(*vault, folder));
  return std::optional<MemoryAtRestVault>(std::move(*vault));
}

}  // namespace tolva::vault
