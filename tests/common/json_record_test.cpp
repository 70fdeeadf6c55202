// The declarative record reader, on the records this system really reads: the agent link
// envelope (unknown keys refused, fixed array form), the Telegram settings request (aliases,
// short array form), the mail account file (defaults, u16 ports) and the mail draft request
// (optional text, required positions in the array form).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_record.h"
#include "common/json_write.h"
#include "support/error_of.h"

namespace tolva::jsonio {
namespace {

using testing::error_of;

// Column (1-based, single-line text) of the last character of the first `fragment`.
std::string at_end_of(const std::string& text, const std::string& fragment) {
  // `found` counts from 0, so adding the length gives the 1-based column of the last character:
  // "300" found at offset 5 ends in column 8. Only the first occurrence counts, so a fragment that
  // also appears earlier in the text needs some context in front of it, as ":5" has below.
  const size_t found = text.find(fragment);
  EXPECT_NE(found, std::string::npos) << fragment;
  return " at line 1 column " + std::to_string(found + fragment.size());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced. If `from` is absent, the expectation is recorded as
  // failed and std::string::replace then throws std::out_of_range, so a row cannot quietly run on
  // unchanged text.
  const size_t found = text.find(from);
  EXPECT_NE(found, std::string::npos) << from;
  return text.replace(found, from.size(), to);
}

// The member order matters, because the round-trip test below fills this struct by position.
struct Envelope {
  uint8_t v = 0;
  std::string id, from, to, kind, summary;
  nlohmann::json body;
  std::string created_at;
};

// The reader is built on the first call and shared afterwards. The order of the field calls gives
// the positions in the array form, the order of names in the unknown-key message and the order in
// which missing fields are looked for. Because array_form(8, 8) asks for exactly eight values, an
// array must hold something for `body` too, though the object form may leave it out.
const Record<Envelope>& envelope_reader() {
  static const auto reader = Record<Envelope>("A2aEnvelope")
                                 .required("v", &Envelope::v)
                                 .required("id", &Envelope::id)
                                 .required("from", &Envelope::from)
                                 .required("to", &Envelope::to)
                                 .required("kind", &Envelope::kind)
                                 .required("summary", &Envelope::summary)
                                 .defaulted("body", &Envelope::body)
                                 .required("created_at", &Envelope::created_at)
                                 .refuse_unknown()
                                 .array_form(8, 8);
  return reader;
}

const std::string kEnvelope =
    R"({"v":1,"id":"i","from":"a","to":"b","kind":"k","summary":"s","created_at":"t"})";

TEST(JsonRecord, ReadsEnvelopeInBothForms) {
  // The nested value shows that `body` takes arbitrary JSON unchanged, while the other fields have
  // fixed types.
  auto object = envelope_reader().read_text(replaced(kEnvelope, R"("kind":"k")", R"("kind":"k","body":{"x":[1]})"));
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->v, 1);
  EXPECT_EQ(object->from, "a");
  EXPECT_EQ(object->body, nlohmann::json({{"x", {1}}}));
  EXPECT_EQ(object->created_at, "t");

  // Whitespace after the record is accepted; the " x" case in the next test shows that anything
  // else there is refused.
  auto without_body = envelope_reader().read_text(kEnvelope + " \n\t");
  ASSERT_TRUE(without_body.has_value()) << without_body.error();
  EXPECT_TRUE(without_body->body.is_null());

