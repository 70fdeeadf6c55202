// The application context: the policy text and its completion, the grant of window operations,
// and the embedded asset table against the built page folder it was made from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/asset_table.h"

namespace tolva::shell {
namespace {

namespace fs = std::filesystem;

// The policy digests are read from this path with ".csp.json" appended as text, so a folder "dist"
// needs its "dist.csp.json" beside it, and the path must not end in a slash.
const fs::path kDist = TOLVA_TEST_UI_DIST;

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string, which then shows up as a mismatch or a JSON parse error in the caller.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AppContextTest, PolicyHasItsTenDirectivesAndCompletesScriptsAndStyle) {
  EXPECT_EQ(base_content_security_policy(),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
            "media-src 'self' blob: data:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // Digests are passed already quoted, while the nonce below is passed bare and comes out as
  // 'nonce-…'. The page's digests come before the shared ones, and all follow 'unsafe-inline'.
  const std::string_view page[] = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string_view shared[] = {"'sha256-CCC='"};
  EXPECT_EQ(completed_content_security_policy(page, shared, "bm9uY2U="),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-bm9uY2U='; "
            "script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; media-src 'self' blob: data:; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'");
}

TEST(AppContextTest, GrantCoversTheMainWindowsOwnPagesOnly) {
  for (const char* granted : {"window:start_dragging", "window:toggle_maximize", "window:maximize", "window:unmaximize",
                              "window:set_size", "webview:set_zoom", "window:inner_size", "window:is_visible"}) {
    EXPECT_TRUE(window_operation_granted("main", granted, true)) << granted;
    EXPECT_FALSE(window_operation_granted("other", granted, true)) << granted;
    EXPECT_FALSE(window_operation_granted("main", granted, false)) << granted << " from a page not of ours";
  }
  // The last two names pin exact matching: an empty name is refused, and "window:set_size " with
  // its trailing space is refused although "window:set_size" is granted.
  for (const char* refused : {"window:close", "window:hide", "window:show", "window:set_position", "window:set_title",
                              "window:minimize", "window:set_fullscreen", "window:destroy", "", "window:set_size "}) {
    EXPECT_FALSE(window_operation_granted("main", refused, true)) << refused;
  }
  EXPECT_EQ(window_operation_refused("window:close"), "window operation window:close not allowed");
}

TEST(AssetTableTest, HoldsEveryBuiltFileByteForByte) {
  const AssetTable& assets = embedded_assets();
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are the path below the folder with forward slashes and a leading slash, so
    // portraits/D-m6-sky.png is looked up as "/portraits/D-m6-sky.png".
    const std::string key = std::string("/").append(fs::relative(entry.path(), kDist).generic_string());
    const AssetEntry* found = assets.find(key);
    ASSERT_NE(found, nullptr) << key;
    auto bytes = assets.read(*found);
    ASSERT_TRUE(bytes) << bytes.error();
    // Compared inside EXPECT_TRUE so that a failure prints the key and not two whole binary files.
    EXPECT_TRUE(*bytes == file_bytes(entry.path())) << key;
    // Tiny or already packed files can grow when compressed, hence the allowance: a 10-byte file
    // may take up to 73 bytes.
    EXPECT_LT(found->compressed_size, found->size + 64) << key;
  }
  // The loop shows that each built file is in the table; equal counts then rule out entries with
  // no file behind them.
  EXPECT_EQ(assets.entries().size(), files);
  // A fixed count, to be changed whenever a file is added to or dropped from the built folder.
  EXPECT_EQ(files, 32u);
  EXPECT_EQ(assets.find("/index.html")->mime, "text/html");
  EXPECT_EQ(assets.find("/portraits/D-m6-sky.png")->mime, "image/png");
  EXPECT_EQ(assets.find("/missing.html"), nullptr);
  EXPECT_EQ(assets.find("index.html"), nullptr) << "keys are absolute";
  // Keys are matched as plain text: ".." is not resolved, even where the result would name an
  // existing page.
  EXPECT_EQ(assets.find("/fonts/../index.html"), nullptr);
}

TEST(AssetTableTest, PageDigestsAreTheBuildsAndOnlyPagesHaveThem) {
  const AssetTable& assets = embedded_assets();
  const auto csp = nlohmann::json::parse(file_bytes(kDist.string() + ".csp.json"));
  for (const auto& [page, digests] : csp["pages"].items()) {
    const PageDigests* found = assets.page(page);
    ASSERT_NE(found, nullptr) << page;
    // Fatal on purpose, since the loop below indexes both lists by the same position; digest order
    // must match too.
    ASSERT_EQ(found->script_digests.size(), digests.size()) << page;
    for (size_t i = 0; i < digests.size(); ++i) EXPECT_EQ(found->script_digests[i], digests[i].get<std::string>());
  }
  EXPECT_EQ(assets.page("/index.html")->script_digests.size(), 2u);
  EXPECT_EQ(assets.page("/lab.html")->script_digests.size(), 1u);
  EXPECT_EQ(assets.page("/orb.js"), nullptr);
  EXPECT_EQ(assets.style_nonce_mark(), csp["styleNoncePlaceholder"].get<std::string>());
}

TEST(AssetTableTest, DamagedDataIsAnErrorNotGarbage) {
  // Against six bytes of data, the first entry's 0 + 4 = 4 fits, so reading gets as far as
  // decompressing and fails there. The second's 2 + 40 = 42 runs past the end and is refused by
  // the bounds check, with its own message.
  const AssetEntry entries[] = {{"/a.txt", "text/plain", 0, 4, 10}, {"/b.txt", "text/plain", 2, 40, 10}};
  const AssetTable table(entries, {}, "", std::string_view("\x0b\x02\x80xyz", 6));
  auto a = table.read(entries[0]);
  EXPECT_FALSE(a);
  EXPECT_EQ(a.error(), "asset /a.txt does not decompress");
  auto b = table.read(entries[1]);
  EXPECT_FALSE(b);
  EXPECT_EQ(b.error(), "asset /b.txt lies outside the embedded data");
}

}  // namespace
}  // namespace tolva::shell
