// Markdown tables, delimited text, the text decoder, amounts, header matching and workbook
// parts built by hand where a rule needs a precise input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "office/document_preview.h"
#include "office/markdown_table.h"
#include "office/table_readers.h"
#include "office/zip.h"
#include "support/office_readers.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

TEST(MarkdownTable, RendersEveryRowAtTheWidestWidth) {
  struct Case {
    Table rows;
    std::string text;
  };
  // No rows and rows without cells both give empty text. The widest row sets the width, so a
  // one-cell header over two columns gets an empty second cell. Within a cell a bar is escaped, CR
  // and LF each become a space (hence two spaces in "x  y"), and outer blanks, the no-break space
  // included, are trimmed.
  std::vector<Case> cases = {
      {{}, ""},
      {{{}, {}}, ""},
      {{{"A", "B"}}, "| A | B |\n| --- | --- |"},
      {{{"A"}, {"1", "2"}}, "| A |  |\n| --- | --- |\n| 1 | 2 |"},
      {{{"a|b", "\n", "x\r\ny", "\u00A0 pad \t"}}, "| a\\|b |  | x  y | pad |\n| --- | --- | --- | --- |"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_markdown_table(c.rows), c.text);
}

TEST(MarkdownTable, StopsOnceTheTextPassesItsCap) {
  // A narrow table that pads into a wide one: each line costs three bytes a column.
  Table rows = {Row(100000)};
  for (int i = 0; i < 1000; ++i) rows.push_back({"x"});
  // Uncapped, about a thousand lines of 300,000 bytes each would come to some 300 MB. The cap has
  // to be checked inside a row, since the first line alone is far past it.
  const std::string text = format_markdown_table(rows, 1000);
  EXPECT_GT(text.size(), 1000u);
  // The text may overshoot the cap by no more than the three bytes of one empty column.
  EXPECT_LE(text.size(), 1003u);
  EXPECT_TRUE(text.starts_with("|  |  |"));
  // The header line takes 9 bytes, so the limit of 10 is passed within the separator line. Capped
  // text can therefore end in the middle of a line.
  EXPECT_EQ(format_markdown_table({{"A", "B"}, {"1", "2"}}, 10), "| A | B |\n| ---");
  // The row padded to four columns is "| ab | c |  |  |", 16 bytes, and its line break makes 17.
  // The width argument matters because the padding is counted too.
  EXPECT_EQ(markdown_row_bytes({"ab", "c"}, 4), 5u + 3 * 3 + 3);
}

TEST(MarkdownTable, SplitsLinesIntoTrimmedCells) {
  using Cells = std::vector<std::string>;
  // The outer bars are optional, and an empty cell between two inner bars is kept, so the cells
  // after it do not shift left.
  EXPECT_EQ(split_md_table_row("| a | b |"), (Cells{"a", "b"}));
  EXPECT_EQ(split_md_table_row("a | b"), (Cells{"a", "b"}));
  EXPECT_EQ(split_md_table_row("| a || b |"), (Cells{"a", "", "b"}));
  EXPECT_EQ(split_md_table_row("| a |  | b |"), (Cells{"a", "", "b"}));
  // Even a line with no text gives one empty cell, so the result here is never an empty list.
  EXPECT_EQ(split_md_table_row(""), (Cells{""}));
  EXPECT_EQ(split_md_table_row("|"), (Cells{""}));
  EXPECT_EQ(split_md_table_row("||"), (Cells{""}));
  // Every bar is a boundary, an escaped one too, and the backslash stays with the cell on its
  // left.
  EXPECT_EQ(split_md_table_row("| a\\|b |"), (Cells{"a\\", "b"}));
  const Table table = {{"Дата", "Сумма"}, {"01.02", "1 234,56"}};
  const std::string rendered = format_markdown_table(table);
  // The text after the last line break is the data row, which must come back equal to the cells it
  // was rendered from.
  EXPECT_EQ(split_md_table_row(rendered.substr(rendered.rfind('\n') + 1)), table[1]);
}

TEST(TextDecoding, ChoosesUtf8OrWindows1251ForTheWholeInput) {
  // 0xCF opens a two-byte UTF-8 sequence, but 0xF0 cannot continue it, so the input is read as
  // Windows-1251.
  EXPECT_EQ(decode_utf8_or_cp1251("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
  // Every byte keeps its Windows-1251 meaning: the no-break space between digit groups, dashes,
  // quotes, the euro; only the one unassigned byte, 0x98, reads as "?".
  EXPECT_EQ(decode_utf8_or_cp1251("\xA8\xB8\xB9\x96\x97\xAB\xBB\xA0\x88\x98\xB2\xBF"), "Ёё№–—«»\u00A0€?Ії");
  // A leading byte order mark is dropped; left in place, it would become part of the first
  // header's name.
  EXPECT_EQ(decode_utf8_or_cp1251("\xEF\xBB\xBFПривет"), "Привет");
  // One bad sequence makes the whole input single-byte text, valid UTF-8 bytes included.
  EXPECT_EQ(decode_utf8_or_cp1251("\xD0\x9F \xFF"), "Рџ я");
}

TEST(Delimited, VotesTheSeparatorAndHonoursQuotes) {
  struct Case {
    std::string input;
    Table rows;
  };
  // The most frequent separator wins: two semicolons beat one comma, and two tabs beat none. On a
  // tie the semicolon goes before the comma and the comma before the tab. Quotes hide a separator
  // even when they open in mid-field, and a doubled quote inside them stands for one. Blank lines
  // vanish, but ";;" remains as a row of three empty cells.
  std::vector<Case> cases = {
      {"a;b,c;d", {{"a", "b,c", "d"}}},
      {"a,b;c", {{"a,b", "c"}}},
      {"a\tb,c", {{"a\tb", "c"}}},
      {"a\tb\tc", {{"a", "b", "c"}}},
      {"x,\"a, b\", y ", {{"x", "a, b", "y"}}},
      {"\"say \"\"hi\"\"\",2", {{"say \"hi\"", "2"}}},
      {"ab\"c,d\"e,f", {{"abc,de", "f"}}},
      {"a;b\r\n\r\n  \n;;\r\r\nlast", {{"a", "b"}, {"", "", ""}, {"last"}}},
      {"", {}},
      {"plain", {{"plain"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_delimited_bytes(c.input), c.rows) << c.input;
}

TEST(Delimited, QuotedFieldsMaySpanLinesButStrayQuotesDoNot) {
  // A bank statement with a multi-line payment purpose, in Windows-1251.
  const std::string statement =
      "Дата;Сумма;Назначение\n01.02.2024;1 234,56;\"Оплата по счёту 17\nза январь; без НДС\"\n02.02.2024;-500;Возврат\n";
  // Re-encodes the statement by hand, so both inputs hold the same text. It handles only ASCII,
  // the letters А to я and small ё; another character added to the statement would come out as a
  // wrong byte.
  std::string cp1251;
  for (size_t pos = 0; pos < statement.size();) {
    unsigned char b = static_cast<unsigned char>(statement[pos]);
    if (b < 0x80) {
      cp1251.push_back(statement[pos++]);
      continue;
    }
    // Joins the payload bits of a two-byte UTF-8 sequence: D0 94 gives 0x414, the letter Д.
    char32_t cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(statement[pos + 1]) & 0x3F);
    pos += 2;
    // Windows-1251 keeps А to я in Unicode order from 0xC0, so 0x414 becomes 0xC4. The letter ё
    // lies outside that run and has its own byte.
    cp1251.push_back(cp == U'ё' ? '\xB8' : static_cast<char>(0xC0 + (cp - 0x0410)));
  }
  // The quoted purpose holds both a line break and the separator, and must still be one cell of
  // one row.
  const Table expected = {{"Дата", "Сумма", "Назначение"},
                          {"01.02.2024", "1 234,56", "Оплата по счёту 17\nза январь; без НДС"},
                          {"02.02.2024", "-500", "Возврат"}};
  EXPECT_EQ(read_delimited_bytes(statement), expected);
  EXPECT_EQ(read_delimited_bytes(cp1251), expected);

  // A quote opened mid-field keeps to its line; one never closed falls back to line reading.
  EXPECT_EQ(read_delimited_bytes("a,5\" screen,b\nc,d\n"), (Table{{"a", "5 screen,b"}, {"c", "d"}}));
  // The opening quote is dropped and each line is a row again, where otherwise the rest of the
  // file would end up in one cell.
  EXPECT_EQ(read_delimited_bytes("a,\"open\nb,c\nd,e"), (Table{{"a", "open"}, {"b", "c"}, {"d", "e"}}));
}

TEST(RuNumber, ReadsRussianAmountsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Spaces between digit groups, ordinary or no-break, and currency marks are ignored, and
  // parentheses mean a negative amount. The whole text must be a number: "12abc" and "1e" are
  // refused, not cut to their valid start. A dot together with a comma, the typographic minus, the
  // words for infinity and not-a-number, and a value too large for a double are refused too.
  for (auto c : std::vector<Case>{{"1 234,56", 1234.56},
                                  {"(1 000)", -1000},
                                  {"12,5 руб.", 12.5},
                                  {"₽ 300", 300},
                                  {"1\u00A0000 р", 1000},
                                  {"$-7.25", -7.25},
                                  {"+.5", 0.5},
                                  {"1e3", 1000},
                                  {" 42 ", 42},
                                  {"1.234,56", std::nullopt},
                                  {"−5", std::nullopt},
                                  {"-", std::nullopt},
                                  {"", std::nullopt},
                                  {".", std::nullopt},
                                  {"1e", std::nullopt},
                                  {"12abc", std::nullopt},
                                  {"inf", std::nullopt},
                                  {"NaN", std::nullopt},
                                  {"1e999", std::nullopt}}) {
    auto got = parse_ru_number(c.text);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.value) << c.text;
    }
  }
}

TEST(ColumnDetection, FirstMatchingHeaderWinsElseClampedFallback) {
  // A hint may be any part of a header, so "сумм" finds " Сумма ".
  EXPECT_EQ(detect_col_index({"Дата", " Сумма "}, {"сумм"}, 0), 1u);
  // With no match the fallback 5 is clamped to the last index, 1.
  EXPECT_EQ(detect_col_index({"Дата", " Сумма "}, {"x"}, 5), 1u);
  // Headers are tried from the left, each against every hint, so the first header wins though the
  // second equals the hint exactly.
  EXPECT_EQ(detect_col_index({"СУММА платежа", "Сумма"}, {"дата", "сумма"}, 9), 0u);
  // An empty header row also gives 0, which is not a valid index into it; a caller must check for
  // emptiness first.
  EXPECT_EQ(detect_col_index({}, {"x"}, 3), 0u);
}

// Zips just the given parts, so a test can leave out what a full package would have, such as the
// content types.
std::string workbook(const EntryMap& parts) {
  auto bytes = zip_write_entries(parts);
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

TEST(XlsxRead, PlacesCellsByColumnAndDecidesTheirTexts) {
  // C1 stands before A1 in the markup, yet cells go by reference. Row 2 has no text and is
  // dropped, as is the empty row, and the jump to row 9 adds no blank rows. In row 3 the cell
  // without a reference takes the column after A3. Shared index 7 is past the end of the list, so
  // the cell shows the index itself.
  const std::string sheet =
      "<worksheet><sheetData>"
      "<row r=\"1\"><c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"A1\"><v> 12 </v></c></row>"
      "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"><f>SUM(A1)</f><v></v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c r=\"C3\" t=\"s\"><v>7</v></c>"
      "<c r=\"D3\" t=\"inlineStr\"><is><r><t>Ab</t></r><r><t>cd</t></r></is></c><c r=\"E3\" t=\"s\"><v>1</v></c></row>"
      "<row/><row r=\"9\"><c r=\"AA9\"><v>x&amp;y</v></c><c r=\"ZZZZZ9\"><v>far</v></c></row>"
      "</sheetData></worksheet>";
  const std::string shared = "<sst><si><t>Привет</t></si><si><r><t xml:space=\"preserve\"> rich </t></r><r><t>run</t></r></si><si/></sst>";
  // One target is an absolute path and the other is relative to xl/, and both must resolve. The
  // sheet without a name is called "Лист", and the one whose rId9 has no relationship is skipped,
  // leaving two of three.
  auto sheets = read_xlsx_bytes(workbook({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"Данные\" r:id=\"rId1\"/><sheet r:id=\"rId2\"/><sheet name=\"lost\" r:id=\"rId9\"/></sheets></workbook>"},
                                          {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"/xl/worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
                                          {"xl/sharedStrings.xml", shared},
                                          {"xl/worksheets/sheet1.xml", sheet},
                                          {"xl/worksheets/sheet2.xml", "<worksheet/>"}}));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_EQ((*sheets)[0].name, "Данные");
  EXPECT_EQ((*sheets)[1].name, "Лист");
  EXPECT_TRUE((*sheets)[1].rows.empty());
  // AA is the 27th column, index 26, so 26 empty cells come before its text.
  Row far_row(27);
  far_row[26] = "x&y";
  far_row.push_back("far");  // beyond column XFD: appended, not placed
  const Table expected = {{"12", "", "Привет"}, {"TRUE", "FALSE", "7", "Abcd", " rich run"}, far_row};
  EXPECT_EQ((*sheets)[0].rows, expected);
}

TEST(XlsxRead, FallsBackToWorksheetPartsInByteOrder) {
  // Without xl/workbook.xml the worksheet parts are listed directly and named by their paths. Byte
  // order puts sheet10 before sheet2, and the .rels part is not taken for a sheet.
  auto sheets = read_xlsx_bytes(workbook({{"xl/worksheets/sheet1.xml", "<row><c><v>1</v></c></row>"},
                                          {"xl/worksheets/sheet10.xml", "<row><c><v>10</v></c></row>"},
                                          {"xl/worksheets/sheet2.xml", "<row><c><v>2</v></c></row>"},
                                          {"xl/worksheets/_rels/sheet1.xml.rels", ""}}));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  std::vector<std::string> names;
  for (const auto& s : *sheets) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"xl/worksheets/sheet1.xml", "xl/worksheets/sheet10.xml", "xl/worksheets/sheet2.xml"}));

  // A workbook part that lists no sheets, with no worksheet parts beside it, is an error and not
  // an empty result.
  auto none = read_xlsx_bytes(workbook({{"xl/workbook.xml", "<workbook/>"}}));
  EXPECT_EQ(none.error(), "внутри .xlsx не найдены листы xl/worksheets/*.xml");
  EXPECT_EQ(read_xlsx_bytes("this is plain text and not a zip at all").error(), "не найдена таблица оглавления ZIP (EOCD)");
}

// Writers built on the OpenXML SDK put every SpreadsheetML element under a prefix ("x:row",
// "x:c"); openpyxl and LibreOffice read such a workbook like any other.
TEST(XlsxRead, ElementsUnderANamespacePrefix) {
  const std::string ns = " xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // This package is complete, with content types and root relationships, because openpyxl has to
  // open it as well. The cell A3 uses style 1, whose number format 14 is a built-in date format.
  const std::string package = workbook({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
       "PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
       "PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/><Override "
       "PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"},
      {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Type=\"" +
                          rel + "/officeDocument\" Target=\"/xl/workbook.xml\" Id=\"R1\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Type=\"" + rel +
           "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\" Id=\"R2\"/><Relationship Type=\"" + rel +
           "/sharedStrings\" Target=\"/xl/sharedStrings.xml\" Id=\"R3\"/><Relationship Type=\"" + rel +
           "/styles\" Target=\"/xl/styles.xml\" Id=\"R4\"/></Relationships>"},
      {"xl/workbook.xml", "<x:workbook xmlns:r=\"" + rel + "\"" + ns +
                              "><x:sheets><x:sheet name=\"Выписка\" sheetId=\"1\" r:id=\"R2\"/></x:sheets></x:workbook>"},
      {"xl/sharedStrings.xml", "<x:sst" + ns + "><x:si><x:t>Дата</x:t></x:si><x:si><x:r><x:t>Сум</x:t></x:r><x:r><x:t>ма</x:t></x:r></x:si></x:sst>"},
      {"xl/styles.xml", "<x:styleSheet" + ns + "><x:cellXfs count=\"2\"><x:xf numFmtId=\"0\"/><x:xf numFmtId=\"14\" "
                        "applyNumberFormat=\"1\"/></x:cellXfs></x:styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       "<x:worksheet" + ns + "><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"s\">"
       "<x:v>1</x:v></x:c></x:row><x:row r=\"3\"><x:c r=\"A3\" s=\"1\"><x:v>45366</x:v></x:c><x:c r=\"B3\"><x:f>1+2</x:f>"
       "<x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>"},
  });
  tolva::testing::TempWorkspace ws;
  const auto file = ws.write("prefixed.xlsx", package);
  // openpyxl fixes what the input means before our own readers are checked: row 2 is a gap, and
  // the serial 45366 is 15 March 2024.
  EXPECT_EQ(nlohmann::json::parse(tolva::testing::python_xlsx_dump(file))[0]["rows"],
            nlohmann::json::parse(R"j([["Дата", "Сумма"], [null, null], ["2024-03-15 00:00:00", "=1+2"]])j"));

  auto sheets = read_xlsx_bytes(package);
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 1u);
  EXPECT_EQ((*sheets)[0].name, "Выписка");
  // The table reader drops the missing row 2 and keeps the date as its raw serial number; the
  // formula cell gives its stored value.
  EXPECT_EQ((*sheets)[0].rows, (Table{{"Дата", "Сумма"}, {"45366", "3"}}));

  auto preview = preview_xlsx_bytes(package);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_EQ(preview->size(), 1u);
  EXPECT_EQ((*preview)[0].name, "Выписка");
  // The preview keeps row 2 as a blank row, so positions match the sheet, and shows the date by
  // its style. Formulas go into a separate map by cell address.
  EXPECT_EQ((*preview)[0].rows, (Table{{"Дата", "Сумма"}, {"", ""}, {"2024-03-15", "3"}}));
  EXPECT_EQ((*preview)[0].formulas, (std::map<std::string, std::string>{{"B3", "=1+2"}}));
}

