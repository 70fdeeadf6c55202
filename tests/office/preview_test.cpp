// Document previews: the reader chosen by extension and the JSON form; Word blocks on hand-built
// parts (headings, the paragraph numbering shared with patch edits, breaks and tables) and on
// python-docx's file; workbook cells with date styles, formulas and row places on hand-built
// workbooks and on openpyxl's; the date serials; and the size bound.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_write.h"
#include "fixtures.h"
#include "office/document_preview.h"
#include "office/docx_patch.h"
#include "office/safe_path.h"
#include "office/zip.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::TempWorkspace;

// Packs the entries into archive bytes for the tests. If packing fails the test is already marked
// failed, and the empty string returned lets the caller run on without touching a missing value.
std::string zipped(const EntryMap& entries) {
  auto bytes = zip_write_entries(entries);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// The package holds word/document.xml alone, with no content types or relationships, so cases
// built on it need nothing else from the reader. The body is pasted in as raw XML: callers write
// well-formed markup and escape text themselves.
std::string docx_of(const std::string& body) {
  return zipped({{"word/document.xml",
                  R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                  "<w:body>" + body + "<w:sectPr/></w:body></w:document>"}});
}

// One paragraph with one run. An empty style leaves out w:pPr altogether instead of writing an
// empty style name, and an empty text still gives a run with an empty w:t. Neither argument is
// escaped.
std::string p(std::string_view text, std::string_view style = "") {
  std::string props = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
  return "<w:p>" + props + "<w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// The content goes in unchanged, so a case can build a cell with several paragraphs, a nested
// table, or nothing at all.
std::string cell(std::string_view content) { return "<w:tc>" + std::string(content) + "</w:tc>"; }

// Sends the blocks through to_json and the compact writer and parses the result, so the cases
// check the JSON a client receives and not the structs. An absent docx_blocks key reads as an
// empty array. The error is streamed just when the check fails, which matters because error() may
// not be called on a result that holds a value.
json blocks_json(const std::string& body) {
  auto blocks = preview_docx_bytes(docx_of(body));
  EXPECT_TRUE(blocks.has_value()) << blocks.error();
  DocumentPreview preview;
  preview.docx_blocks = blocks.value_or(std::vector<DocxBlockPreview>{});
  return json::parse(jsonio::write_compact(to_json(preview))).value("docx_blocks", json::array());
}

TEST(DocxPreview, BlocksOfHandBuiltParts) {
  struct Case {
    std::string name;
    std::string body;
    std::string blocks;
  };
  // The same box text stands twice, once in mc:Choice and once in mc:Fallback, as Word writes it
  // for older readers. The last case expects it once, on a new line after the anchor's text;
  // reading both branches would double it.
  const std::string textbox = "<w:p><w:r><w:t>якорь</w:t></w:r><w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent>" +
                              p("в рамке") + "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>" +
                              p("в рамке") + "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
  // Numbering behind the expected indexes: empty paragraphs take a number but give no block, while
  // paragraphs in table cells and text boxes take none. In the last case the self-closing
  // paragraph is 0, the anchor 1 and the third 2. Styles match by part of the name, ignoring case:
  // "Heading10" contains "Heading1" and gets level 1, "Subtitle" gets 2 although it also contains
  // "title", and "Heading4" stays a plain paragraph.
  const std::vector<Case> cases = {
      {"an empty paragraph counts without a block", p("Title", "Heading1") + "<w:p></w:p>" + p("Body"),
       R"j([{"kind":"heading","index":0,"level":1,"text":"Title"},{"kind":"paragraph","index":2,"text":"Body"}])j"},
      {"styles by containment and in order",
       p("a", "Heading10") + p("b", "Heading4") + p("c", "Subtitle") + p("d", "heading3") + p("e", "Title"),
       R"j([{"kind":"heading","index":0,"level":1,"text":"a"},{"kind":"paragraph","index":1,"text":"b"},
           {"kind":"heading","index":2,"level":2,"text":"c"},{"kind":"heading","index":3,"level":3,"text":"d"},
           {"kind":"heading","index":4,"level":1,"text":"e"}])j"},
      {"breaks and tabs, deleted runs shown, tab stops are no text",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t> a</w:t><w:br/><w:t>b</w:t><w:tab/>"
       "<w:delText>c</w:delText><w:instrText>PAGE</w:instrText></w:r></w:p>",
       R"j([{"kind":"paragraph","index":0,"text":"a\nb\tc"}])j"},
      {"cells: breaks as spaces, paragraphs joined, empty rows kept, empty tables dropped",
       "<w:tbl><w:tr>" + cell("<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r></w:p>") + cell(p("x") + p("y")) +
           "</w:tr><w:tr>" + cell("<w:p/>") + cell("") + "</w:tr></w:tbl><w:tbl><w:tblPr/></w:tbl>" + p("после"),
       R"j([{"kind":"table","text":"","rows":[["a b","x y"],["",""]]},{"kind":"paragraph","index":0,"text":"после"}])j"},
      {"a table in a cell gives its text to the cell and keeps the outer rows",
       "<w:tbl><w:tr>" + cell(p("раз")) + "</w:tr><w:tr>" + cell("<w:tbl><w:tr>" + cell(p("внутри")) + cell(p("ещё")) +
           "</w:tr></w:tbl>") + cell(p("два")) + "</w:tr></w:tbl>" + p("текст"),
       R"j([{"kind":"table","text":"","rows":[["раз"],["внутри ещё","два"]]},{"kind":"paragraph","index":0,"text":"текст"}])j"},
      {"hyphen marks as their characters, in paragraphs and cells",
       "<w:p><w:r><w:t>Ростов</w:t><w:noBreakHyphen/><w:t>на</w:t><w:softHyphen/><w:t>Дону</w:t></w:r></w:p><w:tbl><w:tr>" +
           cell("<w:p><w:r><w:t>Северо</w:t><w:noBreakHyphen/><w:t>Запад</w:t></w:r></w:p>") + "</w:tr></w:tbl>",
       "[{\"kind\":\"paragraph\",\"index\":0,\"text\":\"Ростов\u2011на\u00adДону\"},"
       "{\"kind\":\"table\",\"text\":\"\",\"rows\":[[\"Северо\u2011Запад\"]]}]"},
      {"a self-closing paragraph and a text box shift nothing",
       "<w:p/>" + textbox + p("третий"),
       R"j([{"kind":"paragraph","index":1,"text":"якорь\nв рамке"},{"kind":"paragraph","index":2,"text":"третий"}])j"},
  };
  // Both sides are compared as parsed JSON, so key order and spacing are free, but the order of
  // blocks, rows and cells is not.
  for (const Case& c : cases) EXPECT_EQ(blocks_json(c.body), json::parse(c.blocks)) << c.name;

  // A readable archive without the document part and bytes that are no archive both come back as
  // errors, not as an empty preview.
  auto missing = preview_docx_bytes(zipped({{"word/other.xml", "<x/>"}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "внутри .docx отсутствует word/document.xml");
  EXPECT_FALSE(preview_docx_bytes("not a zip").has_value());
}

TEST(DocxPreview, EveryShownIndexIsTheParagraphAPatchEditReaches) {
  // Numbers here: the self-closing paragraph is 0, "один" 1, "два" 2, the empty one 3 and "три" 4.
  // The cell and the text box would shift the later ones if either side counted them.
  const std::string body = "<w:p/>" + p("один") + "<w:tbl><w:tr>" + cell(p("ячейка")) + "</w:tr></w:tbl>" +
                           "<w:p><w:r><w:t>два</w:t></w:r><w:r><w:txbxContent>" + p("рамка") + "</w:txbxContent></w:r></w:p>" +
                           p("") + p("три");
  const std::string package = docx_of(body);
  auto blocks = preview_docx_bytes(package);
  ASSERT_TRUE(blocks.has_value()) << blocks.error();
  size_t checked = 0;
  for (const DocxBlockPreview& block : *blocks) {
    // Table blocks carry no index, so there is no paragraph edit to try for them.
    if (!block.index) continue;
    // Every round patches the untouched package, so one replacement cannot hide or imitate
    // another.
    auto patched = patch_docx_bytes(package, {{*block.index, std::nullopt, "ЗАМЕНА", std::nullopt}});
    ASSERT_TRUE(patched.has_value()) << patched.error();
    auto after = preview_docx_bytes(patched->bytes);
    ASSERT_TRUE(after.has_value());
    size_t replaced = 0;
    for (const DocxBlockPreview& b : *after) {
      // The text must equal the replacement exactly. For paragraph 2 this means that nothing of
      // its text box may remain in the block after the edit.
      if (b.text == "ЗАМЕНА") {
        EXPECT_EQ(b.index, block.index) << block.text;
        ++replaced;
      }
    }
    // Zero would mean that the edit landed where the preview shows nothing, two that it reached
    // more than one paragraph.
    EXPECT_EQ(replaced, 1u) << block.text;
    ++checked;
  }
  // Paragraphs 1, 2 and 4 have text and so a block with an index. The count keeps the test from
  // passing when the loop had nothing to check.
  EXPECT_EQ(checked, 3u);
}

TEST(DocxPreview, PythonDocxFile) {
  const auto& fx = testing::office_fixtures();
  auto preview = preview_document(fx.py_docx.string());
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->format, "docx");
  EXPECT_TRUE(preview->editable);
  const json read = json::parse(testing::python_docx_dump(fx.py_docx));
  // python-docx lists body paragraphs in the order the patcher numbers them.
  std::vector<std::string> texts;
  // In the dump, element 0 of a paragraph is its style and element 1 its text. Empty paragraphs
  // stay in this list, so a block's index can be used on it directly.
  for (const json& paragraph : read["paragraphs"]) texts.push_back(paragraph[1]);
  size_t tables = 0;
  for (const DocxBlockPreview& block : preview->docx_blocks) {
    if (block.kind == "table") {
      // python-docx joins a cell's paragraphs with line breaks, the preview with spaces.
      json expected = read["tables"][tables++];
      for (json& row : expected) {
        for (json& text : row) {
          std::string joined = text;
          std::replace(joined.begin(), joined.end(), '\n', ' ');
          text = joined;
        }
      }
      EXPECT_EQ(json(block.rows), expected);
      continue;
    }
    // Checked before the lookup below, as an index past the list would read out of bounds. It also
    // relies on non-table blocks having an index.
    ASSERT_LT(*block.index, texts.size());
    EXPECT_EQ(block.text, texts[*block.index]);
    if (block.kind == "heading") {
      // The preview also makes headings of Title and Subtitle, so this check holds as long as the
      // fixture has no paragraph in those styles.
      EXPECT_TRUE(read["paragraphs"][*block.index][0].get<std::string>().starts_with("Heading"));
    }
  }
  EXPECT_EQ(tables, read["tables"].size());
  // Fields that do not belong to the format are left out of the JSON, not written as empty values.
  const json out = json::parse(jsonio::write_compact(to_json(*preview)));
  EXPECT_FALSE(out.contains("text"));
  EXPECT_FALSE(out.contains("sheets"));
}

// A cell merged across columns takes as many places in its row, so the texts behind it stand
// in the columns python-docx finds them in; python-docx repeats a merged cell's text in every
// column it covers, the preview shows it once.
TEST(DocxPreview, MergedCellsKeepTheirTextsUnderTheirColumns) {
  const auto& fx = testing::office_fixtures();
  auto preview = preview_document(fx.py_merged_docx.string());
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_EQ(preview->docx_blocks.size(), 1u);
  // "01.02 Оплата" covers two columns, so an empty text holds the second place and "100" stays
  // under "Сумма". Without that filler the amount would slide under "Описание".
  const Table expected = {{"Дата", "Описание", "Сумма"}, {"01.02 Оплата", "", "100"}, {"02.02", "Возврат", "50"}, {"03.02", "", "25"}};
  const Table& rows = preview->docx_blocks[0].rows;
  EXPECT_EQ(rows, expected);
  const json read = json::parse(testing::python_docx_dump(fx.py_merged_docx));
  ASSERT_EQ(read["tables"][0].size(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(read["tables"][0][r].size(), rows[r].size());
    for (size_t c = 0; c < rows[r].size(); ++c) {
      // Places the preview leaves empty are skipped, because python-docx may repeat the merged
      // text there; the table above already fixes which places are empty.
      if (!rows[r][c].empty()) {
        EXPECT_EQ(read["tables"][0][r][c], rows[r][c]) << r << ", " << c;
      }
    }
  }
}

// A cell's s attribute counts xf entries in cellXfs from 0: s="1" is format 22, s="2" is 164,
// s="6" is 14. The xf in cellStyleXfs must not be counted, or each style would shift by one.
// Format 14 is redefined here as "0.00", so s="6" shows a plain number, and the letters yy in
// quotes or brackets of format 167 do not make a date.
constexpr const char* kStyles = R"(<styleSheet><numFmts>
  <numFmt numFmtId="164" formatCode="dd.mm.yyyy"/><numFmt numFmtId="165" formatCode="[h]:mm"/>
  <numFmt numFmtId="+166" formatCode="mm:ss"/><numFmt numFmtId="167" formatCode="&quot;yy&quot;0[$yy]"/>
  <numFmt numFmtId="14" formatCode="0.00"/><numFmt numFmtId="x" formatCode="dd"/></numFmts>
  <cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>
  <cellXfs><xf numFmtId="0"/><xf numFmtId="22"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/>
  <xf numFmtId="167"/><xf numFmtId="14"/><xf/></cellXfs></styleSheet>)";

// The second sheet, "Нет", points to a part that is not in the archive. The expected results list
// just "Данные", so such a sheet is left out without failing the workbook.
std::string workbook_of(const std::string& sheet_data, const std::string& styles = kStyles) {
  return zipped({{"xl/workbook.xml", R"(<workbook><sheets><sheet name="Данные" r:id="rId1"/><sheet name="Нет" r:id="rId2"/></sheets></workbook>)"},
                 {"xl/_rels/workbook.xml.rels",
                  R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Target="worksheets/none.xml"/></Relationships>)"},
                 {"xl/sharedStrings.xml", "<sst><si><t>общая</t></si></sst>"},
                 {"xl/styles.xml", styles},
                 {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"}});
}

// The workbook counterpart of blocks_json: the rows are read with the default styles, and the
// result is taken from the written JSON.
json sheets_json(const std::string& sheet_data) {
  auto sheets = preview_xlsx_bytes(workbook_of(sheet_data));
  EXPECT_TRUE(sheets.has_value()) << sheets.error();
  DocumentPreview preview;
  preview.sheets = sheets.value_or(std::vector<XlsxSheetPreview>{});
  return json::parse(jsonio::write_compact(to_json(preview))).value("sheets", json::array());
}

TEST(XlsxPreview, DatesFormulasAndRowPlaces) {
  struct Case {
    std::string name;
    std::string sheet_data;
    std::string sheets;
  };
  // Dates: 45366.5 gains "12:00", 0.5 lies below the first serial and stays a number, 1e3 is read
  // as 1000, and style 99 is past the list. Formulas: a cell without a cached value shows the
  // formula itself, and one without an address takes the next column, here B2. Rows: C4 and three
  // unaddressed cells reach column F, so the width is 6; row 2 coming after row 4 is placed as the
  // fifth, and a row whose cells have no value adds nothing.
  const std::vector<Case> cases = {
      {"date styles by format id",
       R"(<row r="1"><c r="A1" s="1"><v>45366</v></c><c r="B1" s="1"><v>45366.5</v></c><c r="C1" s="1"><v>0.5</v></c>)"
       R"(<c r="D1" s="2" t="n"><v> 45366 </v></c><c r="E1" s="3"><v>45366</v></c><c r="F1" s="4"><v>45366</v></c>)"
       R"(<c r="G1" s="5"><v>45366</v></c><c r="H1" s="6"><v>45366</v></c><c r="I1" s="99"><v>45366</v></c>)"
       R"(<c r="J1" s="2"><v>1e3</v></c><c r="K1" s="2"><v>x</v></c><c r="L1" s="+2"><v>45366</v></c></row>)",
       R"j([{"name":"Данные","rows":[["2024-03-15","2024-03-15 12:00","0.5","2024-03-15","45366","45366","45366","45366","45366",
           "1902-09-26","x","2024-03-15"]]}])j"},
      {"formulas with and without a cached value",
       R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f><v>2</v></c></row>)"
       R"(<row r="2"><c r="A2"><f>SUM(A1:A2)</f></c><c><f>B1&amp;"!"</f></c></row>)",
       R"j([{"name":"Данные","rows":[["1","2"],["=SUM(A1:A2)","=B1&\"!\""]],
           "formulas":{"A2":"=SUM(A1:A2)","B1":"=A1*2","B2":"=B1&\"!\""}}])j"},
      {"rows at their numbers, padded to one width; types",
       R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="4"><c r="C4" t="b"><v>1</v></c><c t="b"><v>0</v></c>)"
       R"(<c t="s"><v>7</v></c><c t="inlineStr"><is><r><t>в</t></r><r><t>строке</t></r></is></c></row>)"
       R"(<row r="2"><c r="A2"><v>назад</v></c></row><row><c r="B9"/></row>)",
       R"j([{"name":"Данные","rows":[["общая","","","","",""],["","","","","",""],["","","","","",""],
           ["","","TRUE","FALSE","7","встроке"],["назад","","","","",""]]}])j"},
  };
  for (const Case& c : cases) EXPECT_EQ(sheets_json(c.sheet_data), json::parse(c.sheets)) << c.name;

  // A workbook part without any worksheet parts is an error, not a preview with no sheets.
  auto none = preview_xlsx_bytes(zipped({{"xl/workbook.xml", "<workbook/>"}}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "внутри .xlsx не найдены листы xl/worksheets/*.xml");
}

