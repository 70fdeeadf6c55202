// Control tags in answers sent to Telegram: what is cut out of the reply and which file
// requests are read out of it.
#include "telegram/control_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::telegram {
namespace {

struct TagCase {
  const char* label;
  std::string answer;
  std::string stripped;
  std::vector<FileRequest> requests;
};

TEST(ControlTags, StripsRemovableTagsAndReadsFileRequests) {
  const TagCase cases[] = {
      {"say only", R"({"do":"say","text":"Привет"})", "", {}},
      {"done and a file with blanks",
       "Готово. " R"({"do":"tg_send_file","path":"  ~/Documents/a.pdf ","caption":" отчёт  "})" "\n",
       "Готово.",
       {{"~/Documents/a.pdf", "отчёт"}}},
      {"file tag without path", R"(Вот. {"do":"tg_send_file","caption":"x"})", "Вот.", {}},
      {"file tag with a blank path", R"(Вот. {"do":"tg_send_file","path":"   "})", "Вот.", {}},
      {"path that is no string", R"({"do":"tg_send_file","path":5})", "", {}},
      {"caption that is no string", R"({"do":"tg_send_file","path":"/a","caption":1})", "", {{"/a", ""}}},
      {"companion task", R"(Передаю. {"do":"companion_task","to":"analyst","task":"сверить итоги"})", "Передаю.",
       {}},
      {"other do stays", R"(a {"do":"dance"} b)", R"(a {"do":"dance"} b)", {}},
      {"invalid JSON stays", "a {a} b", "a {a} b", {}},
      {"brace in a string", R"(x {"do":"cmd","cmd":"echo }"} y)", "x  y", {}},
      {"escaped quote", R"(x {"do":"say","text":"\"}\""} y)", "x  y", {}},
      {"nested removed with the outer tag", R"(a {"do":"mail_draft","x":{"do":"say"}} b)", "a  b", {}},
      {"say inside a kept object stays", R"(a {"plan":{"do":"say","text":"t"}} b)",
       R"(a {"plan":{"do":"say","text":"t"}} b)", {}},
      {"lone opening brace hides nothing", R"(if (x) { y(); {"do":"tg_send_file","path":"/r.pdf"} end)",
       "if (x) { y();  end", {{"/r.pdf", ""}}},
      {"two requests in order",
       R"({"do":"tg_send_file","path":"/a"} и {"do":"tg_send_file","path":"/b","caption":"c"})", "и",
       {{"/a", ""}, {"/b", "c"}}},
      {"the word only in a value", R"({"do":"say","text":"\"tg_send_file\""})", "", {}},
      {"no tags: trimmed", "  \n Ответ \n ", "Ответ", {}},
  };
  for (const TagCase& c : cases) {
    EXPECT_EQ(strip_control_tags_for_telegram(c.answer), c.stripped) << c.label;
    EXPECT_EQ(extract_tg_file_requests(c.answer), c.requests) << c.label;
  }
}

}  // namespace
}  // namespace tolva::telegram
