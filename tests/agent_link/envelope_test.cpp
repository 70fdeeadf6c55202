// Envelopes: making, validating, the JSON form written and read.
#include "agent_link/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_of.h"

namespace tolva::agent_link {
namespace {

using testing::error_of;
using namespace std::chrono_literals;

// Each "ж" is one character but two bytes in UTF-8, so cyrillic(280) takes 560 bytes. A limit that
// counted bytes would refuse texts these tests expect to pass.
std::string cyrillic(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "ж";
  return out;
}

// 2025-03-09T07:05:41.120Z
const TimePoint kMoment = TimePoint(1741503941120ms);

TEST(Envelope, CreateTrimsStampsAndNumbers) {
  // The clock moves only when the test sets it, so the id's prefix and created_at can be compared
  // with exact values.
  ManualClock clock(kMoment);
  auto made = A2aEnvelope::create("  Вела \n", "\tpeer ", " task ", "  сделай  ", nlohmann::json{{"b", 1}}, clock);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->v, 1);
  EXPECT_EQ(made->from, "Вела");
  EXPECT_EQ(made->to, "peer");
  EXPECT_EQ(made->kind, "task");
  EXPECT_EQ(made->summary, "сделай");
  EXPECT_EQ(made->body, (nlohmann::json{{"b", 1}}));
  // The 120 ms past the second appear as three digits. The whole second set at the end of this
  // test prints no fraction at all.
  EXPECT_EQ(made->created_at, "2025-03-09T07:05:41.120+00:00");
  ASSERT_TRUE(made->id.starts_with("1741503941120-")) << made->id;
  // The prefix is 13 digits of milliseconds and a dash, so the random part starts at index 14.
  const std::string random = made->id.substr(14);
  ASSERT_FALSE(random.empty());
  EXPECT_TRUE(random == "0" || random.front() != '0') << "no leading zeros: " << random;
  // The random part is read as a decimal number and must fit in 32 bits.
  EXPECT_LE(std::stoull(random), 0xffffffffULL);

  // The same millisecond, independent random parts.
  auto second = A2aEnvelope::create("a", "b", "", "", nullptr, clock);
  auto third = A2aEnvelope::create("a", "b", "", "", nullptr, clock);
  // Both were made with an empty kind and summary: creation demands neither.
  ASSERT_TRUE(second && third);
  EXPECT_TRUE(second->id.starts_with("1741503941120-"));
  EXPECT_NE(second->id, third->id);
  clock.set(TimePoint(1741503941000ms));
  EXPECT_EQ(A2aEnvelope::create("a", "b", "", "", nullptr, clock)->created_at, "2025-03-09T07:05:41+00:00");
}

// Creation trims first and validates after. 280 letters between four spaces are 284 characters as
// given, yet pass; a recipient of three spaces becomes empty and is refused.
TEST(Envelope, CreateRefusesWhatValidationRefuses) {
  struct Case {
    std::string from, to, summary;
    std::string error;  // empty: made
  } cases[] = {
      {"a", "b", cyrillic(280), ""},
      {"a", "b", "  " + cyrillic(280) + "  ", ""},  // trimmed before it is counted
      {"a", "b", cyrillic(281), "summary A2A-конверта превышает 280 символов"},
      {"a", "   ", "s", "поля id, from и to в A2A-конверте обязательны"},
      {"", "b", "s", "поля id, from и to в A2A-конверте обязательны"},
  };
  for (const Case& c : cases) {
    auto made = A2aEnvelope::create(c.from, c.to, "k", c.summary, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(made) << made.error();
    } else {
      EXPECT_EQ(error_of(made), c.error) << c.from << "|" << c.to;
    }
  }
}

TEST(Envelope, ValidationChecksInOrderAndNothingElse) {
  // An empty kind, an empty summary and a created_at that is no time all pass.
  A2aEnvelope good{1, "1-2", "a", "b", "", "", nullptr, "not a time"};
  EXPECT_TRUE(good.validate());
  A2aEnvelope v2 = good;
  v2.v = 2;
  // The id is wrong as well, but the error names the version, which is checked first.
  v2.id = "";
  EXPECT_EQ(error_of(v2.validate()), "неподдерживаемая версия конверта A2A: 2");
  A2aEnvelope blank_id = good;
  // U+00A0, the no-break space, counts as blank too. The summary is also too long here, which
  // shows that the required fields are checked before the length.
  blank_id.id = " \u00a0";
  blank_id.summary = cyrillic(300);
  EXPECT_EQ(error_of(blank_id.validate()), "поля id, from и to в A2A-конверте обязательны");
  A2aEnvelope long_untrimmed = good;
  // 279 letters and two spaces make 281. Validation does not trim, so a summary that creation
  // would have shortened to 279 is refused here.
  long_untrimmed.summary = cyrillic(279) + "  ";  // counted as stored, spaces included
  EXPECT_EQ(error_of(long_untrimmed.validate()), "summary A2A-конверта превышает 280 символов");
}

TEST(Envelope, ReadingAcceptsBothFormsAndRefusesWithTheReadersTexts) {
  const std::string full =
      R"({"created_at":"t","body":{"z":1,"a":[true]},"summary":"s","kind":"k","to":"b","from":"a","id":"7","v":2})";
  auto read = read_envelope(full);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (A2aEnvelope{2, "7", "a", "b", "k", "s", nlohmann::json{{"a", {true}}, {"z", 1}}, "t"}));
  // Reading checks only the form: version 2 fits the field and is read, and it is validation that
  // refuses it.
  EXPECT_FALSE(read->validate());