TEST(XlsxPreview, SizeIsBoundedBeforeAnythingIsPadded) {
  // The first address alone would pad to 1048576 rows of 16384 columns, over 17 billion cells. The
  // second lies one row past Excel's last, and the third one row past the million accepted at the
  // end of this test.
  const std::vector<std::string> too_large = {
      R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)",
      R"(<row r="1048577"><c r="A1048577"><v>1</v></c></row>)",
      R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="1000001"><c r="A1000001"><v>1</v></c></row>)",
  };
  for (const std::string& data : too_large) {
    auto sheets = preview_xlsx_bytes(workbook_of(data));
    ASSERT_FALSE(sheets.has_value()) << data;
    EXPECT_EQ(sheets.error(), kPreviewTooLarge) << data;
  }
  std::string wide = "<row r=\"1\">";
  // The cells have no address, so their columns come from counting alone. Counted from 0, the last
  // one lands at kMaxColumnIndex + 1, one past the greatest index.
  for (size_t i = 0; i <= kMaxColumnIndex + 1; ++i) wide += "<c><v>1</v></c>";
  auto sheets = preview_xlsx_bytes(workbook_of(wide + "</row>"));
  ASSERT_FALSE(sheets.has_value());
  EXPECT_EQ(sheets.error(), kPreviewTooLarge);
  // One shared string named from many cells stands in each of them.
  std::string named = "<row r=\"1\">";
  // The archive stores the 1 MiB string once, but 200 cells name it, which would give 200 MiB of
  // text. The bound therefore has to count text as shown, not as stored.
  for (int i = 0; i < 200; ++i) named += "<c t=\"s\"><v>0</v></c>";
  auto multiplied = preview_xlsx_bytes(zipped({{"xl/sharedStrings.xml", "<sst><si><t>" + std::string(size_t{1} << 20, 'x') + "</t></si></sst>"},
                                              {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + named + "</row></sheetData></worksheet>"}}));
  ASSERT_FALSE(multiplied.has_value());
  EXPECT_EQ(multiplied.error(), kPreviewTooLarge);
  // As large as allowed: one column of a million rows, the last one at its place.
  auto tall = preview_xlsx_bytes(workbook_of(R"(<row r="1000000"><c r="A1000000"><v>1</v></c></row>)"));
  ASSERT_TRUE(tall.has_value()) << tall.error();
  EXPECT_EQ(tall->at(0).rows.size(), 1000000u);
  // The single filled cell must be in the last row; the 999999 rows before it are padding.
  EXPECT_EQ(tall->at(0).rows.back(), Row{"1"});
}

