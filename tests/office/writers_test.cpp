// The Word and Excel writers: the body blocks and sheet parts they build, checked against the
// texts the formats fix, and the files they store opened by python-docx, openpyxl and
// LibreOffice headless.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "office/cell_reference.h"
#include "office/docx_writer.h"
#include "office/number_text.h"
#include "office/xlsx_writer.h"
#include "office/zip.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::TempWorkspace;

// The text goes in as given, so a case that expects escaped output has to pass the entities
// itself, as the ampersand case below does. Bullets and level-four headings are expected in this
// plain form too, with no paragraph properties.
std::string para(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}
// Sizes are in half-points: "32" is a 16 pt title and "24" a 12 pt heading. An empty style leaves
// out the whole w:pPr element, which is the form expected for the title and for a level-three
// heading: bold and sized, but in the default style.
std::string bold(std::string_view style, std::string_view size, std::string_view text) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
  return p + "<w:r><w:rPr><w:b/><w:sz w:val=\"" + std::string(size) + "\"/></w:rPr><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p>";
}
// The string opens w:tbl and does not close it. An expected table is this text, then grid(), then
// the rows, then the closing tag, in that order. Border widths are in eighths of a point, so "4"
// is half a point.
const std::string kBorders =
    "<w:tbl><w:tblPr><w:tblBorders>"
    "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>"
    "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>"
    "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>"
    "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"999999\"/>"
    "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"cccccc\"/>"
    "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"cccccc\"/>"
    "</w:tblBorders></w:tblPr>";
// The column count comes from the header row: a table under "| a | b |" gets two empty gridCol
// elements, whatever the later rows hold.
std::string grid(size_t columns) {
  std::string g = "<w:tblGrid>";
  for (size_t c = 0; c < columns; ++c) g += "<w:gridCol/>";
  return g + "</w:tblGrid>";
}
// A header cell differs only by the bold run property. Empty text still yields a paragraph with an
// empty run, because WordprocessingML requires a paragraph in each table cell.
std::string tcell(std::string_view text, bool header) {
  return std::string("<w:tc><w:p><w:r>") + (header ? "<w:rPr><w:b/></w:rPr>" : "") +
         "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p></w:tc>";
}

// Whole XML strings are compared, so attribute order and the absence of whitespace between
// elements are fixed here as well as the Markdown rules. A change in the writer's markup has to be
// repeated in the helpers above.
TEST(DocxWriter, BodyBlocksFollowTheMarkdownRules) {
  struct Case {
    // No title and a title of spaces give the same result, no title paragraph at all. Otherwise
    // the title is trimmed before it is written.
    std::optional<std::string> title;
    std::string markdown;
    std::string body;
    // The title does not count: a document with a title and no Markdown has 0 blocks. A table
    // counts once, however many rows it has.
    size_t blocks;
  };
  // The data row "| c |" is one cell short of the header, so it is filled up to two columns with
  // an empty cell.
  const std::string two_by_two = kBorders + grid(2) + "<w:tr>" + tcell("a", true) + tcell("b", true) + "</w:tr><w:tr>" +
                                 tcell("c", false) + tcell("", false) + "</w:tr></w:tbl>";
  // A marker counts only with a space and text after it, so "#слово", "#" and "-" stay paragraphs,
  // and four hashes are plain text. A pipe line starts a table only when a separator line follows,
  // with at least two dashes here: "|:--|--|" makes a table, "| - | - |" leaves two paragraphs.
  // The first line without a pipe ends the table, and blank lines add no block. Control characters
  // turn into spaces one for one, so \x1f followed by a space gives two spaces.
  const std::vector<Case> cases = {
      {std::nullopt, "", "", 0},
      {"   ", "\n\n", "", 0},
      {" Отчёт ", "", bold("", "32", "Отчёт"), 0},
      {std::nullopt, "# Раз\n## Два\n### Три\n#### Четыре",
       bold("Heading1", "28", "Раз") + bold("Heading2", "24", "Два") + bold("", "24", "Три") + para("#### Четыре"), 4},
      {std::nullopt, "#слово\n#\n-\n- пункт\n*  звезда ", para("#слово") + para("#") + para("-") +
                                                            para("\u2022 пункт") + para("\u2022 звезда"), 5},
      {std::nullopt, "| a | b |\n|:--|--|\n| c |", two_by_two, 1},
      {std::nullopt, "| a | b |\n| - | - |", para("| a | b |") + para("| - | - |"), 2},
      {std::nullopt, "текст\n| a |", para("текст") + para("| a |"), 2},
      {std::nullopt, "| h |\n|---|\n| d |\n\nпосле",
       kBorders + grid(1) + "<w:tr>" + tcell("h", true) + "</w:tr><w:tr>" + tcell("d", false) + "</w:tr></w:tbl>" +
           para("после"),
       2},
      {std::nullopt, "| h |\n|---|\nбез черты", kBorders + grid(1) + "<w:tr>" + tcell("h", true) + "</w:tr></w:tbl>" +
                                                    para("без черты"), 2},
      {std::nullopt, "A & <b> \"q\" 'x'", para("A &amp; &lt;b&gt; &quot;q&quot; &apos;x&apos;"), 1},
      {"Заг\vловок", "строка\x01с\x1f управляющими", bold("", "32", "Заг ловок") + para("строка с  управляющими"), 1},
  };
  for (const auto& c : cases) {
    // The checks are EXPECT, not ASSERT, so one failing case does not hide those after it, and the
    // Markdown in the message tells which one failed.
    const DocxBody body = build_docx_body(c.title, c.markdown);
    EXPECT_EQ(body.xml, c.body) << c.markdown;
    EXPECT_EQ(body.blocks, c.blocks) << c.markdown;
  }
  // The sample holds a heading, a bullet and a table, because a carriage return left on a line
  // would reach the text of the first two and could keep the separator line from being recognised.
  const std::string lf = "# T\n- i\n| a |\n|--|\n| b |\n";
  std::string crlf;
  // Both branches have to be std::string for the conditional to have one type, hence the
  // one-character string for ordinary characters.
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(build_docx_body("t", crlf).xml, build_docx_body("t", lf).xml);
}

