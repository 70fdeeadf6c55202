// Secret masking: secrets that must disappear, texts that must survive apart from white-space and
// JSON normalisation, JSON values masked in place, and hostile input.
#include "harness/redaction.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace tolva::harness {
namespace {

const std::string kR(kRedacted);
const std::string kClosed(kClosedFileMarker);
const std::string kTg = "[REDACTED_TG_TOKEN]";

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

class RedactSensitive : public ::testing::TestWithParam<Case> {};

TEST_P(RedactSensitive, GivesTheExpectedText) {
  const Case& c = GetParam();
  EXPECT_EQ(redact_sensitive(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, RedactSensitive,
    ::testing::Values(
        Case{"env_file_in_url_any_case", "fetch https://x.io/app/.Env?x=1 now", kClosed},
        Case{"env_inside_a_word", "prod.environment.yaml", kClosed},
        Case{"ssh_key_file", "cat ~/.ssh/id_ed25519.pub", kClosed},
        Case{"secrets_folder", "ls SECRETS/db", kClosed},
        Case{"json_object_keys_sorted", R"({"user": "ivan", "Password": 123456})",
             R"({"Password":"[REDACTED]","user":"ivan"})"},
        Case{"nested_tokens_at_every_depth", R"([{"token":"a"},{"x":[{"Token":"b","n":1}]}])",
             R"([{"token":"[REDACTED]"},{"x":[{"Token":"[REDACTED]","n":1}]}])"},
        Case{"segment_named_json_keys",
             R"({"accessToken":"a","X-Api-Key":"b","privateKey":"c","db_pwd":"d","passwd":"e","user_credentials":"f","auth":"g"})",
             R"({"X-Api-Key":"[REDACTED]","accessToken":"[REDACTED]","auth":"[REDACTED]","db_pwd":"[REDACTED]","passwd":"[REDACTED]","privateKey":"[REDACTED]","user_credentials":"[REDACTED]"})"},
        Case{"sentence_then_embedded_json", R"(Вызов с {"q": "погода", "api_key": "abc"} готов)",
             R"(Вызов с {"api_key":"[REDACTED]","q":"погода"} готов)"},
        Case{"escaped_json_string_value", R"(payload="{\"password\": \"hunter2\"}")",
             R"(payload="{\"password\": \"[REDACTED]\"}")"},
        Case{"broken_json_bare_number", R"([1, {"password": 123456} oops)", R"([1, {"password": [REDACTED]} oops)"},
        Case{"broken_json_quoted_value", R"({"secret": "s3", "x": )", R"({"secret": "[REDACTED]", "x":)"},
        Case{"bearer_header", "Authorization: Bearer abc.def", "Authorization: Bearer " + kR},
        Case{"quoted_header_in_curl", R"(curl -H "Authorization: Basic dXNlcjpwYXNz" url)",
             R"(curl -H "Authorization: Basic )" + kR + " url"},
        Case{"other_schemes_kept", "authorization: NTLM abc Authorization: api-key k1",
             "authorization: NTLM " + kR + " Authorization: api-key " + kR},
        Case{"token_right_after_authorization", "Authorization: plainsecret rest", "Authorization: " + kR + " rest"},
        Case{"lone_bearer_masks_next", "use bearer abc", "use bearer " + kR},
        Case{"bearer_bearer_masks_the_third", "bearer Bearer abc def", "bearer Bearer " + kR + " def"},
        Case{"url_query_token", "GET https://h.example/cb?state=1&token=abc", "GET " + kR},
        Case{"option_assignment", "run --password=hunter2 -v", "run " + kR + " -v"},
        Case{"option_with_value", "run --token abc --api-key def", "run --token " + kR + " --api-key " + kR},
        Case{"name_colon_value", "password: hunter2 X-Auth-Token: t1", "password: " + kR + " X-Auth-Token: " + kR},
        Case{"name_colon_value_one_token", R"({"clientSecret":42})", R"({"clientSecret":"[REDACTED]"})"},
        Case{"camel_case_assignment", "clientSecret=abc privateKey=x", kR + " " + kR},
        Case{"high_entropy_40", "key " + std::string(20, 'a') + std::string(20, '7'), "key " + kR},
        Case{"quoted_token_with_comma", R"(["AbCdEfGhIjKlMnOpQrStUvWxYz0123",)", kR},
        Case{"quoted_token_with_comma_as_token", R"(id: "AbCdEfGhIjKlMnOpQrStUvWxYz0123",)", "id: " + kR},
        Case{"known_prefixes", "sk-proj-1 ghp_abc github_pat_11AB AKIAIOSFODNN7 xoxb-1 eyJhbGci",
             kR + " " + kR + " " + kR + " " + kR + " " + kR + " " + kR},
        Case{"telegram_token", "через 123456789:" + std::string(35, 'A') + " ok", "через " + kTg + " ok"},
        Case{"telegram_token_in_bot_path", "https://api.telegram.org/bot123456789:" + std::string(35, 'A') + "/x",
             "https://api.telegram.org/bot" + kTg + "/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forms the masking once let through: a credential after an authorisation header name glued to
// it or set apart by ":" or "=", names that end in a secret word, blanks around the separator,
// keys of a known shape glued to the text before them, and the password of a URL's user part;
// each in upper and lower case.
const std::string kSk = "sk-proj-AbCdEf0123456789";
const std::string kBot = "123456789:" + std::string(35, 'A');
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnX2FiY2RlZlhZWl8tMDEyMzQ1Njc4OQ";
INSTANTIATE_TEST_SUITE_P(
    Gaps, RedactSensitive,
    ::testing::Values(
        Case{"glued_bearer", "Authorization:Bearer abc123 next", "Authorization:Bearer " + kR + " next"},
        Case{"glued_bearer_upper", "AUTHORIZATION:BEARER abc123", "AUTHORIZATION:BEARER " + kR},
        Case{"glued_bearer_lower", "authorization:bearer abc123", "authorization:bearer " + kR},
        Case{"equals_bearer", "Authorization=Bearer x", "Authorization=Bearer " + kR},
        Case{"equals_bearer_lower", "authorization=bearer x", "authorization=bearer " + kR},
        Case{"blanks_around_equals_bearer", "Authorization = Bearer x", "Authorization = Bearer " + kR},
        Case{"equals_then_blank", "Authorization= Bearer x", "Authorization= Bearer " + kR},
        Case{"glued_plain_credential", "Authorization:plainsecret rest", kR + " rest"},
        Case{"proxy_basic", "Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic " + kR},
        Case{"proxy_basic_upper", "PROXY-AUTHORIZATION: BASIC dXNlcjpwYXNz", "PROXY-AUTHORIZATION: BASIC " + kR},
        Case{"proxy_glued_lower", "proxy-authorization:basic dXNlcjpwYXNz", "proxy-authorization:basic " + kR},
        Case{"name_ending_in_password", "PGPASSWORD=abc psql", kR + " psql"},
        Case{"name_ending_in_password_lower", "pgpassword=abc", kR},
        Case{"names_ending_in_secret_words", "DB_ROOTSECRET: a GITHUBTOKEN: b MYAPIKEY=c", "DB_ROOTSECRET: " + kR + " GITHUBTOKEN: " + kR + " " + kR},
        Case{"blanks_around_equals", "password = hunter2 ok", "password = " + kR + " ok"},
        Case{"blanks_around_equals_upper", "PASSWORD = hunter2", "PASSWORD = " + kR},
        Case{"blanks_around_colon", "Password : hunter2", "Password : " + kR},
        Case{"blank_before_equals", "password =hunter2", "password " + kR},
        Case{"blank_after_equals", "password= hunter2", "password= " + kR},
        Case{"option_equals_then_blank", "--password= hunter2", "--password= " + kR},
        Case{"key_glued_after_colon", "ключ:" + kSk, "ключ:" + kR},
        Case{"key_glued_after_colon_upper", "КЛЮЧ:SK-PROJ-ABCDEF0123456789", "КЛЮЧ:" + kR},
        Case{"key_in_a_url_query", "url=https://x/?a=" + kSk, "url=https://x/?a=" + kR},
        Case{"key_in_angle_brackets", "<" + kSk + ">", "<" + kR + ">"},
        Case{"bot_token_glued_after_colon", "токен:" + kBot, "токен:" + kTg},
        Case{"aws_key_id_in_a_url_query", "https://x.example/?key=AKIAIOSFODNN7EXAMPLE&n=1",
             "https://x.example/?key=" + kR + "&n=1"},
        Case{"aws_key_id_glued_after_colon", "key:AKIAIOSFODNN7EXAMPLE", "key:" + kR},
        Case{"aws_prefix_is_case_sensitive", "note:akiaiosfodnn7example", "note:akiaiosfodnn7example"},
        Case{"jwt_in_a_url_fragment", "https://x.example/cb#jwt=" + kJwt + "&state=s1",
             "https://x.example/cb#jwt=" + kR + "&state=s1"},
        Case{"jwt_glued_ending_a_sentence", "(jwt:" + kJwt + ".)", "(jwt:" + kR + ".)"},
        Case{"short_jwt_prefix_is_a_word", "x=eyJob", "x=eyJob"},
        Case{"url_password", "git clone https://ivan:hunter2@git.example/r.git",
             "git clone https://ivan:" + kR + "@git.example/r.git"},
        Case{"url_password_in_a_variable", "DATABASE_URL=postgres://admin:p%40ss@db:5432/app",
             "DATABASE_URL=postgres://admin:" + kR + "@db:5432/app"},
        Case{"url_password_in_quotes", R"(curl "HTTPS://u:pw@h.example")", R"(curl "HTTPS://u:)" + kR + R"(@h.example")"},
        Case{"url_password_with_an_at_sign", "ftp://u:p@ss@h.example/f", "ftp://u:" + kR + "@h.example/f"},
        Case{"quoted_value_with_blanks_after_colon", R"(password: "hunter 2 with spaces" ok)", "password: " + kR + " ok"},
        Case{"quoted_value_with_blanks_after_equals", "PASSWORD = 'correct horse battery' ok",
             "PASSWORD = " + kR + " ok"},
        Case{"quoted_value_with_blanks_after_option", R"(run --password "a b c" -v)", "run --password " + kR + " -v"},
        Case{"quoted_value_with_blanks_glued_to_colon", R"(secret:"a b", next)", kR + " next"},
        Case{"quoted_value_with_blanks_glued_to_equals", R"(--token='a b' -v)", kR + " -v"},
        Case{"quoted_value_with_a_colon_inside", R"(api_key : "abc:def ghi" ok password: it's fine, isn't it)",
             "api_key : " + kR + " ok password: " + kR + " fine, isn't it"},
        Case{"unclosed_quoted_value_masks_one_word", R"(password: "abc and the rest of the text)",
             "password: " + kR + " and the rest of the text"}),
    [](const auto& info) { return std::string(info.param.name); });

// A secret option and its value as items of an argument list: a list printed by a tool (a failed
// command's argv) and a JSON array of arguments. Each item was masked on its own, so the value
// after "--password" stayed in the clear.
INSTANTIATE_TEST_SUITE_P(
    ArgumentLists, RedactSensitive,
    ::testing::Values(
        Case{"printed_list", "Command '['mysql', '--password', 'hunter2', '-h', 'db']' returned non-zero exit status 1.",
             "Command '['mysql', '--password', " + kR + " '-h', 'db']' returned non-zero exit status 1."},
        Case{"printed_list_in_double_quotes", R"(argv: ("psql", "--api-key", "k1"))",
             R"(argv: ("psql", "--api-key", )" + kR},
        Case{"json_array", R"({"args":["mysql","--password","hunter2","--user","ivan"]})",
             R"({"args":["mysql","--password","[REDACTED]","--user","ivan"]})"},
        Case{"json_array_number_value", R"(run ["--token", 123456, "-v"])", R"(run ["--token","[REDACTED]","-v"])"},
        Case{"json_array_option_last", R"(["cli","--password"])", R"(["cli","--password"])"},
        Case{"json_array_plain_options", R"(["--user","ivan","--tokens","5"])", R"(["--user","ivan","--tokens","5"])"}),
    [](const auto& info) { return std::string(info.param.name); });

// A long random token set off as code in Markdown or in Russian quotes: the backticks and the
// guillemets are not part of the token, so the random-token test failed on them and the key
// stayed in the clear. Short words in the same marks stay.
const std::string kRandom = "AbCdEf1234567890AbCdEf1234567890";
INSTANTIATE_TEST_SUITE_P(
    QuotedTokens, RedactSensitive,
    ::testing::Values(
        Case{"markdown_code", "Ключ: `" + kRandom + "` готов", "Ключ: " + kR + " готов"},
        Case{"markdown_code_in_a_list", "токены `" + kRandom + "`, `x`", "токены " + kR + " `x`"},
        Case{"guillemets", "ключ «" + kRandom + "», дальше", "ключ " + kR + " дальше"},
        Case{"known_prefix_in_guillemets", "«ghp_abc»", kR},
        Case{"secret_name_in_backticks", "`password`: hunter2", "`password`: " + kR},
        Case{"short_words_stay", "`make build` и «готово»", "`make build` и «готово»"}),
    [](const auto& info) { return std::string(info.param.name); });

// A private key printed by a tool: its Base64 lines hold slashes, so most of them passed the
// random-token test and the key reached the journal almost whole. The body of the block goes;
// its armour lines, a block cut off before its end, and public blocks are what the cases show.
const std::string kPemBody = "MIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8PbnGy0AHB7MaBCDEFg\nab+/cdEF/ijkl==\n";
INSTANTIATE_TEST_SUITE_P(
    PrivateKeys, RedactSensitive,
    ::testing::Values(
        Case{"rsa_block_in_tool_output",
             "cat deploy.pem\n-----BEGIN RSA PRIVATE KEY-----\n" + kPemBody + "-----END RSA PRIVATE KEY-----\nok",
             "cat deploy.pem -----BEGIN RSA PRIVATE KEY----- " + kR + " -----END RSA PRIVATE KEY----- ok"},
        Case{"lower_case_armour", "-----begin private key-----\n" + kPemBody + "-----end private key-----",
             "-----begin private key----- " + kR + " -----end private key-----"},
        Case{"block_cut_before_its_end", "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + kPemBody + "b3Bl/bn",
             "key: -----BEGIN OPENSSH PRIVATE KEY----- " + kR},
        Case{"two_blocks", "-----BEGIN EC PRIVATE KEY-----\nab/cd\n-----END EC PRIVATE KEY----- and "
                           "-----BEGIN PGP PRIVATE KEY BLOCK-----\nef/gh\n-----END PGP PRIVATE KEY BLOCK-----",
             "-----BEGIN EC PRIVATE KEY----- " + kR + " -----END EC PRIVATE KEY----- and "
             "-----BEGIN PGP PRIVATE KEY BLOCK----- " + kR + " -----END PGP PRIVATE KEY BLOCK-----"},
        Case{"block_in_a_json_string",
             R"({"content":"-----BEGIN ENCRYPTED PRIVATE KEY-----\nab/cd+ef\n-----END ENCRYPTED PRIVATE KEY-----\n"})",
             R"({"content":"-----BEGIN ENCRYPTED PRIVATE KEY----- [REDACTED] -----END ENCRYPTED PRIVATE KEY-----"})"},
        Case{"public_blocks_stay", "-----BEGIN CERTIFICATE-----\nMIIB/abc\n-----END CERTIFICATE-----",
             "-----BEGIN CERTIFICATE----- MIIB/abc -----END CERTIFICATE-----"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Unchanged, RedactSensitive,
    ::testing::Values(
        Case{"author_header", "Author: Ivan Petrov", "Author: Ivan Petrov"},
        Case{"author_option_and_model_settings", "--author=Ivan max_tokens=1024 tokenizer=bpe tokens: 12",
             "--author=Ivan max_tokens=1024 tokenizer=bpe tokens: 12"},
        Case{"multi_line_text", "Отчёт готов:\n  строк   12\n\tфайл report.xlsx\r\n", "Отчёт готов: строк 12 файл report.xlsx"},
        Case{"bearer_last_word", "the token type is bearer", "the token type is bearer"},
        Case{"short_and_lower_tokens", std::string(26, 'a') + "1 " + std::string(40, 'q'),
             std::string(26, 'a') + "1 " + std::string(40, 'q')},
        Case{"long_path", "/usr/local/share/applications/Some-Long-Name42.desktop",
             "/usr/local/share/applications/Some-Long-Name42.desktop"},
        Case{"json_normalised", R"({ "b": 1, "a": [1, 2.5, -3, 1e300, 18446744073709551615], "a2": "\u0436\n" })",
             R"({"a":[1,2.5,-3,1e+300,18446744073709551615],"a2":"ж","b":1})"},
        Case{"json_keys_that_name_no_secret", R"({"tokens":3,"author":"Ann","max_tokens":5,"tokenizer":"bpe","keyboard":"ru"})",
             R"({"author":"Ann","keyboard":"ru","max_tokens":5,"tokenizer":"bpe","tokens":3})"},
        Case{"json_duplicate_key_keeps_last", R"({"a":1,"a":2})", R"({"a":2})"},
        Case{"broken_json_left_as_text", R"({"a": [1, 2})", R"({"a": [1, 2})"},
        Case{"brackets_in_prose", "see [note] and {x}", "see [note] and {x}"},
        Case{"words_that_only_contain_a_prefix", "risk-assessment-of-the-desk-lamps desk-1234567890abc",
             "risk-assessment-of-the-desk-lamps desk-1234567890abc"},
        Case{"short_key_shape_in_brackets", "<sk-1>", "<sk-1>"},
        Case{"urls_without_a_password", "ssh://git@h.example/r http://localhost:8080/x https://h.example/p:q@r mailto:a:b@c",
             "ssh://git@h.example/r http://localhost:8080/x https://h.example/p:q@r mailto:a:b@c"},
        Case{"blanks_around_a_plain_name", "author = Ivan tokens = 12 max_tokens: 5",
             "author = Ivan tokens = 12 max_tokens: 5"},
        Case{"deep_nesting_not_parsed", std::string(300, '[') + "1" + std::string(300, ']'),
             std::string(300, '[') + "1" + std::string(300, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

// Strings inside a JSON value are masked by the whole algorithm; the value stays JSON of the same
// shape, so it can be stored and read back.
TEST(RedactJsonValue, MasksInPlaceAndKeepsTheShape) {
  nlohmann::json value = {
      {"args",
       {{"cmd", "curl -H 'Authorization: Bearer abc'"},
        {"file", "/app/.env"},
        {"nested", R"({"password":"x","n":1})"},
        {"list", {"ok", "sk-live-123", 5, nullptr, true}}}},
      {"count", 3},
      {"api_key", {{"deep", 1}}}};
  redact_json_value(value);
  nlohmann::json expected = {
      {"args",
       {{"cmd", "curl -H 'Authorization: Bearer [REDACTED]"},
        {"file", kClosed},
        {"nested", R"({"n":1,"password":"[REDACTED]"})"},
        {"list", {"ok", kR, 5, nullptr, true}}}},
      {"count", 3},
      {"api_key", kR}};
  EXPECT_EQ(value, expected);
  EXPECT_EQ(nlohmann::json::parse(value.dump()), expected);
}

TEST(RedactJsonValue, SurvivesNestingDeeperThanTheCallStack) {
  nlohmann::json value = "password=x";
  for (int i = 0; i < 200000; ++i) value = nlohmann::json::array({std::move(value)});
  redact_json_value(value);
  const nlohmann::json* inner = &value;
  while (inner->is_array()) inner = &(*inner)[0];
  EXPECT_EQ(*inner, kR);
}

// Hostile tool output: the closed-file test sees everything, the rest is capped and the cut marked.
TEST(RedactSensitiveLimits, LongInputIsCappedAndMarked) {
  std::string words;
  while (words.size() < 3 * kRedactionInputCap) words += "слово ";
  std::string out = redact_sensitive(words);
  ASSERT_GE(out.size(), kCutMarker.size());
  EXPECT_EQ(out.substr(out.size() - kCutMarker.size()), kCutMarker);
  EXPECT_LE(out.size(), kRedactionInputCap + 1 + kCutMarker.size());
  EXPECT_EQ(out.substr(0, 10), "слово");

  EXPECT_EQ(redact_sensitive(std::string(kRedactionInputCap + 10, 'x') + " /home/u/.env"), kClosed);
}

TEST(RedactSensitiveLimits, EndlessOpeningBracketsAndQuotesFinish) {
  std::string brackets(kRedactionInputCap - 1, '[');
  EXPECT_EQ(redact_sensitive(brackets), brackets);
  std::string quotes;
  while (quotes.size() < kRedactionInputCap - 20) quotes += "\"token\": \"\\";
  EXPECT_FALSE(redact_sensitive(quotes).empty());
  std::string urls;  // one token of thousands of user parts
  while (urls.size() < kRedactionInputCap - 20) urls += "://u:p@";
  EXPECT_EQ(redact_sensitive(urls).find("u:p@"), std::string::npos);
}

struct TokenCase {
  const char* token;
  bool prefix;
  bool entropy;
};

TEST(TokenTests, PrefixAndEntropy) {
  const TokenCase cases[] = {
      {"sk-", true, false},
      {"SK-abc", true, false},
      {"sk", false, false},
      {"akia1234", false, false},
      {"AKIA1234", true, false},
      {"eyj0", false, false},
      {"(eyJ0eXAi),", true, false},
      {"github_pa", false, false},
      {"aB3dE6gH9jK2mN5pQ8sT1vW4yZ7b", false, true},   // 28, three classes
      {"aB3dE6gH9jK2mN5pQ8sT1vW4yZ7", false, false},   // 27
      {"abcdefghijklmnopqrstuvwxyzabcd", false, false},  // one class
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123+-.=_", false, true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ/0123456", false, false},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456ж", false, false},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(has_secret_prefix(c.token), c.prefix) << c.token;
    EXPECT_EQ(is_high_entropy_token(c.token), c.entropy) << c.token;
  }
}

}  // namespace
}  // namespace tolva::harness
