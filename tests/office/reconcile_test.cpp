// Table reconciliation over real files: pairing by key with the tolerance, the one-sided rows,
// the column choice, the Markdown summary and the three-sheet workbook as openpyxl reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "office/reconcile.h"
#include "office/table_readers.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::TempWorkspace;

// Keys and amounts are joined raw, with no quoting, so a semicolon, quote or line break inside a
// value would shift the columns. The semicolon leaves the comma free for decimals such as
// "100,00".
std::string csv(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out = "Ключ;Сумма\n";
  for (const auto& [key, amount] : rows) out += key + ";" + amount + "\n";
  return out;
}

// A failed call returns an empty report after recording the failure, so the caller's later checks
// fail on plain zeros instead of dereferencing a missing value.
ReconcileReport reconcile_ok(const fs::path& a, const fs::path& b, const std::optional<std::string>& key = std::nullopt,
                             const std::optional<std::string>& amount = std::nullopt,
                             const std::optional<std::string>& report = std::nullopt) {
  auto r = reconcile_tables(a.string(), b.string(), key, amount, report);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : ReconcileReport{};
}

// Flattens one-sided rows into a string, so a single comparison fixes their keys, amounts and
// order. std::to_string writes a double with six decimals, hence "[K 100.000000]" in the
// expectations.
std::string pairs(const std::vector<ReconcileMissingRow>& rows) {
  std::string out;
  for (const auto& row : rows) out += "[" + row.key + " " + std::to_string(row.amount) + "]";
  return out;
}

TEST(Reconcile, PairsRowsByKeyWithinTheTolerance) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> a, b;
    // The row counts cover the rows that take part, not the lines of the file: a row with an empty
    // key or a totals label is left out.
    uint64_t rows_a, rows_b, exact;
    std::vector<std::vector<double>> mismatches;  // amount_a, amount_b, delta
    std::string only_a, only_b;
  };
  // A difference of 0.005 is an exact match and one of 0.02 is not. Within one key, exact pairs
  // are taken first in any order: A's 100 skips B's 150 and takes the later 100. What remains is
  // paired as mismatches, and any surplus is one-sided. "Итого" is dropped in any letter case, but
  // "Итого:" with its colon is an ordinary key. An empty or unreadable amount counts as zero, so
  // "abc" matches "0".
  const std::vector<Case> cases = {
      {"case and spaces", {{" Key-1 ", "100,000"}}, {{"key-1", "100,005"}}, 1, 1, 1, {}, "", ""},
      {"two hundredths", {{"K", "100,00"}}, {{" k ", "100,02"}}, 1, 1, 0, {{100.0, 100.02, 100.0 - 100.02}}, "", ""},
      {"crossed order", {{"K", "100"}, {"K", "200"}}, {{"K", "200"}, {"K", "100"}}, 2, 2, 2, {}, "", ""},
      {"one too many in A", {{"K", "100"}, {"K", "100"}}, {{"K", "100"}}, 2, 1, 1, {}, "[K 100.000000]", ""},
      {"mismatch then leftover", {{"K", "100"}}, {{"K", "150"}, {"K", "170"}}, 1, 2, 0, {{100, 150, -50}}, "",
       "[K 170.000000]"},
      {"match with the later row", {{"K", "100"}}, {{"K", "150"}, {"K", "100"}}, 1, 2, 1, {}, "", "[K 150.000000]"},
      {"left-out rows, totals rows in any letter case among them, and zero amounts",
       {{"", "5"}, {"итого", "999"}, {"Итого", "1"}, {"ИТОГО", "2"}, {"Итого:", "3"}, {"x", ""}, {"y", "abc"}},
       {{"y", "0"}, {" Итого ", "5"}},
       3, 1, 1, {}, "[Итого: 3.000000][x 0.000000]", ""},
      {"only an empty key", {{"", "5"}}, {{"z", "1"}}, 0, 1, 0, {}, "", "[z 1.000000]"},
  };
  TempWorkspace ws;
  for (const auto& c : cases) {
    const fs::path a = ws.write("a.csv", csv(c.a));
    const fs::path b = ws.write("b.csv", csv(c.b));
    const ReconcileReport r = reconcile_ok(a, b);
    EXPECT_EQ(r.rows_a, c.rows_a) << c.name;
    EXPECT_EQ(r.rows_b, c.rows_b) << c.name;
    EXPECT_EQ(r.exact_matches, c.exact) << c.name;
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(r.amount_mismatches.size(), c.mismatches.size()) << c.name;
    for (size_t i = 0; i < c.mismatches.size(); ++i) {
      EXPECT_DOUBLE_EQ(r.amount_mismatches[i].amount_a, c.mismatches[i][0]) << c.name;
      EXPECT_DOUBLE_EQ(r.amount_mismatches[i].amount_b, c.mismatches[i][1]) << c.name;
      // The two-hundredths case expects 100.0 - 100.02 rather than -0.02, because the rounding
      // left by that subtraction can exceed the few units in the last place that EXPECT_DOUBLE_EQ
      // allows.
      EXPECT_DOUBLE_EQ(r.amount_mismatches[i].delta, c.mismatches[i][2]) << c.name;
    }
    EXPECT_EQ(pairs(r.only_in_a), c.only_a) << c.name;
    EXPECT_EQ(pairs(r.only_in_b), c.only_b) << c.name;
  }
}

