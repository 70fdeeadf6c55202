// Mail-draft tags in replies: which tags become drafts and with which fields, braces inside
// strings, nested objects, stray braces and code before a tag, and a reply of a megabyte of
// braces read in one pass.
#include "app/mail_draft_tags.h"

#include <gtest/gtest.h>

namespace tolva::shell {
namespace {

// to_and_subject lists the expected drafts in the order of their tags; an empty list means that
// nothing in the reply may become a draft. The label names the case when a comparison fails.
struct TagCase {
  const char* label;
  std::string reply;
  std::vector<std::pair<std::string, std::string>> to_and_subject;
};

TEST(MailDraftTagsTest, FindsTheOutermostDraftTagsInOrder) {
  // The cases fix what counts as a tag. A tag inside another object is ignored, as only the
  // outermost object is looked at, but an earlier brace that never closes must not hide a later
  // tag. Quotes matter inside braces only: the open quote in the last case does not swallow the
  // tag after it, while the braces in "body" belong to its string.
  const TagCase cases[] = {
      {"one tag in prose", R"(Готово: {"do":"mail_draft","to":"a@x.ru","subject":"S"} — проверьте.)", {{"a@x.ru", "S"}}},
      {"two tags in order",
       R"({"do":"mail_draft","to":"a@x.ru","subject":"1"} и {"do":"mail_draft","to":"b@x.ru","subject":"2"})",
       {{"a@x.ru", "1"}, {"b@x.ru", "2"}}},
      {"empty subject dropped",
       R"({"do":"mail_draft","to":"a@x.ru","subject":"  "} {"do":"mail_draft","to":"b@x.ru","subject":"2"})",
       {{"b@x.ru", "2"}}},
      {"missing recipient dropped", R"({"do":"mail_draft","subject":"S"})", {}},
      {"brace inside a string", R"({"do":"mail_draft","to":"a@x.ru","subject":"S","body":"} {{ \"}\""})",
       {{"a@x.ru", "S"}}},
      {"nested in another object", R"({"plan":{"do":"mail_draft","to":"a@x.ru","subject":"S"}})", {}},
      {"other do", R"({"do":"mail_send","to":"a@x.ru","subject":"S","x":"mail_draft"})", {}},
      {"do only as a value elsewhere", R"({"note":"mail_draft","to":"a@x.ru","subject":"S"})", {}},
      {"invalid JSON", R"({"do":"mail_draft","to":"a@x.ru","subject":"S",})", {}},
      {"stray brace before a tag", R"(if (x) { y(); и потом {"do":"mail_draft","to":"a@x.ru","subject":"S"})",
       {{"a@x.ru", "S"}}},
      {"code sample before a tag",
       "```\nfn f() { let s = \"}\"; }\n```\n" R"({"do":"mail_draft","to":"a@x.ru","subject":"S"})",
       {{"a@x.ru", "S"}}},
      {"closing brace with nothing open", R"(} {"do":"mail_draft","to":"a@x.ru","subject":"S"})", {{"a@x.ru", "S"}}},
      {"unclosed tag", R"({"do":"mail_draft","to":"a@x.ru","subject":"S")", {}},
      {"quotes in prose outside braces", R"(Он сказал "ну {"do":"mail_draft","to":"a@x.ru","subject":"S"})",
       {{"a@x.ru", "S"}}},
  };
  for (const TagCase& c : cases) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& draft : extract_mail_draft_inputs(c.reply)) found.emplace_back(draft.to, draft.subject);
    EXPECT_EQ(found, c.to_and_subject) << c.label;
  }
}

TEST(MailDraftTagsTest, FillsTheDraftFields) {
  // Recipients and subject lose their outer spaces, but the body keeps its own. Values of the
  // wrong type do not spoil the tag: the number in bcc gives an empty field, and the 3 among the
  // attachments is skipped.
  auto drafts = extract_mail_draft_inputs(
      R"({"do":"mail_draft","to":" a@x.ru ","cc":" c@x.ru","bcc":7,"subject":" Счёт ","body":" B \n",)"
      R"("attachments":["/d/a.pdf",3,"/d/b.xlsx"],"inReplyTo":"<m1@x>"})");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].to, "a@x.ru");
  EXPECT_EQ(drafts[0].cc, "c@x.ru");
  EXPECT_EQ(drafts[0].bcc, "");
  EXPECT_EQ(drafts[0].subject, "Счёт");
  EXPECT_EQ(drafts[0].body, " B \n");
  EXPECT_EQ(drafts[0].attachments, (std::vector<std::string>{"/d/a.pdf", "/d/b.xlsx"}));
  EXPECT_EQ(drafts[0].in_reply_to, "<m1@x>");

  // The snake case key decides as soon as it is present, even when it is null or a number: the
  // second case yields no reference although inReplyTo holds "<b>". The camelCase key is read only
  // when the other is absent.
  const std::pair<const char*, std::optional<std::string>> references[] = {
      {R"("in_reply_to":"<a>","inReplyTo":"<b>")", "<a>"},
      {R"("in_reply_to":null,"inReplyTo":"<b>")", std::nullopt},
      {R"("in_reply_to":5)", std::nullopt},
      {R"("inReplyTo":"<b>")", "<b>"},
      {R"("x":1)", std::nullopt},
  };
  for (const auto& [members, expected] : references) {
    // The recipient is just "a" and still gives a draft, so the reader asks for a recipient that
    // is not empty and leaves the form of the address to later steps.
    auto found = extract_mail_draft_inputs(std::string(R"({"do":"mail_draft","to":"a","subject":"s",)") + members + "}");
    ASSERT_EQ(found.size(), 1u) << members;
    EXPECT_EQ(found[0].in_reply_to, expected) << members;
    EXPECT_TRUE(found[0].attachments.empty());
  }
}

TEST(MailDraftTagsTest, AMegabyteOfBracesIsReadInOnePass) {
  const std::string tag = R"({"do":"mail_draft","to":"a@x.ru","subject":"S"})";
  // Both fillers are 1 MiB: 2^20 opening braces, or 2^19 pairs of two characters. They strain the
  // scan differently, as the first never closes and the second closes at once.
  const std::string opens(1 << 20, '{');
  std::string pairs;
  for (int i = 0; i < (1 << 19); ++i) pairs += "{}";
  // Quadratic scanning of these would take minutes; one pass takes milliseconds.
  EXPECT_EQ(extract_mail_draft_inputs(opens + tag).size(), 1u);
  EXPECT_EQ(extract_mail_draft_inputs(pairs + tag).size(), 1u);
  // Here the unclosed braces follow the tag, so a draft already found must survive a tail that
  // never closes.
  EXPECT_EQ(extract_mail_draft_inputs(tag + opens).size(), 1u);
}

}  // namespace
}  // namespace tolva::shell
