// Excel cell patching on hand-built workbooks: where a cell goes, what it is written as, which
// sheet an edit reaches, the refusals, and the calculation chain dropped after formula edits.
#include <gtest/gtest.h>

#include "office/xlsx_patch.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

// Expected parts begin with this same text, so a patch must leave the dimension element alone,
// even when a cell lands outside A1:C3.
const std::string kSheetHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:C3"/><sheetData>)";
const std::string kSheetTail = "</sheetData></worksheet>";
// The calcChain override is here so that the last test can see it go. That test removes it by
// exact text, so the spelling has to match there.
const std::string kTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)"
    R"(</Types>)";
// The two sheet targets are written differently, one relative to the xl folder and one absolute
// from the package root. Both have to lead to the right part.
const std::string kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)"
    R"(</Relationships>)";
// The argument is whatever follows the sheet list, which is where calcPr belongs. By default there
// are defined names before that place and an extLst after it.
std::string workbook(const std::string& after_sheets = "<definedNames><definedName name=\"x\">Лист1!$A$1</definedName></definedNames><extLst/>") {
  return R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="Лист1" sheetId="1" r:id="rId1"/><sheet name="data" sheetId="2" r:id="rId2"/></sheets>)" +
         after_sheets + "</workbook>";
}

// The first argument fills Лист1 and the second the sheet "data", whose default is one empty row.
// The calculation chain names B1, so a test of formula edits should keep a formula there.
EntryMap workbook_entries(const std::string& rows1, const std::string& rows2 = "<row r=\"1\"/>",
                          const std::string& book = workbook()) {
  return {{"[Content_Types].xml", kTypes},
          {"xl/_rels/workbook.xml.rels", kRels},
          {"xl/workbook.xml", book},
          {"xl/calcChain.xml", "<calcChain><c r=\"B1\" i=\"1\"/></calcChain>"},
          {"xl/worksheets/sheet1.xml", kSheetHead + rows1 + kSheetTail},
          {"xl/worksheets/sheet2.xml", kSheetHead + rows2 + kSheetTail}};
}

// The entries are zipped, patched as bytes and unzipped, so a check sees what a reader of the file
// would. A refusal by the patcher is returned as it is, and applied is then left unchanged.
Result<EntryMap> patched_entries(const EntryMap& entries, const std::vector<XlsxCellEdit>& edits, uint64_t* applied = nullptr) {
  TOLVA_TRY_ASSIGN(auto patched, patch_xlsx_bytes(*zip_write_entries(entries), edits));
  if (applied) *applied = patched.applied;
  return zip_read_entries(patched.bytes);
}

// The sheet comes last here but first in the edit itself. Without it the edit goes to the first
// sheet.
XlsxCellEdit cell(std::string ref, std::string value, std::optional<std::string> sheet = std::nullopt) {
  return {std::move(sheet), std::move(ref), std::move(value)};
}

// The text is not escaped, so expected values carry their entities. There is no style attribute,
// which fits cells that are new or had no style.
std::string text_cell(std::string_view ref, std::string_view text) {
  return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + std::string(text) + "</t></is></c>";
}