// Russian Excel saves a CSV in Windows-1251 with a no-break space between the digit groups of
// every formatted amount; the statement must pair with the same amounts written in UTF-8.
TEST(Reconcile, AStatementSavedInWindows1251KeepsItsGroupedAmounts) {
  TempWorkspace ws;
  // The literals are split after \xA0 because a hex escape takes in every hex digit that follows,
  // so "\xA0234" would be read as one oversized character.
  const fs::path bank = ws.write("bank.csv",
                                 "\xC4\xE0\xF2\xE0;\xD1\xF3\xEC\xEC\xE0;\xCD\xE0\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\n"
                                 "01.01.2026;1\xA0" "234,50;\xAB\xF1\xF7\xB8\xF2\xBB \x97 \xB9 5\n"
                                 "02.01.2026;12\xA0" "000,00;\xE0\xF0\xE5\xED\xE4\xE0\n");
  const fs::path book = ws.write("book.csv", "Дата;Сумма\n01.01.2026;1 234,50\n02.01.2026;12000\n");
  // The bank file has a third, textual column that the book lacks, so the amounts have to be found
  // by their header and not by position from the end.
  const ReconcileReport r = reconcile_ok(bank, book);
  EXPECT_EQ(r.exact_matches, 2u);
  EXPECT_TRUE(r.amount_mismatches.empty());
  // 1234.50 + 12000.00; an amount cut at its no-break space or read as zero would change this
  // total.
  EXPECT_DOUBLE_EQ(r.total_a, 13234.5);
  // Loading the same file directly shows that the text cells are decoded too: row 1 is the first
  // line under the header, column 2 the payment purpose.
  const auto table = load_table_from_path(bank.string());
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ((*table)[1][2], "«счёт» — № 5");
}

TEST(Reconcile, ChoosesColumnsByHintsOrByTheGivenNames) {
  TempWorkspace ws;
  // The last column differs on purpose, 7 against 9, so the totals and deltas below reveal which
  // column supplied the amounts.
  const fs::path a = ws.write("a.csv", "Дата;Номер документа;Сумма в рублях;Комментарий\n01.02;D-1;100;7\n");
  const fs::path b = ws.write("b.csv", "Дата;Номер документа;Сумма в рублях;Комментарий\n01.02;d-1;100;9\n");
  // The leftmost header holding any hint is the key, though "дата" is the last hint.
  const ReconcileReport by_hints = reconcile_ok(a, b);
  EXPECT_EQ(by_hints.exact_matches, 1u);
  EXPECT_EQ(by_hints.total_a, 100);
  // A given name matches regardless of letter case and as part of a header: "ДОКУМЕНТА" finds
  // "Номер документа". The keys D-1 and d-1 then pair.
  const ReconcileReport by_name = reconcile_ok(a, b, "ДОКУМЕНТА", "сумма");
  EXPECT_EQ(by_name.exact_matches, 1u);
  EXPECT_EQ(by_name.total_a, 100);
  // The name is not trimmed, so " сумма " matches no header and the last column holds the amounts.
  const ReconcileReport untrimmed = reconcile_ok(a, b, "документа", " сумма ");
  ASSERT_EQ(untrimmed.amount_mismatches.size(), 1u);
  // 7 - 9 from the comment column, where the amount column would have given 100 on both sides.
  EXPECT_EQ(untrimmed.amount_mismatches[0].delta, -2);

  // No header here holds a hint, so the amounts come from the last column: the total is 10, not
  // the 1 of the middle one.
  const fs::path plain_a = ws.write("pa.csv", "a;b;c\nk;1;10\n");
  const fs::path plain_b = ws.write("pb.csv", "a;b;c\nk;1;10\n");
  const ReconcileReport plain = reconcile_ok(plain_a, plain_b);
  EXPECT_EQ(plain.total_a, 10);
  EXPECT_EQ(plain.exact_matches, 1u);
}