TEST(XlsxPreview, OpenpyxlWorkbook) {
  const auto& fx = testing::office_fixtures();
  auto preview = preview_document(fx.py_xlsx.string());
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_TRUE(preview->editable);
  const json read = json::parse(testing::python_xlsx_dump(fx.py_xlsx));
  ASSERT_EQ(preview->sheets.size(), read.size());
  for (size_t s = 0; s < read.size(); ++s) {
    const XlsxSheetPreview& sheet = preview->sheets[s];
    EXPECT_EQ(sheet.name, read[s]["title"]);
    // Row counts must agree before the loops index the preview's rows by the positions of
    // openpyxl's.
    ASSERT_EQ(sheet.rows.size(), read[s]["rows"].size()) << sheet.name;
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
      for (size_t c = 0; c < read[s]["rows"][r].size(); ++c) {
        const json& value = read[s]["rows"][r][c];
        const std::string& shown = sheet.rows[r][c];
        if (value.is_null()) {
          EXPECT_EQ(shown, "");
        } else if (value.is_string() && value.get<std::string>().starts_with("=")) {
          // openpyxl gives the formula text where the preview may show a cached value, so the test
          // looks for the address among the formulas and does not compare what is shown. The
          // address has one letter, which works for columns A to Z: c = 1, r = 0 gives "B1".
          EXPECT_EQ(sheet.formulas.count(std::string(1, char('A' + c)) + std::to_string(r + 1)), 1u) << value;
        } else if (value.is_number()) {
          // Compared as numbers, because the two sides may write the same value differently, such
          // as 10 and 10.0.
          EXPECT_DOUBLE_EQ(std::stod(shown), value.get<double>());
        } else if (value.is_boolean()) {
          EXPECT_EQ(shown, value.get<bool>() ? "TRUE" : "FALSE");
        } else {
          EXPECT_EQ(shown, value.get<std::string>());
        }
      }
    }
  }
}