TEST(XlsxRead, ASheetListedOverAndOverIsBounded) {
  std::string sheets;
  // All 140 entries name the same part of just over 1 MB, so the total passes 128 MB only if a
  // part is counted each time it is listed. Counting distinct parts would let a tiny package
  // expand without a limit.
  for (int i = 0; i < 140; ++i) sheets += "<sheet name=\"s" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  const std::string big_sheet = "<worksheet>" + std::string(1 << 20, ' ') + "<row><c><v>1</v></c></row></worksheet>";
  auto result = read_xlsx_bytes(workbook({{"xl/workbook.xml", "<workbook><sheets>" + sheets + "</sheets></workbook>"},
                                          {"xl/_rels/workbook.xml.rels", "<Relationship Id=\"rId1\" Target=\"worksheets/a.xml\"/>"},
                                          {"xl/worksheets/a.xml", big_sheet}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "суммарный размер листов .xlsx превышает 128 МБ");
}

TEST(LoadTable, ResolvesReadsThenChoosesByExtension) {
  tolva::testing::TempWorkspace ws;
  ws.write("a.CSV", "k;v\n1;2\n");
  ws.write("a.ods", "x");
  // The extension is matched regardless of letter case.
  EXPECT_EQ(*load_table_from_path(ws.path("a.CSV").string()), (Table{{"k", "v"}, {"1", "2"}}));
  // An existing file with an unsupported extension is refused for the extension, while a missing
  // one with the same extension reports the read error. The file is therefore read before its type
  // is judged.
  EXPECT_EQ(load_table_from_path(ws.path("a.ods").string()).error(), "для сверки ожидается .xlsx, .csv или .tsv (получено .ods)");
  EXPECT_EQ(load_table_from_path(ws.path("missing.ods").string()).error(),
            "чтение " + ws.path("missing.ods").string() + ": No such file or directory");
  // The path rule answers first: passwd has no table extension either, but the message is about
  // the system directory.
  EXPECT_EQ(load_table_from_path("/etc/passwd").error(),
            "доступ запрещён (system_path): Доступ к системному каталогу ОС `/etc` запрещён");
}

TEST(TableLimits, WideRowsAndManyCellsAreRefusedAndTheBudgetStopsReading) {
  const TableLimits small{.max_columns = 4, .max_cells = 10, .text_budget = kUnboundedTableText};
  // Four columns are exactly at the limit and still allowed; the fifth is refused.
  EXPECT_EQ(read_delimited_bytes("a,b,c,d\n", small), (Table{{"a", "b", "c", "d"}}));
  EXPECT_EQ(read_delimited_bytes("a,b,c,d,e\n", small).error(), "в таблице больше 4 столбцов");
  // Three full rows make 9 cells, and the fourth takes the count past 10.
  EXPECT_EQ(read_delimited_bytes("a,b,c\nd,e,f\ng,h,i\nj,k\n", small).error(), "в таблице больше 10 ячеек");
  // The default limits: a line of 100,000 commas is refused before the lines that would pad to it.
  EXPECT_EQ(read_delimited_bytes(std::string(100000, ',') + "\nx\n").error(), "в таблице больше 16384 столбцов");
  // Reading stops with the row whose text passes the budget.
  const TableLimits budget{.text_budget = 20};
  auto cut = read_delimited_bytes("aaaa;b\nc;d\ne;f\ng;h\n", budget);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, (Table{{"aaaa", "b"}, {"c", "d"}}));

  // A workbook counts the places up to each row's last text; empty cells far out pad nothing.
  std::string far;
  // Counted out to XFD, these thousand rows would be over 16 million places, far past the cell
  // limit. With no text in them they leave no rows at all.
  for (int i = 0; i < 1000; ++i) far += "<row><c r=\"XFD1\"/><c r=\"ZZ1\"><v></v></c></row>";
  far += "<row><c r=\"B1\"><v>b</v></c></row>";
  auto sparse = read_xlsx_bytes(workbook({{"xl/worksheets/sheet1.xml", far}}));
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_EQ(sparse->front().rows, (Table{{"", "b"}}));
  std::string wide;
  // Here the text really is in column 16384, so each row counts in full: 61 rows make 999,424
  // places and the 62nd passes a million.
  for (int i = 0; i < 100; ++i) wide += "<row><c r=\"XFD1\"><v>1</v></c></row>";
  EXPECT_EQ(read_xlsx_bytes(workbook({{"xl/worksheets/sheet1.xml", wide}})).error(), "в таблице больше 1000000 ячеек");
  // The same sheet is accepted with a budget, because reading stops before the cell limit is
  // reached: two rows stay below 100,000 bytes and the third passes it.
  auto first_rows = read_xlsx_bytes(workbook({{"xl/worksheets/sheet1.xml", wide}}), TableLimits{.text_budget = 100000});
  ASSERT_TRUE(first_rows) << first_rows.error();
  EXPECT_EQ(first_rows->front().rows.size(), 3u);  // 49,156 bytes of text a row
  std::string unreferenced = "<row>";
  // Cells without a reference each take the next column, so the 16385th is refused although all of
  // them are empty.
  for (int i = 0; i < 16385; ++i) unreferenced += "<c/>";
  EXPECT_EQ(read_xlsx_bytes(workbook({{"xl/worksheets/sheet1.xml", unreferenced + "</row>"}})).error(),
            "в таблице больше 16384 столбцов");
}

// A shared string stands in every cell that names it, so a few kilobytes of workbook naming one
// long string from many cells would claim gigabytes: the cell texts of a read are bounded, and
// a read with a budget stops within the row that passes it.
TEST(TableLimits, ASharedStringNamedFromManyCellsIsBounded) {
  const std::string shared = "<sst><si><t>" + std::string(size_t{1} << 20, 'x') + "</t></si></sst>";
  std::string row = "<row>";
  // 200 cells naming a string of 1 MiB claim 200 MiB from a package that stores the text once.
  for (int i = 0; i < 200; ++i) row += "<c t=\"s\"><v>0</v></c>";
  const std::string package = workbook({{"xl/sharedStrings.xml", shared}, {"xl/worksheets/sheet1.xml", row + "</row>"}});
  EXPECT_EQ(read_xlsx_bytes(package).error(), "в таблице больше 128 МБ текста");
  auto cut = read_xlsx_bytes(package, TableLimits{.text_budget = size_t{3} << 20});
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_EQ(cut->front().rows.size(), 1u);
  // Three copies fill the 3 MiB budget exactly and the fourth passes it, so the row is cut there
  // with the cells read so far kept.
  EXPECT_EQ(cut->front().rows[0].size(), 4u);
}

}  // namespace
}  // namespace tolva::office
