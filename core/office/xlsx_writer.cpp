// Sheets are written as inline strings and plain numbers, one worksheet part each, with a fixed
// two-style sheet (normal and bold). A cached totals value counts only the cells written as
// numbers, so it equals what a recalculation gives.
#include "office/xlsx_writer.h"

#include <algorithm>
#include <set>

#include "common/json_record.h"
#include "common/unicode.h"
#include "office/atomic_write.h"
#include "office/cell_reference.h"
#include "office/number_text.h"
#include "office/ooxml_names.h"
#include "office/table_readers.h"
#include "office/xml.h"

namespace tolva::office {
namespace {

// Builds an .xlsx package in memory from sheets of text cells and stores it on disk. The path runs
// from write_xlsx_file through build_xlsx_package, zip_write_entries and atomic_write_bytes, each
// stage working on the finished result of the one before. Building settles the sheet names first,
// then renders each sheet through worksheet_xml, which uses cell_xml for the cells and totals_row
// for the sums. numeric_cell_value decides for both of them what is a number, so a change there
// moves cell types and cached sums together.
constexpr std::string_view kForbiddenInSheetNames = "*/:?[]\\";

// Cells pick a format by its position in cellXfs: s="1" selects the second xf, whose fontId 1 is
// the bold font, and a cell without s gets the first. A new format has to go after these two, with
// the count raised, or existing cells change their look.
constexpr std::string_view kStyles =
    "\n<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "\n  <fonts count=\"2\">"
    "\n    <font>\n      <sz val=\"11\"/>\n      <name val=\"Calibri\"/>\n    </font>"
    "\n    <font>\n      <b/>\n      <sz val=\"11\"/>\n      <name val=\"Calibri\"/>\n    </font>"
    "\n  </fonts>"
    "\n  <fills count=\"1\">\n    <fill>\n      <patternFill patternType=\"none\"/>\n    </fill>\n  </fills>"
    "\n  <borders count=\"1\">"
    "\n    <border>\n      <left/>\n      <right/>\n      <top/>\n      <bottom/>\n      <diagonal/>\n    </border>"
    "\n  </borders>"
    "\n  <cellStyleXfs count=\"1\">\n    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n  </cellStyleXfs>"
    "\n  <cellXfs count=\"2\">"
    "\n    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "\n    <xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "\n  </cellXfs>"
    "\n</styleSheet>";

const jsonio::Record<SheetInput>& sheet_input_record() {
  static const auto reader = jsonio::Record<SheetInput>("SheetInput")
                                 .required("name", &SheetInput::name)
                                 .required("rows", &SheetInput::rows)
                                 .defaulted("sum_columns", &SheetInput::sum_columns)
                                 .array_form(2, 3);
  return reader;
}

// Spreadsheet programs refuse a workbook in which two sheets share a name (compared without
// regard to case), so a repeated name gets " (2)", " (3)", … within the length limit.
std::vector<std::string> unique_sheet_names(const std::vector<SheetInput>& sheets) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string wanted = sanitize_sheet_name(sheets[i].name, i + 1);
    std::string name = wanted;
    // Each try starts again from the wanted name, so suffixes do not pile up: Data, data, DATA
    // become Data, data (2), DATA (3).
    for (size_t n = 2; taken.contains(uni::to_lower(name)); ++n) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      // The suffix is plain ASCII, so its byte count is its character count: " (2)" leaves 31 - 4
      // = 27 characters for the name. Trimming after the cut avoids a double space before the
      // bracket.
      name = std::string(uni::trim_end(utf8::prefix(wanted, kMaxSheetNameChars - suffix.size()))) + suffix;
    }
    taken.insert(uni::to_lower(name));
    names.push_back(std::move(name));
  }
  return names;
}

std::string cell_xml(const std::string& reference, bool header, const std::string& text) {
  const std::string style = header ? " s=\"1\"" : "";
  // Header cells skip the number test, so a heading such as 2024 stays text.
  if (!header) {
    if (auto number = numeric_cell_value(text)) {
      return "<c r=\"" + reference + "\"" + style + "><v>" + shortest_decimal(*number) + "</v></c>";
    }
  }
  return "<c r=\"" + reference + "\"" + style + " t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
         xml_escape_content(text) + "</t></is></c>";
}

