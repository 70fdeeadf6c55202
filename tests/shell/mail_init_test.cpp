// The start snapshot's mail part through tolva-command-driver: the account status (password
// presence, the pending count) and the drafts that wait for approval, newest first, and the
// stand-ins when the account file cannot be read.
#include <set>

#include <gtest/gtest.h>

#include "common/files.h"
#include "keystore/keystore.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;

mail::DraftInput draft_to(const std::string& to, const std::string& subject) {
  mail::DraftInput input;
  input.to = to;
  input.subject = subject;
  input.body = "Текст";
  return input;
}

TEST(MailInit, TheSnapshotCarriesTheMailStatusAndPendingDrafts) {
  SeededRoot seeded;
  mail::MailAccountConfig config;
  config.email = "vela@example.org";
  config.display_name = "Вела";
  config.imap_host = "imap.example.org";
  config.smtp_host = "smtp.example.org";
  auto saved = mail::save_mail_account(seeded.root(), seeded.persona(), "vela", config, std::string("app-pass"));
  ASSERT_TRUE(saved) << saved.error();
  auto first = mail::create_draft(seeded.persona(), draft_to("a@example.org", "Первый"));
  auto second = mail::create_draft(seeded.persona(), draft_to("b@example.org", "Второй"));
  auto gone = mail::create_draft(seeded.persona(), draft_to("c@example.org", "Отменён"));
  ASSERT_TRUE(first && second && gone);
  ASSERT_TRUE(mail::discard_draft(seeded.persona(), gone->id));

  DriverProcess driver(seeded.root());
  json snap = driver.call("tolva_init", json::object(), 1)["ok"];
  EXPECT_EQ(snap["mail"], json::parse(R"({"configured":true,"email":"vela@example.org","display_name":"Вела",
      "imap_host":"imap.example.org","imap_port":993,"smtp_host":"smtp.example.org","smtp_port":465,
      "has_password":true,"pending_drafts":2})"));
  ASSERT_EQ(snap["pendingDrafts"].size(), 2u);
  std::set<std::string> ids;
  for (const json& draft : snap["pendingDrafts"]) {
    EXPECT_EQ(draft["status"], "pending_approval");
    EXPECT_EQ(draft.size(), 11u);
    ids.insert(draft["id"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::set<std::string>{first->id, second->id}));

  // An unreadable account gives the stand-in null; the drafts still list.
  ASSERT_TRUE(write_file_atomic(mail::account_config_path(seeded.persona()), "{broken"));
  snap = driver.call("tolva_init", json::object(), 2)["ok"];
  EXPECT_TRUE(snap["mail"].is_null());
  EXPECT_EQ(snap["pendingDrafts"].size(), 2u);
  driver.finish();
}

}  // namespace
}  // namespace tolva::shell