// With no title and no Markdown the package must still be complete: the same five parts, and a
// body whose only child is the section properties.
TEST(DocxWriter, PackageHoldsTheStyledHeadingsAndAnEmptyBodyEndsInSectionProperties) {
  const EntryMap entries = build_docx_package(build_docx_body(std::nullopt, ""));
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  // The expected names stand in byte order, with "[" before "_" before "w". A new part has to be
  // added at its sorted place or the comparison fails.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                             "word/document.xml", "word/styles.xml"}));
  const std::string& document = entries.at("word/document.xml");
  // The schema puts sectPr last in the body, so content must go before it. Here nothing does.
  EXPECT_TRUE(document.ends_with("<w:body><w:sectPr/></w:body></w:document>")) << document;
  // The style sheet needs both entries to take effect: a content type under its absolute part
  // name, and a relationship from the document whose target is relative to the word folder.
  // Without them the Heading1 and Heading2 references would lead nowhere.
  EXPECT_NE(entries.at("[Content_Types].xml").find("PartName=\"/word/styles.xml\""), std::string::npos);
  EXPECT_NE(entries.at("word/_rels/document.xml.rels").find("relationships/styles\" Target=\"styles.xml\""),
            std::string::npos);
  // The XML declaration must be the very first bytes of a part, and the parts carry no trailing
  // newline, so their text stays predictable byte for byte.
  for (const auto& [name, bytes] : entries) {
    EXPECT_TRUE(bytes.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")) << name;
    EXPECT_FALSE(bytes.ends_with("\n")) << name;
  }
}

// The string comparisons above show only that the markup is the expected one. Here two independent
// readers open the stored file, which also exercises the zip container, the content types and the
// relationships.
TEST(DocxWriter, PythonDocxAndLibreOfficeReadTheDocument) {
  TempWorkspace ws;
  // The path has a Cyrillic file name and an "out" folder that this test does not itself create,
  // unlike "lo" further down.
  const fs::path target = ws.path("out/отчёт.docx");
  const std::string markdown =
      "# Итоги квартала\n"
      "Выручка выросла & расходы <снизились>.\n"
      "## Детали\n"
      "- первый пункт\n"
      "* второй\vпункт\n"
      "| Статья | Сумма |\n"
      "|---|---:|\n"
      "| Аренда | 1 200,50 |\n"
      "| Связь |\n";
  auto blocks = write_docx_file(target, "Отчёт\x0b за март", markdown);
  ASSERT_TRUE(blocks.has_value()) << blocks.error();
  // Two headings, one paragraph, two bullets and one table make six; the title is left out of the
  // count.
  EXPECT_EQ(blocks->blocks, 6u);
  EXPECT_EQ(blocks->backup, std::nullopt) << "a new document replaces nothing";

  // The dump pairs a paragraph's style name with its text. The name is "Heading 1", with a space,
  // while the body refers to the style id "Heading1". The title and bullets read as Normal because
  // they carry no style, and the bullet sign is ordinary text. The vertical tab in the title
  // became a space beside the one already there, hence two spaces.
  const json read = json::parse(testing::python_docx_dump(target));
  EXPECT_EQ(read["paragraphs"], json::parse(R"([["Normal", "Отчёт  за март"], ["Heading 1", "Итоги квартала"],
      ["Normal", "Выручка выросла & расходы <снизились>."], ["Heading 2", "Детали"],
      ["Normal", "• первый пункт"], ["Normal", "• второй пункт"]])"));
  // Table text comes back apart from the paragraphs. Amounts stay text as typed, and the short
  // last row has an empty second cell.
  EXPECT_EQ(read["tables"], json::parse(R"([[["Статья", "Сумма"], ["Аренда", "1 200,50"], ["Связь", ""]]])"));

  fs::create_directories(ws.path("lo"));
  // The converted file takes the source's stem, so отчёт.docx is read back as отчёт.txt.
  testing::libreoffice_convert({target}, {"txt:Text (encoded):UTF8"}, ws.path("lo"));
  const std::string text = ws.read("lo/отчёт.txt");
  // Only pieces are looked for, since line breaks and table layout in the text export are
  // LibreOffice's own choice.
  for (const char* piece : {"Отчёт  за март", "Итоги квартала", "Выручка выросла & расходы <снизились>.", "Детали",
                            "• второй пункт", "Аренда", "1 200,50"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
}

// These helpers decide what a cell holds and what it is called, and the sheet tests below build on
// their results.
TEST(XlsxWriter, NumbersColumnsAndSheetNames) {
  // A comma is the decimal mark and ordinary spaces may group digits, so " 1 234,50 " is 1234.5; a
  // no-break space is not accepted. A leading zero ("007"), an exponent or a currency sign keeps
  // the cell as text. So do more than 15 significant digits, which a double cannot hold reliably:
  // "1234567890,123456" has 16. Zeros in front do not count, so "0.0000000000000001" has one
  // significant digit and is a number.
  const std::vector<std::pair<std::string, std::optional<double>>> cells = {
      {"0", 0.0},         {"0,5", 0.5},          {"-12,30", -12.3},  {" 1 234,50 ", 1234.5},
      {"100", 100.0},     {"123456789012345", 123456789012345.0}, {"007", std::nullopt},
      {"1e3", std::nullopt}, {"1\u00A0234", std::nullopt}, {"150 ₽", std::nullopt}, {"", std::nullopt},
      {"40702810900000012345", std::nullopt}, {"1234567890,123456", std::nullopt},
      {"0.0000000000000001", 1e-16}};
  for (const auto& [text, value] : cells) EXPECT_EQ(numeric_cell_value(text), value) << text;

  // The result has the fewest digits that read back as the same double and is written without an
  // exponent, so 5e-7 comes out as "0.0000005". The sign of negative zero is kept.
  const std::vector<std::pair<double, std::string>> numbers = {
      {1234.5, "1234.5"}, {100, "100"}, {-12.3, "-12.3"}, {0.1, "0.1"}, {-0.0, "-0"}, {5e-7, "0.0000005"},
      {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(shortest_decimal(value), text);
  EXPECT_EQ(two_decimals(300.5), "300.50");
  // Unlike shortest_decimal, a value that rounds to zero loses its minus sign.
  EXPECT_EQ(two_decimals(-0.001), "0.00");
  EXPECT_EQ(two_decimals(-12.345), "-12.35");

  // Indexes start at 0 and the letters have no zero digit: after Z (25) comes AA (26), and after
  // ZZ (701) comes AAA (702). XFD is the last column Excel has.
  const std::vector<std::pair<size_t, std::string>> columns = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, letters] : columns) EXPECT_EQ(column_letters(index), letters);

  // The second argument is the sheet's number. It is used only when nothing is left of the name,
  // as in the two checks that follow.
  EXPECT_EQ(sanitize_sheet_name("a*b/c:d?e[f]g\\h", 1), "abcdefgh");
  EXPECT_EQ(sanitize_sheet_name(" */ ", 1), "Лист1");
  EXPECT_EQ(sanitize_sheet_name("", 3), "Лист3");
  // 31 characters after the asterisks go, then the trailing space.
  EXPECT_EQ(sanitize_sheet_name(std::string(9, '*') + "Длинное имя листа для проверки обрезки", 1),
            "Длинное имя листа для проверки");
  // The limit of 31 counts characters, not bytes. Cyrillic letters take two bytes in UTF-8, so a
  // cut by bytes would end far earlier and could split a letter.
  EXPECT_EQ(sanitize_sheet_name("Имя листа из сорока символов ровно, да!", 1), "Имя листа из сорока символов ро");
  // Spreadsheet programs refuse a name that begins or ends with an apostrophe; inside it stays.
  EXPECT_EQ(sanitize_sheet_name("'Итоги'", 1), "Итоги");
  // Spaces and apostrophes are stripped from the ends together; removing one kind once would
  // uncover the other.
  EXPECT_EQ(sanitize_sheet_name(" ' Итоги ' ", 1), "Итоги");
  EXPECT_EQ(sanitize_sheet_name("''", 2), "Лист2");
  EXPECT_EQ(sanitize_sheet_name("Q1'25", 1), "Q1'25");
  // Cutting at 31 leaves the thirty letters and a space, and then the space goes, so the ends have
  // to be trimmed after the cut.
  EXPECT_EQ(sanitize_sheet_name(std::string(30, 'x') + " 'y", 1), std::string(30, 'x'));
}

// Parts are numbered from 1. A failed build is recorded with EXPECT and gives an empty string,
// because a gtest ASSERT cannot be used in a function that returns a value.
std::string sheet_part(const std::vector<SheetInput>& sheets, size_t n = 1) {
  auto package = build_xlsx_package(sheets);
  EXPECT_TRUE(package.has_value()) << package.error();
  return package ? package->entries.at("xl/worksheets/sheet" + std::to_string(n) + ".xml") : "";
}

TEST(XlsxWriter, SheetPartsTypeCellsAndCloseWithTotals) {
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                           R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // The rows are uneven on purpose: the second has no third cell and the third has one more than
  // the header. Sum columns count from 0, so 2 is column C.
  const SheetInput sheet{"S",
                         {{"Дата", "10", "Сумма"}, {"01", "2"}, {"02", "x", "200", "40702810900000012345"}, {"03", "", "100,50"}},
                         {2}};
  // Header cells are styled text even when they look numeric, like "10". An empty string still
  // writes a cell (B4), while a cell absent from its row writes none (C2). The sum runs from row 2
  // to the last data row; its stored value is 200 + 100.5 = 300.5, written with two decimals.
  EXPECT_EQ(sheet_part({sheet}),
            head +
                R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">Дата</t></is></c>)"
                R"(<c r="B1" s="1" t="inlineStr"><is><t xml:space="preserve">10</t></is></c>)"
                R"(<c r="C1" s="1" t="inlineStr"><is><t xml:space="preserve">Сумма</t></is></c></row>)"
                R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">01</t></is></c><c r="B2"><v>2</v></c></row>)"
                R"(<row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve">02</t></is></c>)"
                R"(<c r="B3" t="inlineStr"><is><t xml:space="preserve">x</t></is></c><c r="C3"><v>200</v></c>)"
                R"(<c r="D3" t="inlineStr"><is><t xml:space="preserve">40702810900000012345</t></is></c></row>)"
                R"(<row r="4"><c r="A4" t="inlineStr"><is><t xml:space="preserve">03</t></is></c>)"
                R"(<c r="B4" t="inlineStr"><is><t xml:space="preserve"></t></is></c><c r="C4"><v>100.5</v></c></row>)"
                R"(<row r="5"><c r="A5" s="1" t="inlineStr"><is><t>Итого</t></is></c>)"
                R"(<c r="C5" s="1"><f>SUM(C2:C4)</f><v>300.50</v></c></row>)"
                "</sheetData></worksheet>");

  struct TotalsCase {
    std::vector<size_t> sum_columns;
    std::string totals;  // the last row, or empty for none
  };
  // Column B adds up to 1 + 2.5 = 3.5. In column C only the 7 is a number.
  const Table rows = {{"К", "А", "Б"}, {"k", "1", "150 ₽"}, {"m", "2,5", "7"}};
  // Column 0 holds the label and is not summed, and columns 3 and 9 lie outside the three-column
  // table. In both cases the totals row is still written, with the label alone.
  const std::vector<TotalsCase> cases = {
      {{0}, R"(<row r="4"><c r="A4" s="1" t="inlineStr"><is><t>Итого</t></is></c></row>)"},
      {{3, 9}, R"(<row r="4"><c r="A4" s="1" t="inlineStr"><is><t>Итого</t></is></c></row>)"},
      // A currency-marked amount is text and stays out of the cached total; columns come in
      // column order, each once.
      {{2, 1, 2},
       R"(<row r="4"><c r="A4" s="1" t="inlineStr"><is><t>Итого</t></is></c>)"
       R"(<c r="B4" s="1"><f>SUM(B2:B3)</f><v>3.50</v></c><c r="C4" s="1"><f>SUM(C2:C3)</f><v>7.00</v></c></row>)"},
  };
  for (const auto& c : cases) {
    const std::string part = sheet_part({{"S", rows, c.sum_columns}});
    EXPECT_TRUE(part.ends_with(c.totals + "</sheetData></worksheet>")) << part;
  }
  // A header without data rows gets no totals row, although a sum column was asked for. A sheet
  // with no rows keeps an empty sheetData element.
  EXPECT_EQ(sheet_part({{"S", {{"a", "b"}}, {1}}}).find("Итого"), std::string::npos);
  EXPECT_EQ(sheet_part({{"S", {}, {1}}}), head + "</sheetData></worksheet>");

  const std::string ragged = sheet_part({{"S", {{"a", "b", "c"}, {"d"}, {"e", "f"}}, {}}});
  EXPECT_NE(ragged.find(R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">d</t></is></c></row>)"),
            std::string::npos);
  // Row 3 ends at B3 without being filled up to the header's three cells, and the sheet data
  // closes right after it because no sum columns were given.
  EXPECT_NE(ragged.find(R"(<c r="B3" t="inlineStr"><is><t xml:space="preserve">f</t></is></c></row></sheetData>)"),
            std::string::npos);
}

// Excel compares sheet names without regard to case, so "Имя" and "имя" collide and the later one
// is renamed.
TEST(XlsxWriter, WorkbookListsUniqueSheetsAndCountsRows) {
  const std::string long_name(31, 'x');
  // The third sheet becomes "Имя (3)" because "имя (2)" already takes the number 2. "*?" has no
  // usable character and is named by its position, 4. The last name gives up four letters to make
  // room for " (2)": 27 + 4 = 31.
  auto package = build_xlsx_package({{"Имя", {{"a"}, {"1"}, {"2"}}, {}},
                                     {"имя", {{"a"}, {"1"}, {"2"}, {"3"}, {"4"}}, {0}},
                                     {"Имя", {}, {}},
                                     {"*?", {}, {}},
                                     {long_name, {}, {}},
                                     {long_name, {}, {}}});
  ASSERT_TRUE(package.has_value()) << package.error();
  // Three rows and five rows, headers included. The totals row written for the second sheet is not
  // counted.
  EXPECT_EQ(package->rows, 8u);
  const std::string& workbook = package->entries.at("xl/workbook.xml");
  // The raw string needs its own delimiter, since a name such as "имя (2)" followed by a quote
  // would end a plain one.
  EXPECT_NE(workbook.find(R"x(<sheets><sheet name="Имя" sheetId="1" r:id="rId1"/><sheet name="имя (2)" sheetId="2" )x"
                          R"x(r:id="rId2"/><sheet name="Имя (3)" sheetId="3" r:id="rId3"/>)x"
                          R"x(<sheet name="Лист4" sheetId="4" r:id="rId4"/><sheet name=")x" +
                          long_name + R"x(" sheetId="5" r:id="rId5"/><sheet name=")x" + std::string(27, 'x') +
                          R"x( (2)" sheetId="6" r:id="rId6"/></sheets></workbook>)x"),
            std::string::npos)
      << workbook;
  EXPECT_NE(package->entries.at("xl/_rels/workbook.xml.rels").find(R"(Id="rId6")"), std::string::npos);
  EXPECT_NE(package->entries.at("[Content_Types].xml").find(R"(PartName="/xl/worksheets/sheet6.xml")"),
            std::string::npos);

  TempWorkspace ws;
  // A workbook must have at least one sheet, so an empty list is refused, and no file may appear
  // at the target.
  auto none = write_xlsx_file(ws.path("empty.xlsx"), {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "нельзя создать .xlsx без единого листа");
  EXPECT_FALSE(fs::exists(ws.path("empty.xlsx")));
}

TEST(XlsxWriter, SheetInputJsonForms) {
  // A sheet is either an object or a pair of name and rows. Unknown keys are ignored, and the pair
  // form has no sum columns.
  auto sheets = sheet_inputs_from_json(json::parse(
      R"([{"name": "A", "rows": [["x", "1"]], "sum_columns": [1], "extra": true}, ["B", [["y"]]]])"));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_EQ((*sheets)[0].sum_columns, std::vector<size_t>{1});
  EXPECT_EQ((*sheets)[1].name, "B");
  EXPECT_TRUE((*sheets)[1].sum_columns.empty());
  // Output is in the object form even for a sheet given as a pair, with the empty sum_columns
  // written out.
  EXPECT_EQ(to_json((*sheets)[1]).dump(), R"({"name":"B","rows":[["y"]],"sum_columns":[]})");
  // Refused in turn: no name, a name that is not a string, a negative column, and an object where
  // the list of sheets belongs.
  for (const char* bad : {R"([{"rows": []}])", R"([{"name": 1, "rows": []}])",
                          R"([{"name": "A", "rows": [], "sum_columns": [-1]}])", R"({"name": "A"})"}) {
    EXPECT_FALSE(sheet_inputs_from_json(json::parse(bad)).has_value()) << bad;
  }
}

TEST(XlsxWriter, OpenpyxlAndLibreOfficeReadTheWorkbook) {
  TempWorkspace ws;
  const fs::path target = ws.path("книга.xlsx");
  // Of the four names, one is a duplicate, one is empty after cleaning and one has outer
  // apostrophes, so renaming is checked in real readers too.
  const std::vector<SheetInput> sheets = {
      {"Выписка",
       {{"Счёт", "Описание", "Сумма"},
        {"40702810900000012345", "аренда\vофиса", "1 200,50"},
        {"007", "связь", "-12,30"},
        {"x", "наличные", "150 ₽"}},
       {2}},
      {"Выписка", {{"Ключ"}, {"0,5"}}, {}},
      {"[]", {{"h"}}, {}},
      {"'Архив'", {{"a"}}, {}}};
  auto rows = write_xlsx_file(target, sheets);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // The sheets have 4, 2, 1 and 1 rows; the totals row of the first is not included.
  EXPECT_EQ(rows->rows, 8u);

  const json read = json::parse(testing::python_xlsx_dump(target));
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0]["title"], "Выписка");
  EXPECT_EQ(read[1]["title"], "Выписка (2)");
  EXPECT_EQ(read[2]["title"], "Лист3");
  EXPECT_EQ(read[0]["rows"], json::parse(R"x([["Счёт", "Описание", "Сумма"],
      ["40702810900000012345", "аренда офиса", 1200.5], ["007", "связь", -12.3], ["x", "наличные", "150 ₽"],
      ["Итого", null, "=SUM(C2:C4)"]])x"));
  // The fifth row holds the totals: 1200.5 - 12.3 = 1188.2, with "150 ₽" left out as text. The
  // dump gives formulas under "rows" and stored values under "cached".
  EXPECT_EQ(read[0]["cached"][4][2], 1188.2);
  EXPECT_EQ(read[1]["rows"], json::parse(R"([["Ключ"], [0.5]])"));

  // LibreOffice recalculates on load; its total equals the cached one.
  fs::create_directories(ws.path("lo"));
  // This export writes one file per sheet, named by the workbook's stem, a hyphen and the sheet's
  // name, and the reads below depend on that.
  testing::libreoffice_convert({target}, {"csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"},
                               ws.path("lo"));
  const std::string first = ws.read("lo/книга-Выписка.csv");
  EXPECT_NE(first.find("40702810900000012345,аренда офиса,1200.5"), std::string::npos) << first;
  EXPECT_NE(first.find("Итого,,1188.2"), std::string::npos) << first;
  EXPECT_NE(ws.read("lo/книга-Выписка (2).csv").find("0.5"), std::string::npos);
  EXPECT_NE(ws.read("lo/книга-Лист3.csv").find("h"), std::string::npos);
  // A sheet named with outer apostrophes would be dropped by LibreOffice on load.
  EXPECT_EQ(read[3]["title"], "Архив");
  EXPECT_NE(ws.read("lo/книга-Архив.csv").find("a"), std::string::npos);
}

}  // namespace
}  // namespace tolva::office