// Whole sheet parts are compared, so besides the order of cells this shows that the markup around
// an edit stays byte for byte as it was.
TEST(XlsxPatch, CellsGoInRowAndColumnOrder) {
  struct Case {
    std::string name;
    std::string rows;
    std::vector<XlsxCellEdit> edits;
    // This is the content between the sheetData tags after the patch; the head and tail are added
    // in the loop.
    std::string expected;
  };
  const std::string r1 = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const std::string r3 = "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>";
  // A replaced cell keeps only its style: a leftover t="s" would make the new number read as a
  // shared string index. A reference written "a1" in the file matches A1 and is rewritten in
  // capitals. In the pretty-printed row the new cell goes right before the tag of the next one, so
  // the old indentation ends up before the new cell. When a cell is edited twice, the last value
  // wins.
  const std::vector<Case> cases = {
      {"trimmed, upper-cased reference", "<row r=\"7\"><c r=\"A7\"><v>1</v></c></row>", {cell(" b7 ", "x")},
       "<row r=\"7\"><c r=\"A7\"><v>1</v></c>" + text_cell("B7", "x") + "</row>"},
      {"a new row between", r1 + r3, {cell("A2", "2")}, r1 + "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>" + r3},
      {"a new row at the end", r1 + r3, {cell("A5", "5")}, r1 + r3 + "<row r=\"5\"><c r=\"A5\"><v>5</v></c></row>"},
      {"a new cell between", "<row r=\"1\"><c r=\"A1\"/><c r=\"C1\"><v>3</v></c></row>", {cell("B1", "2")},
       "<row r=\"1\"><c r=\"A1\"/><c r=\"B1\"><v>2</v></c><c r=\"C1\"><v>3</v></c></row>"},
      {"style kept, old type and value gone", "<row r=\"1\"><c r=\"a1\" s=\"4\" t=\"s\"><v>0</v></c></row>",
       {cell("A1", " 3,5 ")}, "<row r=\"1\"><c r=\"A1\" s=\"4\"><v>3.5</v></c></row>"},
      {"a self-closing row opens", "<row r=\"2\" spans=\"1:2\"/>", {cell("B2", "x")},
       "<row r=\"2\" spans=\"1:2\">" + text_cell("B2", "x") + "</row>"},
      {"pretty-printed cells", "<row r=\"1\">\n  <c\n r=\"A1\"><v>1</v></c>\n  <c\n r=\"C1\"/>\n</row>", {cell("B1", "2")},
       "<row r=\"1\">\n  <c\n r=\"A1\"><v>1</v></c>\n  <c r=\"B1\"><v>2</v></c><c\n r=\"C1\"/>\n</row>"},
      {"the same cell twice", r1, {cell("A1", "x"), cell("A1", "y")}, "<row r=\"1\">" + text_cell("A1", "y") + "</row>"},
      {"an empty sheet", "", {cell("C3", "=A1")}, "<row r=\"3\"><c r=\"C3\"><f>A1</f></c></row>"},
  };
  for (const auto& c : cases) {
    // The counter starts from 0 for each case, so a value from the case before cannot pass for
    // this one.
    uint64_t applied = 0;
    auto entries = patched_entries(workbook_entries(c.rows), c.edits, &applied);
    ASSERT_TRUE(entries.has_value()) << c.name << ": " << entries.error();
    EXPECT_EQ(entries->at("xl/worksheets/sheet1.xml"), kSheetHead + c.expected + kSheetTail) << c.name;
    // The count is of edits, not of cells: the case that writes A1 twice expects 2.
    EXPECT_EQ(applied, c.edits.size()) << c.name;
  }
}

TEST(XlsxPatch, ValuesBecomeFormulasNumbersOrText) {
  // The rules differ from numeric_cell_value: an exponent is accepted here, so "1e3" is 1000. A
  // lone comma is the decimal mark, so "1,000" is 1, while a comma together with a point leaves
  // text. Spaces around formulas and numbers are dropped, but text keeps them. Control characters
  // become spaces. The literal "a\x01" is split from "b" because b is a hex digit and would join
  // the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=SUM(A1:A3)", "<c r=\"A1\"><f>SUM(A1:A3)</f></c>"},
      {" = A1 & \"x\" ", "<c r=\"A1\"><f>A1 &amp; &quot;x&quot;</f></c>"},
      {" 3,5 ", "<c r=\"A1\"><v>3.5</v></c>"},
      {"1,000", "<c r=\"A1\"><v>1</v></c>"},
      {"1e3", "<c r=\"A1\"><v>1000</v></c>"},
      {"-0", "<c r=\"A1\"><v>-0</v></c>"},
      {"123456789012345", "<c r=\"A1\"><v>123456789012345</v></c>"},
      {"40702810900000012345", text_cell("A1", "40702810900000012345")},
      {"12,345.67", text_cell("A1", "12,345.67")},
      {"TRUE", text_cell("A1", "TRUE")},
      {"inf", text_cell("A1", "inf")},
      {" с пробелами ", text_cell("A1", " с пробелами ")},
      {"", text_cell("A1", "")},
      {"a\x01" "b\x1f<&>", text_cell("A1", "a b &lt;&amp;&gt;")},
  };
  for (const auto& [value, xml] : cases) EXPECT_EQ(build_xlsx_cell_xml("A1", std::nullopt, value), xml) << value;
  // The style is copied into an attribute, so a quote in it has to be escaped or it would end the
  // attribute early.
  EXPECT_EQ(build_xlsx_cell_xml("B2", std::string("4\""), "1"), "<c r=\"B2\" s=\"4&quot;\"><v>1</v></c>");
}