// Sum columns in column order, each once: a row may hold a cell only once, in ascending order.
std::vector<size_t> totals_columns(const SheetInput& sheet, size_t width) {
  std::set<size_t> columns;
  for (size_t c : sheet.sum_columns) {
    // Column 0 holds the label of the totals row, and columns past the widest row have no data.
    // With a width of 3, a request for 3, 1, 1, 0 leaves column 1 alone.
    if (c != 0 && c < width) columns.insert(c);
  }
  return {columns.begin(), columns.end()};
}

// With a header and three data rows, rows is 4: the totals land in row 5 and column B gets
// SUM(B2:B4). The cached value is summed over the same rows, from index 1, because the formula
// begins below the header.
std::string totals_row(const SheetInput& sheet, size_t width) {
  const size_t rows = sheet.rows.size();
  const std::string r = std::to_string(rows + 1);
  std::string out = "<row r=\"" + r + "\"><c r=\"A" + r + "\" s=\"1\" t=\"inlineStr\"><is><t>Итого</t></is></c>";
  for (size_t c : totals_columns(sheet, width)) {
    double sum = 0;
    for (size_t i = 1; i < rows; ++i) {
      if (c >= sheet.rows[i].size()) continue;
      if (auto number = numeric_cell_value(sheet.rows[i][c])) sum += *number;
    }
    const std::string letters = column_letters(c);
    out += "<c r=\"" + letters + r + "\" s=\"1\"><f>SUM(" + letters + "2:" + letters + std::to_string(rows) +
           ")</f><v>" + two_decimals(sum) + "</v></c>";
  }
  return out + "</row>";
}

std::string worksheet_xml(const SheetInput& sheet) {
  std::string out = std::string(ooxml::kDeclaration) + "<worksheet xmlns=\"" + std::string(ooxml::kSpreadsheetNs) +
                    "\"><sheetData>";
  size_t width = 0;
  for (size_t i = 0; i < sheet.rows.size(); ++i) {
    const Row& row = sheet.rows[i];
    width = std::max(width, row.size());
    const std::string r = std::to_string(i + 1);
    out += "<row r=\"" + r + "\">";
    for (size_t c = 0; c < row.size(); ++c) out += cell_xml(column_letters(c) + r, i == 0, row[c]);
    out += "</row>";
  }
  // A sheet with a header alone gets no totals: the formula would be SUM(B2:B1) placed in B2, a
  // reference to itself. The width is final here, since the loop has seen every row.
  if (!sheet.sum_columns.empty() && sheet.rows.size() > 1 && width > 0) out += totals_row(sheet, width);
  return out + "</sheetData></worksheet>";
}

}  // namespace

nlohmann::ordered_json to_json(const SheetInput& sheet) { return sheet_input_record().write(sheet); }

Result<std::vector<SheetInput>> sheet_inputs_from_json(const nlohmann::json& value) {
  return sheet_input_record().read_list_json(value);
}

std::string sanitize_sheet_name(std::string_view name, size_t position) {
  std::string kept;
  for (char c : name) {
    if (kForbiddenInSheetNames.find(c) == std::string_view::npos) kept.push_back(c);
  }
  // Control characters turn into spaces here, before the trim below, so those at the ends go with
  // it. The view cut points into this string.
  const std::string printable = xml_printable(kept);
  // Spreadsheet programs refuse a name that begins or ends with an apostrophe (LibreOffice drops
  // the whole sheet on load), so outer apostrophes go with the outer white space.
  std::string_view cut = uni::trim(utf8::prefix(printable, kMaxSheetNameChars));
  // White space may hide further apostrophes, so both are peeled in turns: ' 'Q1' ' becomes 'Q1'
  // and then Q1. The second test looks at the already shortened view, so a lone apostrophe is
  // removed once and leaves an empty name.
  while (cut.starts_with('\'') || cut.ends_with('\'')) {
    if (cut.starts_with('\'')) cut.remove_prefix(1);
    if (cut.ends_with('\'')) cut.remove_suffix(1);
    cut = uni::trim(cut);
  }
  return cut.empty() ? "Лист" + std::to_string(position) : std::string(cut);
}

