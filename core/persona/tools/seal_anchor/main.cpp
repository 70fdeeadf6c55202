// tolva-seal-anchor: a development tool that writes a persona's seal anchor, taken from the
// persona's own seals.yaml, into the dev-file key store. It is what a developer runs on a new
// machine, where the key store has no anchor yet for a persona that came with the workspace.
//
//   TOLVA_KEYSTORE=dev-file tolva-seal-anchor [--root WORKSPACE] personas/NAME
//
// A relative persona folder is taken inside WORKSPACE (the current folder by default). The tool
// refuses a seals.yaml that the loader would refuse by its form, and it never replaces an anchor
// that differs from the one it would write: an anchor is a witness, not a cache.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "persona/seals.h"

namespace {

namespace fs = std::filesystem;
using namespace tolva;

int usage() {
  std::fputs("использование: TOLVA_KEYSTORE=dev-file tolva-seal-anchor [--root КАТАЛОГ] personas/ИМЯ\n",
             stderr);
  return 2;
}

int refuse(const std::string& text) {
  std::fputs(("tolva-seal-anchor: " + text + "\n").c_str(), stderr);
  return 1;
}

bool is_fingerprint(const std::string& fp) {
  return fp.size() == 64 && std::all_of(fp.begin(), fp.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<std::string> sorted_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = uni::trim(text.substr(start, end - start));
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = ".";
  std::string folder_arg;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && folder_arg.empty()) {
      folder_arg = arg;
    } else {
      return usage();
    }
  }
  if (folder_arg.empty()) return usage();

  const char* selector = std::getenv("TOLVA_KEYSTORE");
  if (!selector) {
    setenv("TOLVA_KEYSTORE", "dev-file", 1);
  } else if (std::string(selector) != "dev-file") {
    return refuse("якорь пишется только в dev-file (TOLVA_KEYSTORE=" + std::string(selector) + ")");
  }

  fs::path folder = fs::path(folder_arg).is_absolute() ? fs::path(folder_arg) : root / folder_arg;
  auto place = persona::persona_place(folder);
  if (!place) return refuse(place.error());
  if (!keystore::valid_name(place->name))
    return refuse("недопустимое имя персоны: " + place->name);

  auto seals_text = read_file(folder / "seals.yaml");
  if (!seals_text) return refuse((folder / "seals.yaml").string() + ": " + seals_text.error());
  persona::SealsFile seals = persona::parse_seals(*seals_text);
  if (seals.extra_keys > 0)
    return refuse("в печати лишние ключи (" + std::to_string(seals.extra_keys) + ")");
  std::string anchor;
  for (std::string_view key : persona::kStrictLocks) {
    size_t count = 0;
    std::string fp;
    for (const auto& [k, f] : seals.entries) {
      if (k == key) ++count, fp = f;
    }
    if (count != 1)
      return refuse("seals.yaml: замок " + std::string(key) + " записан " + std::to_string(count) +
                    " раз вместо одного");
    if (!is_fingerprint(fp))
      return refuse("seals.yaml: отпечаток замка " + std::string(key) +
                    " — не 64 строчные hex-цифры");
    if (!anchor.empty()) anchor += '\n';
    anchor += persona::seal_line(key, fp);
  }

  const std::string account = persona::anchor_account(place->name);
  auto existing = keystore::read_full(place->root, account);
  if (!existing) return refuse("носитель: " + existing.error());
  if (*existing) {
    if (sorted_lines(**existing) == sorted_lines(anchor)) {
      std::printf("якорь печатей %s уже записан\n", account.c_str());
      return 0;
    }
    return refuse("в носителе уже лежит другой якорь " + account + " — не заменяю");
  }
  if (auto s = keystore::save(place->root, account, anchor); !s) return refuse("носитель: " + s.error());
  std::printf("якорь печатей %s записан (%s)\n", account.c_str(),
              keystore::active_backend_label().c_str());
  return 0;
}
