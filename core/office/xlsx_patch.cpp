// Each edit scans its sheet's data again from the start, so it sees the rows and cells that
// earlier edits inserted. Every edit is assigned to its sheet before any sheet changes, so a
// wrong sheet name refuses the list before any cell is looked at.
#include "office/xlsx_patch.h"

#include <map>

#include "common/unicode.h"
#include "office/cell_reference.h"
#include "office/document_backup.h"
#include "office/number_text.h"
#include "office/table_readers.h"
#include "office/xlsx_calc_chain.h"
#include "office/xml.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) { return uni::ascii_lower(a) == uni::ascii_lower(b); }

// The next "<{name}" that opens such an element, from `pos`, before `limit`.
size_t find_tag(std::string_view text, std::string_view open, size_t pos, size_t limit) {
  for (size_t at = text.find(open, pos); at != std::string_view::npos && at < limit; at = text.find(open, at + 1)) {
    if (tag_name_ends_at(text, at + open.size())) return at;
  }
  return std::string_view::npos;
}

std::string_view attrs_of(std::string_view text, size_t tag_start, size_t name_size, size_t gt) {
  return text.substr(tag_start + name_size, gt - tag_start - name_size);
}

uint64_t row_number(std::string_view attrs) {
  const std::string r = extract_attr(attrs, "r").value_or("");
  if (r.empty() || r.size() > 19) return 0;
  uint64_t n = 0;
  for (char c : r) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

struct FormulaInCell {
  bool present = false;
  bool shared_master = false;  // <f t="shared" ref=…>: other cells take their formula from it
};

FormulaInCell formula_in(std::string_view cell) {
  FormulaInCell found;
  XmlScanner scanner(cell);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (!tok.is_open_local("f")) continue;
    found.present = true;
    found.shared_master = found.shared_master ||
                          (extract_attr(tok.attrs, "t") == "shared" && extract_attr(tok.attrs, "ref").has_value());
  }
  return found;
}

// The range of the formula array whose tag holds the value found at `at`, when that array spans
// more than one cell and holds `ref`.
std::optional<std::string> array_range_at(std::string_view sheet, size_t at, const CellReference& ref) {
  const size_t start = sheet.rfind('<', at);
  const size_t gt = sheet.find('>', at);
  if (start == std::string_view::npos || gt == std::string_view::npos) return std::nullopt;
  XmlScanner scanner(sheet.substr(start, gt + 1 - start));
  XmlToken tok;
  if (!scanner.next(tok) || !tok.is_open_local("f") || extract_attr(tok.attrs, "t") != "array") return std::nullopt;
  const std::string range = extract_attr(tok.attrs, "ref").value_or("");
  const size_t colon = range.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto first = parse_cell_reference(std::string_view(range).substr(0, colon));
  const auto last = parse_cell_reference(std::string_view(range).substr(colon + 1));
  if (!first || !last || (first->column == last->column && first->row == last->row)) return std::nullopt;
  if (ref.column < first->column || ref.column > last->column || ref.row < first->row || ref.row > last->row) {
    return std::nullopt;
  }
  return range;
}

// The range of a formula array over more than one cell that holds `ref` ("C1:C4"). A spreadsheet
// program puts the array's results back over any one cell of it, and a new first cell would
// leave the rest without their formula, so such a cell cannot be edited on its own.
std::optional<std::string> array_range_holding(std::string_view sheet, const CellReference& ref) {
  // Only the tags around an "array" value, in either kind of quotes, are read, so an edit of a
  // big sheet costs no full scan.
  for (std::string_view value : {std::string_view("\"array\""), std::string_view("'array'")}) {
    for (size_t at = sheet.find(value); at != std::string_view::npos; at = sheet.find(value, at + 1)) {
      if (auto range = array_range_at(sheet, at, ref)) return range;
    }
  }
  return std::nullopt;
}

struct CellOutcome {
  bool formula = false;  // the cell had or now has a formula
};