// A workbook in the 1904 date system (older Mac Excel; openpyxl's CALENDAR_MAC_1904) counts its
// serials from 1904-01-01: the same day has a serial 1462 lower.
TEST(XlsxPreview, DatesOfThe1904System) {
  TempWorkspace ws;
  const fs::path book = ws.root() / "mac.xlsx";
  // openpyxl writes the file, so the epoch flag and the serials are those of a real writer. The
  // path is passed as an argument and read from sys.argv[1], which spares quoting it inside the
  // script.
  testing::run_program("/usr/bin/python3",
                       {"-c",
                        "import sys, datetime, openpyxl\n"
                        "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
                        "wb = openpyxl.Workbook(); wb.epoch = CALENDAR_MAC_1904\n"
                        "ws = wb.active; ws.title = 'Даты'\n"
                        "ws.append(['Дата', 'Время', 'Сумма'])\n"
                        "ws.append([datetime.date(2024, 3, 15), datetime.datetime(1904, 1, 1, 6, 0), 10])\n"
                        "wb.save(sys.argv[1])\n",
                        book.string()});
  auto preview = preview_document(book.string());
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_EQ(preview->sheets.size(), 1u);
  // 1904-01-01 06:00 is stored as 0.25, which the 1900 system would leave as a number for being
  // below 1. Adding 1462 must therefore come before the range check: 1462.25 gives the date and
  // 06:00. The plain 10 has no date style and is not shifted.
  EXPECT_EQ(preview->sheets[0].rows, (Table{{"Дата", "Время", "Сумма"}, {"2024-03-15", "1904-01-01 06:00", "10"}}));
}