std::optional<double> numeric_cell_value(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty()) return std::nullopt;
  // Text such as 007 would lose its zeros as a number, so it stays text, while 0, 0.5 and 0,5 go
  // on.
  if (t.starts_with('0') && t != "0" && !t.starts_with("0.") && !t.starts_with("0,")) return std::nullopt;
  const bool plain = std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.' || c == ' ';
  });
  // The result is a double, which cannot hold every long digit string exactly, so the digits are
  // tested before parsing.
  if (!plain || has_more_digits_than_exact(t)) return std::nullopt;
  return parse_ru_number(t);
}

Result<XlsxPackage> build_xlsx_package(const std::vector<SheetInput>& sheets) {
  if (sheets.empty()) return fail("нельзя создать .xlsx без единого листа");
  const std::vector<std::string> names = unique_sheet_names(sheets);
  std::string overrides, sheet_list, relationships;
  XlsxPackage package;
  for (size_t i = 0; i < sheets.size(); ++i) {
    // The one-based number ties the parts together: sheet 2 is sheet2.xml, sheetId 2 and
    // relationship rId2, and its content type override names the same part. If these disagree, the
    // workbook points at a wrong or absent sheet.
    const std::string n = std::to_string(i + 1);
    const std::string part = "xl/worksheets/sheet" + n + ".xml";
    overrides += "<Override PartName=\"/" + part +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    // xml_escape is enough here because sanitize_sheet_name has already replaced the characters
    // XML cannot hold.
    sheet_list += "<sheet name=\"" + xml_escape(names[i]) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    relationships += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(ooxml::kWorksheetRel) +
                     "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    package.entries[part] = worksheet_xml(sheets[i]);
    package.rows += sheets[i].rows.size();
  }
  // The fixed parts come after the loop because content types, workbook and relationships embed
  // the text gathered per sheet. The id rIdStyles cannot clash with the numbered sheet ids.
  const std::string decl(ooxml::kDeclaration);
  package.entries["[Content_Types].xml"] =
      decl + "<Types xmlns=\"" + std::string(ooxml::kContentTypesNs) + "\">" + std::string(ooxml::kRelsDefault) +
      std::string(ooxml::kXmlDefault) +
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>" +
      overrides + "</Types>";
  package.entries["_rels/.rels"] = decl + "\n<Relationships xmlns=\"" + std::string(ooxml::kRelationshipsNs) +
                                   "\">\n  <Relationship Id=\"rId1\" Type=\"" +
                                   std::string(ooxml::kOfficeDocumentRel) +
                                   "\" Target=\"xl/workbook.xml\"/>\n</Relationships>";
  package.entries["xl/_rels/workbook.xml.rels"] = decl + "<Relationships xmlns=\"" +
                                                  std::string(ooxml::kRelationshipsNs) +
                                                  "\"><Relationship Id=\"rIdStyles\" Type=\"" +
                                                  std::string(ooxml::kStylesRel) + "\" Target=\"styles.xml\"/>" +
                                                  relationships + "</Relationships>";
  package.entries["xl/workbook.xml"] = decl + "<workbook xmlns=\"" + std::string(ooxml::kSpreadsheetNs) +
                                       "\" xmlns:r=\"" + std::string(ooxml::kOfficeRelationshipsNs) + "\"><sheets>" +
                                       sheet_list + "</sheets></workbook>";
  package.entries["xl/styles.xml"] = decl + std::string(kStyles);
  return package;
}

Result<XlsxWritten> write_xlsx_file(const std::filesystem::path& target, const std::vector<SheetInput>& sheets,
                                    const Clock& clock) {
  // The whole archive is in memory before the target is touched, so a failure in building or
  // compressing leaves an existing file as it was.
  TOLVA_TRY_ASSIGN(const XlsxPackage package, build_xlsx_package(sheets));
  TOLVA_TRY_ASSIGN(const std::string bytes, zip_write_entries(package.entries));
  TOLVA_TRY_ASSIGN(std::optional<std::filesystem::path> backup, atomic_write_bytes(target, bytes, clock, ReplacedCopy::any_file));
  return XlsxWritten{package.rows, std::move(backup)};
}

}  // namespace tolva::office