TEST(Reconcile, ReportSummaryJsonAndWorkbook) {
  TempWorkspace ws;
  std::vector<std::pair<std::string, std::string>> a = {{"40702810900000012345", "1 000,50"}, {"only-a", "5"}};
  std::vector<std::pair<std::string, std::string>> b = {{"40702810900000012345", "1000,50"}, {"only-b", "-7,25"}};
  // Thirty keys that differ only in letter case, with B always one higher, give thirty mismatches
  // of -1. That is more than the summary lists.
  for (int i = 1; i <= 30; ++i) {
    a.push_back({"M" + std::to_string(i), std::to_string(i)});
    b.push_back({"m" + std::to_string(i), std::to_string(i + 1)});
  }
  const fs::path pa = ws.write("a.csv", csv(a));
  const fs::path pb = ws.write("b.csv", csv(b));
  // The report goes into a subfolder that nothing in this test creates, so writing it has to
  // create the folder.
  const std::string target = ws.path("отчёты/сверка.xlsx").string();
  const ReconcileReport r = reconcile_ok(pa, pb, std::nullopt, std::nullopt, target);
  EXPECT_EQ(r.rows_a, 32u);
  EXPECT_EQ(r.amount_mismatches.size(), 30u);
  EXPECT_EQ(r.report_xlsx, target);

  // A is 1000.50 + 5 + 465 (1 to 30) = 1470.50, and B is 1000.50 - 7.25 + 495 (2 to 31) = 1488.25.
  // The summary uses the typographic minus in its label, while the workbook below has a plain
  // hyphen.
  std::string expected_summary =
      "| Показатель | Значение |\n| --- | --- |\n| Строк в таблице А | 32 |\n| Строк в таблице Б | 32 |\n"
      "| Итого по таблице А | 1470.50 |\n| Итого по таблице Б | 1488.25 |\n| Разница (А \u2212 Б) | -17.75 |\n"
      "| Точных совпадений | 1 |\n| Расхождений по сумме | 30 |\n| Только в А | 1 |\n| Только в Б | 1 |"
      "\n\n**Расхождения по суммам:**\n\n| Ключ | Сумма А | Сумма Б | Разница |\n| --- | --- | --- | --- |";
  // The summary stops after 25 mismatches though its count says 30. Keys appear in A's spelling,
  // "M1" and not "m1".
  for (int i = 1; i <= 25; ++i) {
    expected_summary += "\n| M" + std::to_string(i) + " | " + std::to_string(i) + ".00 | " + std::to_string(i + 1) +
                        ".00 | -1.00 |";
  }
  EXPECT_EQ(r.markdown_summary, expected_summary);

  // ordered_json keeps insertion order, so the field order is checked as well; plain json would
  // sort the names.
  const nlohmann::ordered_json j = to_json(r);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rows_a", "rows_b", "total_a", "total_b", "total_delta", "exact_matches",
                                            "amount_mismatches", "only_in_a", "only_in_b", "markdown_summary",
                                            "report_xlsx"}));
  EXPECT_EQ(j["only_in_b"].dump(), R"([{"key":"only-b","amount":-7.25}])");
  EXPECT_EQ(j["amount_mismatches"][0].dump(), R"({"key":"M1","amount_a":1.0,"amount_b":2.0,"delta":-1.0})");
  // Without a report path the field is still present, as null; at() would throw if it were
  // missing.
  EXPECT_TRUE(to_json(ReconcileReport{}).at("report_xlsx").is_null());

  const json book = json::parse(testing::python_xlsx_dump(target));
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book[0]["title"], "Сводка");
  EXPECT_EQ(book[0]["rows"], json::parse(R"j([["Показатель", "Значение"], ["Строк А", 32], ["Строк Б", 32],
      ["Итого А", 1470.5], ["Итого Б", 1488.25], ["Дельта (А - Б)", -17.75], ["Совпадений", 1]])j"));
  EXPECT_EQ(book[1]["title"], "Расхождения");
  ASSERT_EQ(book[1]["rows"].size(), 32u);  // header, 30 mismatches, totals
  EXPECT_EQ(book[1]["rows"][1], json::parse(R"(["M1", 1, 2, -1])"));
  // The header is sheet row 1 and the mismatches fill rows 2 to 31, so the sums span B2:B31 and
  // the totals land at index 31.
  EXPECT_EQ(book[1]["rows"][31], json::parse(R"j(["Итого", "=SUM(B2:B31)", "=SUM(C2:C31)", "=SUM(D2:D31)"])j"));
  // openpyxl does not calculate formulas, so these numbers must have been stored beside them: 465
  // - 495 = -30.
  EXPECT_EQ(book[1]["cached"][31], json::parse(R"(["Итого", 465, 495, -30])"));
  EXPECT_EQ(book[2]["title"], "Без пары");
  EXPECT_EQ(book[2]["rows"], json::parse(R"j([["Источник", "Ключ", "Сумма"], ["Только в А", "only-a", 5],
      ["Только в Б", "only-b", -7.25], ["Итого", null, "=SUM(C2:C3)"]])j"));
}