  // A missing body reads as null, while a missing created_at is refused in the table below.
  auto no_body = read_envelope(R"({"v":1,"id":"7","from":"a","to":"b","kind":"k","summary":"s","created_at":"t"})");
  ASSERT_TRUE(no_body) << no_body.error();
  EXPECT_TRUE(no_body->body.is_null());

  // The array form has no keys, so position alone names the field: v, id, from, to, kind, summary,
  // body, created_at. The body's place must be filled, here with null, or the length is wrong.
  auto array = read_envelope(R"([1,"7","a","b","k","s",null,"t"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *no_body);

  // The texts are compared whole, column included. Columns count from 1 and mark where reading
  // stopped: in {"v":300} column 8 is the number's last digit, and a missing field is noticed only
  // at the closing brace, column 61.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"v":1,"id":"7","from":"a","to":"b","kind":"k","summary":"s"})", "missing field `created_at` at line 1 column 61"},
      {R"({"v":1,"v":1})", "duplicate field `v` at line 1 column 10"},
      {R"({"v":1,"id":"7","from":"a","to":"b","kind":"k","summary":"s","body":1,"created_at":"t","note":""})",
       "unknown field `note`, expected one of `v`, `id`, `from`, `to`, `kind`, `summary`, `body`, `created_at` at "
       "line 1 column 93"},
      {R"({"v":300})", "invalid value: integer `300`, expected u8 at line 1 column 8"},
      {R"({"v":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 8"},
      {R"({"v":1,"id":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"("text")", "invalid type: string \"text\", expected struct A2aEnvelope at line 1 column 6"},
      {R"([1,"7","a","b","k","s",null])", "invalid length 7, expected struct A2aEnvelope with 8 elements at line 1 column 28"},
      {R"([1,"7","a","b","k","s",null,"t",0])", "invalid length 9, expected struct A2aEnvelope with 8 elements at line 1 column 34"},
      {R"([1,"7","a","b","k","s",null,"t"] x)", "trailing characters at line 1 column 34"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read_envelope(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(Envelope, WritingFixesKeyOrderSortsBodyKeysAndRoundTrips) {
  A2aEnvelope envelope{1, "1-2", "Вела", "peer \"x\"", "task", "строка\nвторая",
                       nlohmann::json::parse(R"({"zeta":{"b":2,"a":1},"alpha":"é"})"), "2025-03-09T07:05:41+00:00"};
  const std::string line = write_envelope(envelope);
  // The summary's line break is written as a backslash and an n, so an envelope stays on one line,
  // as the line-based box files need. Cyrillic and accented letters are written as they are.
  EXPECT_EQ(line,
            R"({"v":1,"id":"1-2","from":"Вела","to":"peer \"x\"","kind":"task","summary":"строка\nвторая",)"
            R"("body":{"alpha":"é","zeta":{"a":1,"b":2}},"created_at":"2025-03-09T07:05:41+00:00"})");
  EXPECT_EQ(read_envelope(line), envelope);
  envelope.body = nullptr;
  // A null body is still written out, although the reader would accept its absence.
  EXPECT_NE(write_envelope(envelope).find(R"("body":null,)"), std::string::npos);
}

}  // namespace
}  // namespace tolva::agent_link