  // 255 is the largest value that fits the u8 field. The null in the seventh place stands for
  // `body`, which in this form can be empty but not skipped.
  auto array = envelope_reader().read_text(R"([255,"i","a","b","k","s",null,"t"])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->v, 255);
  EXPECT_EQ(array->summary, "s");
  EXPECT_TRUE(array->body.is_null());
}

TEST(JsonRecord, EnvelopeErrorsNameTheFaultAndItsPlace) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
    std::string fault_at;  // the text whose last character is the reported position
  };
  // The names follow the order of the field calls in envelope_reader, so adding or moving a field
  // there changes this text as well.
  const std::string eight_keys =
      "expected one of `v`, `id`, `from`, `to`, `kind`, `summary`, `body`, `created_at`";
  // The position depends on the fault. A missing field is reported at the closing brace, an
  // unknown or repeated key at the end of that key, a wrong scalar at its last character, and a
  // wrong count at the closing bracket. Elements are read before they are counted: [1,2] is too
  // short, but the number in the second place is reported first. A number with a fraction or
  // exponent is a wrong type even when whole, while 300 is the right type with a value out of
  // range.
  const Case cases[] = {
      {"missing created_at", replaced(kEnvelope, R"(,"created_at":"t")", ""),
       "missing field `created_at`", "}"},
      {"ninth key", replaced(kEnvelope, R"("kind")", R"("extra":0,"kind")"),
       "unknown field `extra`, " + eight_keys, R"("extra")"},
      {"key given twice", replaced(kEnvelope, R"("to":"b")", R"("to":"b","to":"c")"),
       "duplicate field `to`", R"("to":"b","to")"},
      {"version too large", replaced(kEnvelope, R"("v":1)", R"("v":300)"),
       "invalid value: integer `300`, expected u8", "300"},
      {"negative version", replaced(kEnvelope, R"("v":1)", R"("v":-1)"),
       "invalid value: integer `-1`, expected u8", "-1"},
      {"version written as float", replaced(kEnvelope, R"("v":1)", R"("v":1.0)"),
       "invalid type: floating point `1.0`, expected u8", "1.0"},
      {"version as exponent", replaced(kEnvelope, R"("v":1)", R"("v":1e0)"),
       "invalid type: floating point `1.0`, expected u8", "1e0"},
      {"null text", replaced(kEnvelope, R"("id":"i")", R"("id":null)"),
       "invalid type: null, expected a string", "null"},
      {"number for text", replaced(kEnvelope, R"("from":"a")", R"("from":5)"),
       "invalid type: integer `5`, expected a string", ":5"},
      {"neither object nor array", "true", "invalid type: boolean `true`, expected struct A2aEnvelope", "true"},
      {"string instead of record", R"("x")", "invalid type: string \"x\", expected struct A2aEnvelope", R"("x")"},
      {"seven values", R"([1,"i","a","b","k","s",null])",
       "invalid length 7, expected struct A2aEnvelope with 8 elements", "]"},
      {"nine values", R"([1,"i","a","b","k","s",null,"t",0])",
       "invalid length 9, expected struct A2aEnvelope with 8 elements", "]"},
      {"wrong type in array form", R"([1,2])", "invalid type: integer `2`, expected a string", ",2"},
      {"text after the record", kEnvelope + " x", "trailing characters", " x"},
  };
  for (const Case& c : cases) {
    auto read = envelope_reader().read_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.what;
    // The expected column is computed from the text itself, so the templates can change without
    // recounting columns by hand.
    EXPECT_EQ(read.error(), c.message + at_end_of(c.text, c.fault_at)) << c.what;
  }
}

TEST(JsonRecord, EnvelopeSurvivesWriteAndRead) {
  // The values are chosen to strain the writer and the reader: Cyrillic text, an emoji,
  // typographic quotes and a body with a nested array all have to come back unchanged.
  const Envelope sent{1, "1767146400000-42", "Вела", "hub agent", "task", "Сверить таблицы 🙂",
                      nlohmann::json{{"rows", {1, 2}}, {"note", "«да»"}}, "2026-12-31T02:00:00.5+00:00"};
  // ordered_json keeps keys in the order of insertion, whereas plain nlohmann::json sorts them.
  // The check of the start of the line below relies on this.
  nlohmann::ordered_json record;
  record["v"] = sent.v;
  record["id"] = sent.id;
  record["from"] = sent.from;
  record["to"] = sent.to;
  record["kind"] = sent.kind;
  record["summary"] = sent.summary;
  record["body"] = sent.body;
  record["created_at"] = sent.created_at;
  const std::string line = write_compact(record);
  EXPECT_EQ(line.rfind(R"({"v":1,"id":"1767146400000-42","from":"Вела",)", 0), 0u) << line;

  auto read = envelope_reader().read_text(line);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->v, sent.v);
  EXPECT_EQ(read->id, sent.id);
  EXPECT_EQ(read->from, sent.from);
  EXPECT_EQ(read->to, sent.to);
  EXPECT_EQ(read->kind, sent.kind);
  EXPECT_EQ(read->summary, sent.summary);
  EXPECT_EQ(read->body, sent.body);
  EXPECT_EQ(read->created_at, sent.created_at);
}

