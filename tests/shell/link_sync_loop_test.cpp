// The background link loop: its waits, a pass per poll interval against a loopback fake hub,
// the persona it follows, and a stop that does not wait out the interval.
#include "app/link_sync_loop.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/files.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;

TEST(LinkSyncLoop, WaitsBetweenPasses) {
  EXPECT_EQ(link_pass_wait(std::nullopt), 15s);
  EXPECT_EQ(link_pass_wait(0), 3s);
  EXPECT_EQ(link_pass_wait(2), 3s);
  EXPECT_EQ(link_pass_wait(15), 15s);
  EXPECT_EQ(link_pass_wait(std::numeric_limits<uint64_t>::max()), std::chrono::seconds(1'000'000'000));
}

TEST(LinkSyncLoop, SyncsTheActivePersonaEveryIntervalAndStopsAtOnce) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::ScopedEnv token("TOLVA_A2A_TOKEN", "hub-token");
  FakeHttpServer hub;
  hub.reply("GET", "/a2a/stream", Reply::json(200, R"({"items":[]})"));
  // A folder name the vault refuses: its memory is plain and always open to the loop.
  ws.write("plain.persona/a2a/config.json",
           R"({"enabled":true,"poll_interval_secs":1,"hub_url":")" + hub.url() + R"(","handle":"h"})");
  ASSERT_TRUE(create_private_dir(ws.path("idle")));
  auto persona = std::make_shared<Guarded<fs::path>>(ws.path("idle"));
  std::optional<LinkSyncLoop> loop;
  loop.emplace(persona);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hub.request_count(), 0u) << "a folder without a link is only looked at";

  // The loop looks at the folder again 15 s later; the test starts a fresh one on the new persona.
  auto started = std::chrono::steady_clock::now();
  loop.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a stop does not wait out the interval";

  persona->set(ws.path("plain.persona"));
  loop.emplace(persona);
  ASSERT_TRUE(hub.wait_for_requests(1, 5s));
  started = std::chrono::steady_clock::now();
  ASSERT_TRUE(hub.wait_for_requests(2, 8s));
  const auto between = std::chrono::steady_clock::now() - started;
  EXPECT_GE(between, 2500ms) << "never less than 3 s between passes";
  EXPECT_LT(between, 6s);
  loop.reset();
  const size_t after_stop = hub.request_count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(hub.request_count(), after_stop);
}

}  // namespace
}  // namespace tolva::shell