// Puts the new cell into a row's content (between its opening tag and its "</row>").
Result<CellOutcome> edit_in_row(std::string& sheet, size_t content_start, size_t content_end, const CellReference& ref,
                                std::string_view value) {
  std::optional<size_t> insert_at;
  size_t pos = content_start;
  for (;;) {
    const size_t c = find_tag(sheet, "<c", pos, content_end);
    if (c == std::string::npos) break;
    const size_t gt = sheet.find('>', c);
    if (gt == std::string::npos || gt >= content_end) break;
    size_t cell_end = gt + 1;
    if (sheet[gt - 1] != '/') {
      const size_t close = sheet.find("</c>", gt + 1);
      cell_end = (close == std::string::npos || close >= content_end) ? content_end : close + 4;
    }
    const std::string_view attrs = attrs_of(sheet, c, 2, gt);
    const std::optional<std::string> r = extract_attr(attrs, "r");
    if (r && same_ascii_folded(*r, ref.text)) {
      const FormulaInCell formula = formula_in(std::string_view(sheet).substr(c, cell_end - c));
      if (formula.shared_master) {
        return fail("нельзя изменить ячейку " + ref.text + ": от неё зависит общая формула");
      }
      const std::string cell = build_xlsx_cell_xml(ref.text, extract_attr(attrs, "s"), value);
      sheet.replace(c, cell_end - c, cell);
      return CellOutcome{formula.present || uni::trim(value).starts_with('=')};
    }
    if (r && !insert_at) {
      const auto column = leading_column_index(*r);
      if (column && *column > ref.column) insert_at = c;
    }
    pos = cell_end;
  }
  sheet.insert(insert_at.value_or(content_end), build_xlsx_cell_xml(ref.text, std::nullopt, value));
  return CellOutcome{uni::trim(value).starts_with('=')};
}

Result<CellOutcome> edit_cell(std::string& sheet, const XlsxCellEdit& edit) {
  const auto ref = parse_cell_reference(edit.cell);
  if (!ref) return fail("некорректный адрес ячейки Excel: '" + edit.cell + "'");
  if (auto range = array_range_holding(sheet, *ref)) {
    return fail("нельзя изменить ячейку " + ref->text + ": она входит в формулу массива " + *range);
  }
  const size_t data = sheet.find("<sheetData");
  size_t data_gt = data == std::string::npos ? data : sheet.find('>', data);
  if (data_gt == std::string::npos) return fail("в листе .xlsx не найден <sheetData>");
  // An empty sheet's data is often one tag (LibreOffice and Excel write "<sheetData/>"): it is
  // opened and closed so that rows can go in.
  if (sheet[data_gt - 1] == '/') sheet.replace(--data_gt, 2, "></sheetData>");
  const size_t data_end = sheet.find("</sheetData>", data_gt + 1);
  if (data_end == std::string::npos) return fail("в листе .xlsx не найден </sheetData>");
  const bool gets_formula = uni::trim(edit.value).starts_with('=');

  std::optional<size_t> insert_at;
  size_t pos = data_gt + 1;
  for (;;) {
    const size_t row = find_tag(sheet, "<row", pos, data_end);
    if (row == std::string::npos) break;
    const size_t gt = sheet.find('>', row);
    if (gt == std::string::npos) break;
    const uint64_t number = row_number(attrs_of(sheet, row, 4, gt));
    const bool closes_itself = sheet[gt - 1] == '/';
    const size_t close = closes_itself ? std::string::npos : sheet.find("</row>", gt + 1);
    const size_t content_end = (close == std::string::npos || close > data_end) ? data_end : close;
    if (number == ref->row) {
      if (!closes_itself) return edit_in_row(sheet, gt + 1, content_end, *ref, edit.value);
      std::string tag = sheet.substr(row, gt + 1 - row);
      tag.replace(tag.find("/>"), 2, ">");
      sheet.replace(row, gt + 1 - row, tag + build_xlsx_cell_xml(ref->text, std::nullopt, edit.value) + "</row>");
      return CellOutcome{gets_formula};
    }
    if (ref->row < number && !insert_at) insert_at = row;
    const size_t row_end = closes_itself ? gt + 1 : (content_end == data_end ? data_end : close + 6);
    if (row_end >= data_end) break;
    pos = row_end;
  }
  sheet.insert(insert_at.value_or(data_end), "<row r=\"" + std::to_string(ref->row) + "\">" +
                                                 build_xlsx_cell_xml(ref->text, std::nullopt, edit.value) + "</row>");
  return CellOutcome{gets_formula};
}