TEST(ExcelDates, SerialsOfThe1900System) {
  // The 1900 system counts a 29 February 1900 that did not exist: serial 60 is given as the 28th,
  // like 59, and 61 is 1 March. The range runs from 1 to 2958465; values outside it, the last day
  // with a time, NaN and infinity give no date. In 45366.0001 the fraction is under nine seconds,
  // and no time is shown.
  const std::vector<std::pair<double, std::optional<std::string>>> cases = {
      {1, "1900-01-01"},          {59, "1900-02-28"},         {60, "1900-02-28"},
      {61, "1900-03-01"},         {45366, "2024-03-15"},      {45366.5, "2024-03-15 12:00"},
      {45000.9999, "2023-03-15 00:00"}, {45366.0001, "2024-03-15"}, {45366.25, "2024-03-15 06:00"},
      {2958465, "9999-12-31"},    {2958465.5, std::nullopt}, {0.999, std::nullopt},
      {2958466, std::nullopt},    {-5, std::nullopt},         {std::nan(""), std::nullopt},
      {INFINITY, std::nullopt},
  };
  // No date is nullopt, not an empty string, so a caller can tell when to keep the number.
  for (const auto& [serial, text] : cases) EXPECT_EQ(excel_serial_to_date(serial), text) << serial;
}

