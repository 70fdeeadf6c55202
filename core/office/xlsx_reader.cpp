// Workbook reading: the sheet list from workbook.xml and its relationships, shared strings, and
// a token walk over each sheet part that places cell texts by their column letters.
#include <algorithm>

#include "common/unicode.h"
#include "office/number_text.h"
#include "office/table_readers.h"
#include "office/xml.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

// Turns the bytes of an .xlsx into one table of cell texts for each listed sheet whose part
// exists. Shared strings are parsed before the sheets because cells name them by index; the sheets
// are then walked in the order of the target list. One meter and one byte total span the whole
// workbook, so the limits apply to all sheets together. A spent text budget ends the reading early
// but still returns what was gathered, while a failed check returns an error and no sheets.
std::string trimmed(std::string_view s) { return std::string(uni::trim(s)); }

// Puts a cell's text at its column, padding the row up to it; an empty text at a named column
// pads nothing.
Status place(Row& row, std::optional<size_t> column, std::string text, const TableMeter& meter) {
  // Clearing matters when a reference occurs twice: the later cell wins even if it is empty.
  if (column && text.empty()) {
    if (*column < row.size()) row[*column].clear();
    return ok();
  }
  // A cell without a reference goes right after the last one placed: after A1 and C1 it lands in
  // D. The width is checked before the row grows.
  if (!column) {
    TOLVA_TRY(meter.check_width(row.size() + 1));
    row.push_back(std::move(text));
  } else if (row.size() <= *column) {
    // With one cell present and column 3, the row is padded to three cells and the text becomes
    // index 3.
    row.resize(*column);
    row.push_back(std::move(text));
  } else {
    row[*column] = std::move(text);
  }
  return ok();
}

// Padding does not count as text. A shared string made of spaces does, since only the cell's own
// value is trimmed.
bool has_text(const Row& row) {
  return std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); });
}

// The part as valid UTF-8: the bytes themselves when they are, a repaired copy otherwise.
struct Utf8Part {
  // The view points either into the caller's bytes or into this object's own copy, so both must
  // outlive every use of it.
  explicit Utf8Part(std::string_view bytes) : view(bytes) {
    if (!utf8::is_valid(bytes)) {
      repaired = utf8::decode_lossy(bytes);
      view = repaired;
    }
  }
  std::string repaired;
  std::string_view view;
};

// Appends the sheet's rows to `rows`; false once the meter's text budget is spent.
Result<bool> read_sheet_part(std::string_view part, const std::vector<std::string>& shared, TableMeter& meter,
                             Table& rows) {
  const Utf8Part xml(part);
  Row row;
  bool in_cell = false, in_value = false, in_inline = false;
  std::optional<std::string> type;
  std::optional<size_t> column;
  std::string buffer;
  XmlScanner scanner(xml.view);
  XmlToken tok;
  while (scanner.next(tok)) {
    switch (tok.kind) {
      case XmlToken::Kind::Open:
        if (tok.local_name() == "row") {
          // The row's number is not read, so missing rows leave no gap in the table.
          if (!tok.self_closing) row.clear();
        } else if (tok.local_name() == "c") {
          type = extract_attr(tok.attrs, "t");
          auto ref = extract_attr(tok.attrs, "r");
          column = ref ? leading_column_index(*ref) : std::nullopt;
          if (tok.self_closing) {
            // An empty cell holds a place only among cells without a reference; one with a
            // reference pads nothing, so rows of empty cells far out cost nothing.
            if (!column) {
              TOLVA_TRY(meter.check_width(row.size() + 1));
              row.emplace_back();
            }
          } else {
            in_cell = true;
            buffer.clear();
          }
        } else if (tok.local_name() == "v" && !tok.self_closing && in_cell) {
          in_value = true;
          // Starting over here lets the stored value replace any inline text gathered earlier in
          // the same cell.
          buffer.clear();
        } else if (tok.local_name() == "t" && !tok.self_closing && in_cell) {
          // The buffer is kept, so inline runs join: "ab" and "c" in two runs give "abc".
          in_inline = true;
        }
        break;
      case XmlToken::Kind::Text:
        // Formula text sets neither flag and is skipped; a formula cell without a stored value
        // reads as empty.
        if (in_cell && (in_value || in_inline)) buffer += xml_unescape(tok.text);
        break;
      case XmlToken::Kind::Close:
        if (tok.local_name() == "v") {
          in_value = false;
        } else if (tok.local_name() == "t") {
          in_inline = false;
        } else if (tok.local_name() == "c" && in_cell) {
          std::string value = trimmed(buffer);
          std::string text;
          if (type == "b") {
            text = value == "1" ? "TRUE" : "FALSE";
          } else if (type == "s") {
            auto index = parse_unsigned_decimal<size_t>(value);
            // An unreadable or out-of-range index shows as itself: "5" with three shared strings
            // gives "5".
            text = (index && *index < shared.size()) ? shared[*index] : value;
          } else {
            text = std::move(value);
          }
          // The resolved text is charged, not the short index, because many cells can repeat one
          // long shared string. The cell that spends the budget is still placed.
          TOLVA_TRY_ASSIGN(const bool more, meter.take_cell_text(text.size()));
          TOLVA_TRY(place(row, column, std::move(text), meter));
          buffer.clear();
          in_cell = false;
          if (!more) {
            // The unfinished row is kept too, so the texts already charged are not lost.
            if (has_text(row)) {
              TOLVA_TRY(meter.take(row));
              rows.push_back(std::move(row));
            }
            return false;
          }
        } else if (tok.local_name() == "row") {
          if (has_text(row)) {
            TOLVA_TRY_ASSIGN(bool more, meter.take(row));
            rows.push_back(std::move(row));
            if (!more) return false;
          }
          // The row may have just been moved from; clearing puts it back into a known state.
          row.clear();
        }
        break;
    }
  }
  return true;
}