TEST(XlsxPatch, SheetsAndReferences) {
  uint64_t applied = 0;
  // The sheet name is trimmed and matched without regard to ASCII case, so " Data " finds "data".
  // A blank name means the first sheet, as a missing one does. XFD1048576 is the last cell of an
  // Excel sheet.
  auto entries = patched_entries(workbook_entries("", ""), {cell("A1", "a", " Data "), cell("A1", "b", "Лист1"),
                                                            cell("A2", "c", "  "), cell("XFD1048576", "d")},
                                 &applied);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(applied, 4u);
  EXPECT_NE(entries->at("xl/worksheets/sheet2.xml").find(text_cell("A1", "a")), std::string::npos);
  EXPECT_NE(entries->at("xl/worksheets/sheet1.xml").find(text_cell("A2", "c")), std::string::npos);
  EXPECT_NE(entries->at("xl/worksheets/sheet1.xml").find(text_cell("XFD1048576", "d")), std::string::npos);

  // Without a workbook part the sheets are the worksheet parts, named by their entry names.
  EntryMap bare = workbook_entries("");
  // The relationships part stays in the package, but without the workbook there are no sheet names
  // to tie to it.
  bare.erase("xl/workbook.xml");
  auto by_part = patched_entries(bare, {cell("A1", "x", "xl/worksheets/sheet2.xml")});
  ASSERT_TRUE(by_part.has_value()) << by_part.error();
  EXPECT_NE(by_part->at("xl/worksheets/sheet2.xml").find(text_cell("A1", "x")), std::string::npos);

  struct Refusal {
    EntryMap entries;
    // Several cases put a valid edit before the bad one: a single refusal fails the whole call,
    // and no patched bytes come back.
    std::vector<XlsxCellEdit> edits;
    std::string error;
  };
  // Case folding does not reach Cyrillic, so "лист1" does not find "Лист1". A sheet whose
  // relationship id leads nowhere, here rId9, counts as not found. B2 holds the shared formula
  // that B3 and B4 take theirs from, so it cannot be replaced. An array formula blocks its whole
  // range: C3 is refused though it holds a plain value, and C2 though it is not in the file at
  // all. Messages give the reference in capitals.
  std::vector<Refusal> refusals = {
      {workbook_entries(""), {}, "список правок ячеек пуст"},
      {workbook_entries(""), {cell("A1", "x"), cell("A1", "x", "лист1")}, "лист 'лист1' не найден в .xlsx"},
      {{{"xl/styles.xml", "x"}}, {cell("A1", "x")}, "внутри .xlsx не найдены листы"},
      {workbook_entries("", "<row r=\"1\"/>",
                        workbook().replace(workbook().find("rId2"), 4, "rId9")),
       {cell("A1", "x", "data")}, "лист 'data' не найден в .xlsx"},
      {{{"xl/worksheets/sheet1.xml", "<worksheet/>"}}, {cell("A1", "x")}, "в листе .xlsx не найден <sheetData>"},
      {{{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"/></worksheet>"}}, {cell("A1", "x")},
       "в листе .xlsx не найден </sheetData>"},
      {workbook_entries("<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:B4\" si=\"0\">A2*2</f><v>2</v></c></row>"),
       {cell("b2", "5")}, "нельзя изменить ячейку B2: от неё зависит общая формула"},
      {workbook_entries("<row r=\"1\"><c r=\"C1\"><f t=\"array\" ref=\"C1:D4\">A1:A4*B1:B4</f><v>10</v></c></row>"
                        "<row r=\"3\"><c r=\"C3\"><v>90</v></c></row>"),
       {cell("c3", "777")}, "нельзя изменить ячейку C3: она входит в формулу массива C1:D4"},
      {workbook_entries("<row r=\"1\"><c r=\"C1\"><f t=\"array\" ref=\"C1:C4\">A1:A4*B1:B4</f><v>10</v></c></row>"),
       {cell("C1", "5")}, "нельзя изменить ячейку C1: она входит в формулу массива C1:C4"},
      // Attribute values may stand in single quotes as well.
      {workbook_entries("<row r=\"1\"><c r=\"C1\"><f t='array' ref='C1:C4'>A1:A4*B1:B4</f><v>10</v></c></row>"),
       {cell("C2", "5")}, "нельзя изменить ячейку C2: она входит в формулу массива C1:C4"},
  };
  // Here the name and the relationship both resolve and only the part is absent, so the error
  // names the part, not the sheet.
  EntryMap missing_part = workbook_entries("");
  missing_part.erase("xl/worksheets/sheet2.xml");
  refusals.push_back({missing_part, {cell("A1", "x", "data")}, "не найден XML листа xl/worksheets/sheet2.xml"});
  // Rows start at 1, letters come first and must be Latin, and XFE1 and A1048577 are one step past
  // the last column and row. The very long references would overflow an integer and must not wrap
  // round to a valid address. The message quotes the reference as it was given.
  for (const std::string bad : {"A0", "7B", "B", "Б7", "XFE1", "A1048577", "", "A-1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA1",
                                "A99999999999999999999999"}) {
    refusals.push_back({workbook_entries(""), {cell("A1", "ok"), cell(bad, "x")}, "некорректный адрес ячейки Excel: '" + bad + "'"});
  }
  for (const auto& r : refusals) {
    auto result = patched_entries(r.entries, r.edits);
    ASSERT_FALSE(result.has_value()) << r.error;
    EXPECT_EQ(result.error(), r.error);
  }

  // An empty sheet, whose sheet data spreadsheet programs write as one tag, takes new rows.
  for (const std::string empty : {"<sheetData/>", "<sheetData />"}) {
    // The edits come in reverse order, B2 before A1, and the rows must still be written in
    // ascending order.
    auto filled = patched_entries({{"xl/worksheets/sheet1.xml", "<worksheet>" + empty + "<pageMargins/></worksheet>"}},
                                  {cell("B2", "Итоги"), cell("A1", "=SUM(C1:C3)")});
    ASSERT_TRUE(filled.has_value()) << filled.error();
    // Dropping the last two characters of the self-closing tag and adding the bracket gives the
    // opened tag, so a space before the slash is kept.
    EXPECT_EQ(filled->at("xl/worksheets/sheet1.xml"),
              "<worksheet>" + empty.substr(0, empty.size() - 2) + "><row r=\"1\"><c r=\"A1\"><f>SUM(C1:C3)</f></c></row>"
              "<row r=\"2\">" + text_cell("B2", "Итоги") + "</row></sheetData><pageMargins/></worksheet>");
  }

  // A cell beside a formula array, and a formula array of one cell, are edited as any cell.
  const std::string arrays = "<row r=\"1\"><c r=\"C1\"><f t=\"array\" ref=\"C1:C4\">A1:A4*B1:B4</f><v>10</v></c>"
                             "<c r=\"E1\"><f t=\"array\" ref=\"E1\">SUM(A1:A4)</f><v>10</v></c></row>";
  // D4 is next to the range C1:C4 but not in it. The array at E1 covers that cell alone, so
  // replacing it leaves no other cell of an array behind.
  auto beside = patched_entries(workbook_entries(arrays), {cell("D4", "5"), cell("B2", "6"), cell("E1", "7")});
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_NE(beside->at("xl/worksheets/sheet1.xml").find("<c r=\"E1\"><v>7</v></c>"), std::string::npos);
}