TEST(DocumentPreview, ReaderByExtensionAndTheJsonForm) {
  TempWorkspace ws;
  ws.write("notes.txt", "строка\nвторая");
  ws.write("empty.md", "");
  ws.write("cp.log", std::string("\xcf\xf0\xe8\xe2\xe5\xf2"));  // "Привет" in Windows-1251
  // The second line is shorter on purpose: rows of delimited text keep their own length, while
  // workbook rows are padded to one width.
  ws.write("ragged.csv", "a;b;c\n1;2\n");
  ws.write("t.TSV", "x\ty\n");
  ws.write("report.DOCX", docx_of(p("Текст")));
  ws.write("notes", "no extension");
  ws.write("a.xls", "old");
  ws.write("broken.xlsx", "not a zip");
  // Opening a pipe for reading waits for a writer, and there is none here. The reader has to
  // refuse it by file type first, or this test would hang.
  ASSERT_EQ(::mkfifo(ws.path("pipe.csv").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string expected;  // the compact JSON, or the error text
  };
  const std::string root = ws.root().string();
  // Texts are compared as strings, so key order and spacing count here. The root goes into the
  // JSON unescaped and must hold no quotes or backslashes. Spaces around a path are trimmed, and
  // the extension is lowered for format while path keeps its case. An empty text file has no text
  // key. For /etc/passwd.txt the expected text comes from resolve_safe_office_path itself, so the
  // preview must pass that error on unchanged.
  const std::vector<Case> cases = {
      {root + "/notes.txt", R"({"path":")" + root + R"(/notes.txt","format":"txt","editable":false,"text":"строка\nвторая"})"},
      {root + "/empty.md", R"({"path":")" + root + R"(/empty.md","format":"md","editable":false})"},
      {root + "/cp.log", R"({"path":")" + root + R"(/cp.log","format":"log","editable":false,"text":"Привет"})"},
      {"  " + root + "/ragged.csv ",
       R"({"path":")" + root + R"(/ragged.csv","format":"csv","editable":false,"sheets":[{"name":"csv","rows":[["a","b","c"],["1","2"]]}]})"},
      {root + "/t.TSV", R"({"path":")" + root + R"(/t.TSV","format":"tsv","editable":false,"sheets":[{"name":"tsv","rows":[["x","y"]]}]})"},
      {root + "/report.DOCX",
       R"({"path":")" + root + R"(/report.DOCX","format":"docx","editable":true,"docx_blocks":[{"kind":"paragraph","index":0,"text":"Текст"}]})"},
      {root + "/notes", "формат '' пока не поддерживается нативным просмотром"},
      {root + "/a.xls", "формат 'xls' пока не поддерживается нативным просмотром"},
      {root + "/missing.txt", "чтение " + root + "/missing.txt: No such file or directory"},
      {root + "/pipe.csv", "чтение " + root + "/pipe.csv: не обычный файл (именованный канал)"},
      {"/etc/passwd.txt", resolve_safe_office_path("/etc/passwd.txt").error()},
      {"", "путь не указан"},
  };
  for (const Case& c : cases) {
    auto preview = preview_document(c.path);
    // Success and failure are folded into one string, so a case that wrongly succeeds or fails
    // shows what came back instead.
    EXPECT_EQ(preview ? jsonio::write_compact(to_json(*preview)) : preview.error(), c.expected) << c.path;
  }
  auto broken = preview_document(root + "/broken.xlsx");
  ASSERT_FALSE(broken.has_value());
  // The expected text comes from reading the same bytes directly, so preview_document must not put
  // the path or any other words around it.
  EXPECT_EQ(broken.error(), zip_read_entries("not a zip").error()) << "the archive's own error";

  const auto& fx = testing::office_fixtures();
  auto pdf = preview_document(fx.lo_pdf.string());
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(pdf->format, "pdf");
  EXPECT_FALSE(pdf->editable);
  // Looks for one known paragraph inside the text, which leaves the rest of the extracted layout
  // free.
  EXPECT_NE(pdf->text.find(testing::kParagraphRu), std::string::npos) << pdf->text;
}

}  // namespace
}  // namespace tolva::office