std::map<std::string, std::string> relationship_targets(const std::map<std::string, std::string>& entries) {
  std::map<std::string, std::string> targets;
  auto rels = entries.find("xl/_rels/workbook.xml.rels");
  if (rels == entries.end()) return targets;
  const std::string xml = utf8::decode_lossy(rels->second);
  for (const auto& tok : tokenize_xml(xml)) {
    if (!tok.is_open_local("Relationship")) continue;
    auto id = extract_attr(tok.attrs, "Id");
    auto target = extract_attr(tok.attrs, "Target");
    if (!id || !target) continue;
    std::string_view t = *target;
    while (t.starts_with('/')) t.remove_prefix(1);
    // Targets become archive entry names: "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml"
    // both give "xl/worksheets/sheet1.xml".
    targets[*id] = t.starts_with("xl/") ? std::string(t) : "xl/" + std::string(t);
  }
  return targets;
}

}  // namespace

// Sheets keep their workbook order. One whose relationship is missing is left out, but whether the
// part exists is left to the caller.
std::vector<SheetTarget> resolve_xlsx_sheet_targets(const std::map<std::string, std::string>& entries) {
  std::vector<SheetTarget> sheets;
  const auto targets = relationship_targets(entries);
  if (auto workbook = entries.find("xl/workbook.xml"); workbook != entries.end()) {
    const std::string xml = utf8::decode_lossy(workbook->second);
    for (const auto& tok : tokenize_xml(xml)) {
      if (!tok.is_open_local("sheet")) continue;
      std::string name = extract_attr(tok.attrs, "name").value_or("Лист");
      auto id = extract_attr(tok.attrs, "r:id");
      if (!id) id = extract_attr(tok.attrs, "id");
      if (!id) continue;
      auto found = targets.find(*id);
      if (found == targets.end()) continue;
      sheets.push_back({std::move(name), found->second});
    }
  }
  if (sheets.empty()) {
    // Used only when the workbook yields no sheet at all. Map order is by text, so sheet10.xml
    // comes before sheet2.xml, and the entry path serves as the name.
    for (const auto& [entry, bytes] : entries) {
      if (entry.starts_with("xl/worksheets/") && entry.ends_with(".xml")) sheets.push_back({entry, entry});
    }
  }
  return sheets;
}

std::vector<std::string> parse_xlsx_shared_strings(std::string_view part) {
  const Utf8Part xml(part);
  std::vector<std::string> strings;
  bool in_si = false, in_t = false;
  std::string current;
  XmlScanner scanner(xml.view);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (tok.is_open_local("si")) {
      if (tok.self_closing) {
        // Even an empty item must take a place, or the index of each later string would shift.
        strings.emplace_back();
      } else {
        in_si = true;
        current.clear();
      }
    } else if (tok.is_close_local("si")) {
      if (in_si) strings.push_back(std::move(current));
      current.clear();
      in_si = false;
      in_t = false;
    } else if (tok.is_open_local("t")) {
      // Text runs within one item are appended to the same string.
      in_t = in_si && !tok.self_closing;
    } else if (tok.is_close_local("t")) {
      in_t = false;
    } else if (tok.kind == XmlToken::Kind::Text && in_si && in_t) {
      current += xml_unescape(tok.text);
    }
  }
  return strings;
}

Result<std::vector<SheetData>> read_xlsx_bytes(std::string_view bytes, const TableLimits& limits) {
  TOLVA_TRY_ASSIGN(auto entries, zip_read_entries(bytes));
  std::vector<std::string> shared;
  if (auto part = entries.find("xl/sharedStrings.xml"); part != entries.end()) {
    shared = parse_xlsx_shared_strings(part->second);
  }
  std::vector<SheetData> sheets;
  // A workbook may list one part many times; the sheet bytes read count toward the same bound
  // as the archive, so a short workbook part cannot multiply a large sheet without end.
  uint64_t sheet_bytes = 0;
  TableMeter meter(limits);
  for (auto& target : resolve_xlsx_sheet_targets(entries)) {
    auto part = entries.find(target.part);
    if (part == entries.end()) continue;
    sheet_bytes += part->second.size();
    if (sheet_bytes > kZipTotalLimit) return fail("суммарный размер листов .xlsx превышает 128 МБ");
    SheetData sheet{std::move(target.name), {}};
    TOLVA_TRY_ASSIGN(bool more, read_sheet_part(part->second, shared, meter, sheet.rows));
    sheets.push_back(std::move(sheet));
    // The sheet cut short has already been added; the ones after it are not read.
    if (!more) break;
  }
  // A sheet without rows still counts, so a blank workbook succeeds; this fails only when no
  // target led to a part.
  if (sheets.empty()) return fail("внутри .xlsx не найдены листы xl/worksheets/*.xml");
  return sheets;
}

}  // namespace tolva::office