TEST(JsonRecord, ValuesWithoutTextGiveErrorsWithoutPosition) {
  // The value comes from nlohmann's own parser and carries no line or column, so the messages from
  // read_json end without a position.
  nlohmann::json value = nlohmann::json::parse(kEnvelope);
  // 256 is the first value beyond u8. Once the key is erased, the same reader reports a missing
  // field instead.
  value["v"] = 256;
  EXPECT_EQ(error_of(envelope_reader().read_json(value)), "invalid value: integer `256`, expected u8");
  value.erase("v");
  EXPECT_EQ(error_of(envelope_reader().read_json(value)), "missing field `v`");
  // A tree taken out of a larger parsed text can be read with or without positions.
  auto command = parse("{\"args\": {\"env\": [1]}}");
  ASSERT_TRUE(command.has_value());
  // `env` refers into the tree owned by `command`, so `command` must stay alive while it is used.
  // The pointers from find are followed directly because both keys are present in the text above.
  const Node& env = *command->find("args")->find("env");
  EXPECT_EQ(error_of(envelope_reader().read_node(env)),
            "invalid length 1, expected struct A2aEnvelope with 8 elements");
  // Positions refer to the whole parsed text and not to the subtree: the bracket closing [1] is
  // the 20th character of the command. Without the second argument read_node leaves the position
  // out.
  EXPECT_EQ(error_of(envelope_reader().read_node(env, Positions::include)),
            "invalid length 1, expected struct A2aEnvelope with 8 elements at line 1 column 20");
}

struct TelegramSaveReq {
  bool enabled = false;
  std::vector<int64_t> allowed_chat_ids;
  std::vector<int64_t> allowed_user_ids;
  std::string api_base;
};

// The first name in a braced pair is the one used in error messages, the second an alias accepted
// on input. Unknown keys are ignored, since refuse_unknown is not called. The array form needs
// only `enabled`, and places missing at the end keep the defaults of the struct.
const Record<TelegramSaveReq>& telegram_reader() {
  static const auto reader = Record<TelegramSaveReq>("TelegramSaveReq")
                                 .required("enabled", &TelegramSaveReq::enabled)
                                 .defaulted({"allowed_chat_ids", "allowedChatIds"}, &TelegramSaveReq::allowed_chat_ids)
                                 .defaulted({"allowed_user_ids", "allowedUserIds"}, &TelegramSaveReq::allowed_user_ids)
                                 .defaulted({"api_base", "apiBase"}, &TelegramSaveReq::api_base)
                                 .array_form(1, 4);
  return reader;
}