// The calculation chain lists the cells that hold formulas, and Excel takes a chain that names a
// cell without one for damage. So an edit that adds or replaces a formula drops the chain, and the
// workbook is told to recalculate on load.
TEST(XlsxPatch, FormulaEditsDropTheCalculationChain) {
  // There is one cell of each kind: A1 a value, B1 a formula, and C1 a follower of a shared
  // formula with no text of its own.
  const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c>"
                           "<c r=\"C1\"><f t=\"shared\" si=\"0\"/><v>3</v></c></row>";
  // A plain value over a plain value leaves every other part as it was.
  const EntryMap original = workbook_entries(rows);
  // A1 holds no formula and gets none, so the chain is still right and must stay. B1 keeps its
  // stored 2 in this case, as no recalculation is asked for.
  auto plain = patched_entries(original, {cell("A1", "5")});
  ASSERT_TRUE(plain.has_value());
  for (const auto& [name, bytes] : original) {
    if (name != "xl/worksheets/sheet1.xml") {
      EXPECT_EQ(plain->at(name), bytes) << name;
    }
  }

  // This must equal the line in kTypes exactly. Otherwise find gives npos and erase throws
  // std::out_of_range.
  const std::string dropped_override =
      R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)";
  // The same holds for kRels. The two sheet relationships have to survive with their ids, since
  // the workbook refers to them.
  const std::string dropped_rel =
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)";
  struct Case {
    std::string name;
    std::vector<XlsxCellEdit> edits;
    // The workbook part before the edit; the next field is the same part after it.
    std::string book;
    std::string expected_book;
  };
  const std::string names = "<definedNames><definedName name=\"x\">Лист1!$A$1</definedName></definedNames>";
  // The schema fixes the order of the workbook's children: calcPr goes after definedNames and
  // before oleSize and extLst. An existing calcPr is kept and gets the flag, and a flag of "0"
  // becomes "1" in place, since a repeated attribute would be malformed XML. Clearing B1 with an
  // empty string also counts, because a formula goes away.
  const std::vector<Case> cases = {
      {"a formula cell becomes a value", {cell("B1", "7")}, workbook(), workbook(names + "<calcPr fullCalcOnLoad=\"1\"/><extLst/>")},
      {"a shared formula's follower is edited", {cell("C1", "x")}, workbook(names), workbook(names + "<calcPr fullCalcOnLoad=\"1\"/>")},
      {"a value becomes a formula, calcPr exists", {cell("A1", "=B1+1")}, workbook("<calcPr calcId=\"191029\"/>"),
       workbook("<calcPr fullCalcOnLoad=\"1\" calcId=\"191029\"/>")},
      {"the flag is turned on", {cell("D9", "=1")}, workbook("<calcPr calcId=\"1\" fullCalcOnLoad=\"0\"/><oleSize ref=\"A1\"/>"),
       workbook("<calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/><oleSize ref=\"A1\"/>")},
      {"before the parts that follow calcPr", {cell("B1", "")}, workbook("<oleSize ref=\"A1\"/><extLst/>"),
       workbook("<calcPr fullCalcOnLoad=\"1\"/><oleSize ref=\"A1\"/><extLst/>")},
  };
  for (const auto& c : cases) {
    auto entries = patched_entries(workbook_entries(rows, "<row r=\"1\"/>", c.book), c.edits);
    ASSERT_TRUE(entries.has_value()) << c.name << ": " << entries.error();
    // The part, its content type and its relationship must go together; an entry left behind would
    // point to a part that is no longer in the package.
    EXPECT_FALSE(entries->contains("xl/calcChain.xml")) << c.name;
    std::string types = kTypes;
    types.erase(types.find(dropped_override), dropped_override.size());
    EXPECT_EQ(entries->at("[Content_Types].xml"), types) << c.name;
    std::string rels = kRels;
    rels.erase(rels.find(dropped_rel), dropped_rel.size());
    EXPECT_EQ(entries->at("xl/_rels/workbook.xml.rels"), rels) << c.name;
    EXPECT_EQ(entries->at("xl/workbook.xml"), c.expected_book) << c.name;
    // The other sheet stays as it was: only the edited sheet and the parts about calculation
    // change.
    EXPECT_EQ(entries->at("xl/worksheets/sheet2.xml"), kSheetHead + "<row r=\"1\"/>" + kSheetTail) << c.name;
  }
}

}  // namespace
}  // namespace tolva::office