// The sheet part of every edit, in list order, before anything changes.
Result<std::map<std::string, std::vector<const XlsxCellEdit*>>> group_by_sheet(const std::vector<SheetTarget>& targets,
                                                                               const std::vector<XlsxCellEdit>& edits) {
  std::map<std::string, std::vector<const XlsxCellEdit*>> groups;
  for (const auto& edit : edits) {
    const std::string wanted(edit.sheet ? uni::trim(*edit.sheet) : std::string_view());
    const SheetTarget* target = &targets.front();
    if (!wanted.empty()) {
      target = nullptr;
      for (const auto& t : targets) {
        if (same_ascii_folded(t.name, wanted)) {
          target = &t;
          break;
        }
      }
      if (!target) return fail("лист '" + wanted + "' не найден в .xlsx");
    }
    groups[target->part].push_back(&edit);
  }
  return groups;
}

}  // namespace

std::string build_xlsx_cell_xml(std::string_view reference, const std::optional<std::string>& style,
                                std::string_view value) {
  const std::string head = "<c r=\"" + std::string(reference) + "\"" + (style ? " s=\"" + xml_escape(*style) + "\"" : "");
  const std::string printable = xml_printable(value);
  const std::string_view t = uni::trim(printable);
  if (t.starts_with('=')) return head + "><f>" + xml_escape(uni::trim(t.substr(1))) + "</f></c>";
  std::string decimal(t);
  for (char& c : decimal) {
    if (c == ',') c = '.';
  }
  if (!t.empty() && !has_more_digits_than_exact(t)) {
    if (auto number = parse_decimal_number(decimal)) return head + "><v>" + shortest_decimal(*number) + "</v></c>";
  }
  return head + " t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_escape(printable) + "</t></is></c>";
}

Result<PatchedPackage> patch_xlsx_bytes(std::string_view bytes, const std::vector<XlsxCellEdit>& edits) {
  if (edits.empty()) return fail("список правок ячеек пуст");
  TOLVA_TRY_ASSIGN(EntryMap entries, zip_read_entries(bytes));
  const std::vector<SheetTarget> targets = resolve_xlsx_sheet_targets(entries);
  if (targets.empty()) return fail("внутри .xlsx не найдены листы");
  TOLVA_TRY_ASSIGN(const auto groups, group_by_sheet(targets, edits));

  bool formula_changed = false;
  for (const auto& [part_name, group] : groups) {
    auto part = entries.find(part_name);
    if (part == entries.end()) return fail("не найден XML листа " + part_name);
    std::string sheet = utf8::decode_lossy(part->second);
    for (const XlsxCellEdit* edit : group) {
      TOLVA_TRY_ASSIGN(const CellOutcome outcome, edit_cell(sheet, *edit));
      formula_changed = formula_changed || outcome.formula;
    }
    part->second = std::move(sheet);
  }
  if (formula_changed) request_full_calculation(entries);
  PatchedPackage patched;
  patched.applied = edits.size();
  TOLVA_TRY_ASSIGN(patched.bytes, zip_write_entries(entries));
  return patched;
}

Result<DocumentPatchResult> patch_xlsx_file(std::string_view path, const std::vector<XlsxCellEdit>& edits,
                                            const Clock& clock) {
  return patch_document_file(path, [&](std::string_view bytes) { return patch_xlsx_bytes(bytes, edits); }, clock);
}

}  // namespace tolva::office