TEST(JsonRecord, TelegramRequestAcceptsAliasesArraysAndDefaults) {
  struct Case {
    std::string text;
    bool enabled;
    std::vector<int64_t> chats, users;
    std::string api_base;
  };
  // The rows mix both spellings, change the key order and include an unknown key. The last row
  // holds both ends of the i64 range, which must arrive without passing through a double.
  const Case cases[] = {
      {R"({"enabled":true})", true, {}, {}, ""},
      {R"({"enabled":false,"allowedChatIds":[-1001234567890],"allowed_user_ids":[42],"other":{"x":1}})", false,
       {-1001234567890}, {42}, ""},
      {R"({"apiBase":"http://127.0.0.1:9","allowedUserIds":[],"enabled":true})", true, {}, {},
       "http://127.0.0.1:9"},
      {R"([true,[1,-2],[3],"http://127.0.0.1:8"])", true, {1, -2}, {3}, "http://127.0.0.1:8"},
      {R"([false])", false, {}, {}, ""},
      {R"([true,[9223372036854775807,-9223372036854775808]])", true, {INT64_MAX, INT64_MIN}, {}, ""},
  };
  for (const Case& c : cases) {
    auto read = telegram_reader().read_text(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(read->enabled, c.enabled) << c.text;
    EXPECT_EQ(read->allowed_chat_ids, c.chats) << c.text;
    EXPECT_EQ(read->allowed_user_ids, c.users) << c.text;
    EXPECT_EQ(read->api_base, c.api_base) << c.text;
  }
}

TEST(JsonRecord, FieldCountWordingNamesEveryFieldWhateverTheBounds) {
  // The bounds are the same as in telegram_reader, but the field_count wording names the total of
  // four fields whether the array is too short or too long. The default wording speaks of "at
  // least" or "at most" instead, as the refusals below show.
  static const auto reader = Record<TelegramSaveReq>("TelegramSaveReq")
                                 .required("enabled", &TelegramSaveReq::enabled)
                                 .defaulted("allowed_chat_ids", &TelegramSaveReq::allowed_chat_ids)
                                 .defaulted("allowed_user_ids", &TelegramSaveReq::allowed_user_ids)
                                 .defaulted("api_base", &TelegramSaveReq::api_base)
                                 .array_form(1, 4, LengthWording::field_count);
  EXPECT_TRUE(reader.read_text("[true]"));
  // The two arrays have zero and five values, one below the lower bound and one above the upper.
  for (const char* text : {"[]", R"([true,[],[],"",0])"}) {
    auto read = reader.read_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find("expected struct TelegramSaveReq with 4 elements at line 1"), std::string::npos)
        << read.error();
  }
}

TEST(JsonRecord, TelegramRequestRefusals) {
  // Both spellings fill one field, so giving both is a duplicate, named by the first spelling
  // whichever came first. A duplicate is noticed while members are read and a missing field only
  // afterwards: the third row also lacks `enabled` but reports the duplicate. A default applies
  // only to an absent key, so null is still refused. 9223372036854775808 is one above the i64
  // maximum and still parses as an integer, hence "invalid value" and not "invalid type".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"enabled":true,"api_base":"a","apiBase":"b"})", "duplicate field `api_base`"},
      {R"({"apiBase":"b","enabled":true,"api_base":"a"})", "duplicate field `api_base`"},
      {R"({"allowedChatIds":[],"allowedChatIds":[]})", "duplicate field `allowed_chat_ids`"},
      {R"({"api_base":"a"})", "missing field `enabled`"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled":true,"api_base":null})", "invalid type: null, expected a string"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":true,"allowed_chat_ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"enabled":true,"allowed_chat_ids":["7"]})", "invalid type: string \"7\", expected i64"},
      {R"({"enabled":true,"allowed_user_ids":[9223372036854775808]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"enabled":true,"allowed_user_ids":5})", "invalid type: integer `5`, expected a sequence"},
      {R"([])", "invalid length 0, expected struct TelegramSaveReq with at least 1 element"},
      {R"([true,[],[],"",0])", "invalid length 5, expected struct TelegramSaveReq with at most 4 elements"},
      {R"(null)", "invalid type: null, expected struct TelegramSaveReq"},
      {R"(12)", "invalid type: integer `12`, expected struct TelegramSaveReq"},
  };
  for (const auto& [text, message] : cases) {
    auto tree = parse(text);
    // All the texts are well-formed JSON, so any refusal must come from the record reader.
    // read_node is called without positions, which keeps the expected messages short.
    ASSERT_TRUE(tree.has_value()) << text;
    auto read = telegram_reader().read_node(*tree);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

// The member initialisers are the defaults seen when an optional key is absent, so `tls` is on
// unless the file turns it off.
struct MailAccountConfig {
  std::string email;
  std::string display_name;
  std::string imap_host;
  uint16_t imap_port = 0;
  std::string smtp_host;
  uint16_t smtp_port = 0;
  bool tls = true;
};

// Without array_form this record can be read only from an object, and without refuse_unknown extra
// keys such as "note" are skipped.
const Record<MailAccountConfig>& mail_account_reader() {
  static const auto reader = Record<MailAccountConfig>("MailAccountConfig")
                                 .required("email", &MailAccountConfig::email)
                                 .defaulted("display_name", &MailAccountConfig::display_name)
                                 .required("imap_host", &MailAccountConfig::imap_host)
                                 .required("imap_port", &MailAccountConfig::imap_port)
                                 .required("smtp_host", &MailAccountConfig::smtp_host)
                                 .required("smtp_port", &MailAccountConfig::smtp_port)
                                 .defaulted("tls", &MailAccountConfig::tls);
  return reader;
}

TEST(JsonRecord, MailAccountFileDefaultsRangesAndLinePositions) {
  // 65535 is the highest u16 port and must be accepted; 70000 in the table below is refused.
  // `display_name` and `tls` are left out to check their defaults.
  auto full = mail_account_reader().read_text(
      "{\n  \"email\": \"anna@example.org\",\n  \"imap_host\": \"127.0.0.1\",\n  \"imap_port\": 65535,\n"
      "  \"smtp_host\": \"127.0.0.1\",\n  \"smtp_port\": 465,\n  \"note\": \"ignored\"\n}");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->display_name, "");
  EXPECT_TRUE(full->tls);
  EXPECT_EQ(full->imap_port, 65535);
  EXPECT_EQ(full->smtp_port, 465);

  const std::pair<std::string, std::string> cases[] = {
      // Required fields are reported in field order, at the closing brace.
      {"{\n  \"smtp_port\": 1,\n  \"email\": \"e\"\n}", "missing field `imap_host` at line 4 column 1"},
      {"{\"email\":\"e\",\"imap_host\":\"h\",\"imap_port\":70000}",
       "invalid value: integer `70000`, expected u16 at line 1 column 46"},
      {"{\"email\":\"e\",\"imap_host\":\"h\",\"imap_port\":1,\"smtp_host\":\"h\",\"smtp_port\":2,\"tls\":1}",
       "invalid type: integer `1`, expected a boolean at line 1 column 80"},
      {"{\"email\":\"e\",\"imap_host\":\"h\",\"imap_port\":1,\"smtp_host\":\"h\",\"smtp_port\":2}\n}",
       "trailing characters at line 2 column 1"},
      {"{\"email\":\"e\",\n\"email\":\"f\"}", "duplicate field `email` at line 2 column 7"},
  };
  for (const auto& [text, message] : cases) {
    auto read = mail_account_reader().read_text(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

struct MailDraftReq {
  std::string to, cc, bcc, subject, body;
  std::vector<std::string> attachments;
  // An optional field accepts null as well as a missing key, and both leave it empty. A plain
  // std::string field refuses null.
  std::optional<std::string> in_reply_to;
};

// The lower bound of 5 follows from `body`, the last required field, being the fifth one. `cc` and
// `bcc` may be omitted from an object, but an array must fill their places to reach the fields
// behind them.
const Record<MailDraftReq>& draft_reader() {
  static const auto reader = Record<MailDraftReq>("MailDraftReq")
                                 .required("to", &MailDraftReq::to)
                                 .defaulted("cc", &MailDraftReq::cc)
                                 .defaulted("bcc", &MailDraftReq::bcc)
                                 .required("subject", &MailDraftReq::subject)
                                 .required("body", &MailDraftReq::body)
                                 .defaulted("attachments", &MailDraftReq::attachments)
                                 .defaulted({"in_reply_to", "inReplyTo"}, &MailDraftReq::in_reply_to)
                                 .array_form(5, 7);
  return reader;
}

TEST(JsonRecord, DraftRequestOptionalTextAndRequiredPositions) {
  auto with_reply = draft_reader().read_text(
      R"({"to":"a@b","subject":"Тема","body":"Текст","attachments":["/tmp/x.pdf"],"inReplyTo":"<m@1>"})");
  ASSERT_TRUE(with_reply.has_value()) << with_reply.error();
  EXPECT_EQ(with_reply->subject, "Тема");
  EXPECT_EQ(with_reply->attachments, std::vector<std::string>{"/tmp/x.pdf"});
  EXPECT_EQ(with_reply->in_reply_to, "<m@1>");

  // Null in the seventh place is a valid way to give no reply id, while the empty strings before
  // it stand for `cc` and `bcc`.
  auto null_reply = draft_reader().read_text(R"(["a@b","","","s","b",[],null])");
  ASSERT_TRUE(null_reply.has_value()) << null_reply.error();
  EXPECT_FALSE(null_reply->in_reply_to.has_value());

  // This is the shortest accepted array. `attachments` and `in_reply_to` lie beyond its end and
  // keep their defaults.
  auto five = draft_reader().read_text(R"(["a@b","c@d","","s","b"])");
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->cc, "c@d");
  EXPECT_TRUE(five->attachments.empty());
  EXPECT_FALSE(five->in_reply_to.has_value());

  // The duplicate row has to use two different spellings, because nlohmann::json keeps only one
  // member per key and would merge an exact repeat before the reader saw it. The second spelling
  // counts as given even though its value is null. The first row lacks `subject` too, but `to`
  // comes first in field order.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"cc":"x","body":"b"})", "missing field `to`"},
      {R"({"body":"b","to":"a"})", "missing field `subject`"},
      {R"({"to":"a","subject":"s","body":"b","in_reply_to":5})", "invalid type: integer `5`, expected a string"},
      {R"({"to":"a","subject":"s","body":"b","attachments":[null]})", "invalid type: null, expected a string"},
      {R"({"to":"a","subject":"s","body":"b","inReplyTo":"x","in_reply_to":null})", "duplicate field `in_reply_to`"},
      {R"(["a","","","s"])", "invalid length 4, expected struct MailDraftReq with at least 5 elements"},
  };
  for (const auto& [text, message] : refusals) {
    auto read = draft_reader().read_json(nlohmann::json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

// A nested record with its own reader. `count` keeps 0 when the key is absent.
struct Line {
  std::string sku;
  uint32_t count = 0;
};
struct Order {
  std::vector<Line> lines;
  std::optional<Line> gift;
  double total = 0;
  int32_t shift = 0;
};

TEST(JsonRecord, NestedRecordsAndUnknownKeyLists) {
  // line_reader serves both the list elements and the optional gift. Its refusal of unknown keys
  // applies only inside a Line; the surrounding Order would ignore an extra key.
  const auto line_reader = Record<Line>("Line").required("sku", &Line::sku).defaulted("count", &Line::count).refuse_unknown();
  const auto order_reader = Record<Order>("Order")
                                .required("lines", &Order::lines, line_reader)
                                .defaulted("gift", &Order::gift, line_reader)
                                .defaulted("total", &Order::total)
                                .defaulted("shift", &Order::shift);

  // The second line and the gift omit `count`, the integer 3 is accepted for the double field, and
  // the shift is the lowest i32 value.
  auto order = order_reader.read_text(
      R"({"lines":[{"sku":"a","count":2},{"sku":"b"}],"gift":{"sku":"g"},"total":3,"shift":-2147483648})");
  ASSERT_TRUE(order.has_value()) << order.error();
  ASSERT_EQ(order->lines.size(), 2u);
  EXPECT_EQ(order->lines[0].count, 2u);
  EXPECT_EQ(order->lines[1].sku, "b");
  ASSERT_TRUE(order->gift.has_value());
  EXPECT_EQ(order->gift->sku, "g");
  EXPECT_DOUBLE_EQ(order->total, 3.0);
  EXPECT_EQ(order->shift, INT32_MIN);

  // A value of the wrong container type is reported at its opening bracket, such as column 10 for
  // the map given as `lines`, while a wrong scalar is reported at its last character. Inside a
  // list the position belongs to the element: the empty object in the second row closes in column
  // 24. The null gift is accepted, so the fifth row gets as far as the fault in `total`.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"lines":[{"sku":"a","n":1}]})", "unknown field `n`, expected `sku` or `count` at line 1 column 24"},
      {R"({"lines":[{"sku":"a"},{}]})", "missing field `sku` at line 1 column 24"},
      {R"({"lines":{"sku":"a"}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"lines":[["a"]]})", "invalid type: sequence, expected struct Line at line 1 column 11"},
      {R"({"lines":[],"gift":null,"total":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 35"},
      {R"({"lines":[],"shift":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
  };
  for (const auto& [text, message] : cases) {
    auto read = order_reader.read_text(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }

  // These records have no fields and one field, to cover the remaining wordings for an unknown
  // key. Two names are joined by "or", as for Line, and the eight of the envelope are introduced
  // by "one of".
  struct Empty {};
  struct One {
    int8_t a = 0;
  };
  EXPECT_EQ(error_of(Record<Empty>("Empty").refuse_unknown().read_text(R"({"x":1})")),
            "unknown field `x`, there are no fields at line 1 column 4");
  // The same text passes once refuse_unknown is left out, even though the record has no field to
  // receive the value.
  EXPECT_TRUE(Record<Empty>("Empty").read_text(R"({"x":1})").has_value());
  const auto one = Record<One>("One").required("a", &One::a).refuse_unknown();
  // The required `a` is missing here too, but the unknown key is reported because it is met while
  // the members are still being read.
  EXPECT_EQ(error_of(one.read_text(R"({"b":1})")), "unknown field `b`, expected `a` at line 1 column 4");
  // -129 is one below the i8 minimum of -128. The value starts in column 6, and its last digit
  // stands in column 9.
  EXPECT_EQ(error_of(one.read_text(R"({"a":-129})")), "invalid value: integer `-129`, expected i8 at line 1 column 9");
  // No array_form was declared, so an array is refused as a wrong type at its opening bracket, and
  // its length is not considered.
  EXPECT_EQ(error_of(one.read_text(R"([1])")), "invalid type: sequence, expected struct One at line 1 column 1");
}

}  // namespace
}  // namespace tolva::jsonio