TEST(Reconcile, RefusalsComeBackUnchanged) {
  TempWorkspace ws;
  const fs::path good = ws.write("good.csv", csv({{"k", "1"}}));
  const fs::path header_only = ws.write("header.csv", "Ключ;Сумма\n");
  const fs::path text = ws.write("notes.md", "x");
  const std::string good_bytes = csv({{"k", "1"}});
  const fs::path ledger = ws.write("Проводки.csv", csv({{"k", "2"}}));
  // The link has another name but leads to the compared ledger, so comparing path strings alone
  // would miss the collision.
  fs::create_symlink(ledger, ws.path("ledger-link.csv"));
  struct Case {
    fs::path a, b;
    std::optional<std::string> report;
    std::string error;
  };
  // With both tables missing the error names A, so A is read first. A table with only a header is
  // refused, unlike one whose data rows are all left out, which gives zero rows.
  const std::vector<Case> cases = {
      {ws.path("missing-a.csv"), ws.path("missing-b.csv"), std::nullopt,
       "чтение " + ws.path("missing-a.csv").string() + ": No such file or directory"},
      {good, ws.path("missing-b.csv"), std::nullopt, "чтение " + ws.path("missing-b.csv").string() + ": No such file or directory"},
      {good, header_only, std::nullopt, "обе таблицы должны содержать заголовок и хотя бы одну строку данных"},
      {text, good, std::nullopt, "для сверки ожидается .xlsx, .csv или .tsv (получено .md)"},
      {good, good, ws.path("my.env/r.xlsx").string(), "доступ к закрытому пути запрещён (.env)"},
      // The report written over a compared table would leave a workbook in its place.
      {good, ledger, good.string(), "отчёт сверки нельзя записать поверх сверяемой таблицы: " + good.string()},
      {good, ledger, ws.path("ledger-link.csv").string(),
       "отчёт сверки нельзя записать поверх сверяемой таблицы: " + ws.path("ledger-link.csv").string()},
  };
  for (const auto& c : cases) {
    auto r = reconcile_tables(c.a.string(), c.b.string(), std::nullopt, std::nullopt, c.report);
    ASSERT_FALSE(r.has_value()) << c.error;
    // The whole message is compared; for the link it repeats the path the caller gave, not the
    // file behind it.
    EXPECT_EQ(r.error(), c.error);
  }
  // Each refusal must come before anything is written: no report folder, no changed table and no
  // backup directory.
  EXPECT_FALSE(fs::exists(ws.path("my.env")));
  EXPECT_EQ(ws.read("good.csv"), good_bytes);
  EXPECT_EQ(ws.read("Проводки.csv"), csv({{"k", "2"}}));
  EXPECT_FALSE(fs::exists(ws.path(".tolva-backups")));
}

}  // namespace
}  // namespace tolva::office
