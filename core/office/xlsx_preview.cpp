// The workbook part of the preview: the sheet walk of the table reader with what a person looks
// for besides the values, namely dates shown as dates (by the cell's style), each cell's formula,
// and rows at the places their numbers give. Rows are padded to a common width; before anything
// is padded the sheet's final size is checked against kMaxPreviewCells, so a lone cell at
// XFD1048576 is refused instead of unfolding into seventeen billion empty ones.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "common/unicode.h"
#include "office/cell_reference.h"
#include "office/document_preview.h"
#include "office/number_text.h"
#include "office/table_readers.h"
#include "office/xml.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

// Format ids of the built-in date and time formats.
const std::set<uint32_t> kBuiltInDateFormats = {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47};
constexpr double kLastSerial = 2958465;  // 9999-12-31

// An attribute's unsigned decimal value; nothing when it is absent or unreadable.
template <class N>
std::optional<N> parse_unsigned(const std::optional<std::string>& text) {
  return text ? parse_unsigned_decimal<N>(*text) : std::nullopt;
}

// The code without its quoted literals and bracketed parts (colours, conditions, locales).
std::string without_literals(std::string_view code) {
  std::string out;
  char closing = 0;
  for (char c : code) {
    if (closing != 0) {
      if (c == closing) closing = 0;
    } else if (c == '"') {
      closing = '"';
    } else if (c == '[') {
      closing = ']';
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_date_code(std::string_view format_code) {
  const std::string code = uni::ascii_lower(format_code);
  for (const char* elapsed : {"[h]", "[m]", "[s]"}) {
    if (code.find(elapsed) != std::string::npos) return false;
  }
  const std::string rest = without_literals(code);
  return rest.find("yy") != std::string::npos || rest.find("dd") != std::string::npos;
}

// One flag per cell style (its position in cellXfs): whether its number format shows a date.
std::vector<bool> date_styles(const EntryMap& entries) {
  std::vector<bool> styles;
  auto part = entries.find("xl/styles.xml");
  if (part == entries.end()) return styles;
  const std::string xml = utf8::decode_lossy(part->second);
  std::set<uint32_t> date_formats = kBuiltInDateFormats;
  bool in_cell_formats = false;
  XmlScanner scanner(xml);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (tok.is_open_local("numFmt")) {
      auto id = parse_unsigned<uint32_t>(extract_attr(tok.attrs, "numFmtId"));
      auto code = extract_attr(tok.attrs, "formatCode");
      if (!id || !code) continue;
      if (is_date_code(*code)) {
        date_formats.insert(*id);
      } else {
        date_formats.erase(*id);
      }
    } else if (tok.is_open_local("cellXfs") && !tok.self_closing) {
      in_cell_formats = true;
    } else if (tok.is_close_local("cellXfs")) {
      in_cell_formats = false;
    } else if (tok.is_open_local("xf") && in_cell_formats) {
      styles.push_back(date_formats.contains(parse_unsigned<uint32_t>(extract_attr(tok.attrs, "numFmtId")).value_or(0)));
    }
  }
  return styles;
}

// Days between the two date systems' day 0: a workbook in the 1904 system (older Mac Excel)
// stores each date with a serial this much lower than the 1900 system does.
constexpr double k1904SerialOffset = 1462;

bool uses_1904_dates(const EntryMap& entries) {
  auto part = entries.find("xl/workbook.xml");
  if (part == entries.end()) return false;
  const std::string xml = utf8::decode_lossy(part->second);
  XmlScanner scanner(xml);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (!tok.is_open_local("workbookPr")) continue;
    const std::string flag = uni::ascii_lower(uni::trim(extract_attr(tok.attrs, "date1904").value_or("")));
    return flag == "1" || flag == "true";
  }
  return false;
}

bool has_text(const Row& row) {
  return std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); });
}

// A cell's text at its column, padding the row up to it; an empty text at a named column pads
// nothing, so empty cells far out cost nothing.
Status place(Row& row, std::optional<size_t> column, std::string text) {
  const size_t at = column.value_or(row.size());
  if (at > kMaxColumnIndex) return fail(kPreviewTooLarge);
  if (text.empty() && column) {
    if (at < row.size()) row[at].clear();
    return ok();
  }
  if (row.size() <= at) row.resize(at + 1);
  row[at] = std::move(text);
  return ok();
}

// Walks one sheet part; `cells` carries the workbook's count of padded cells so far, `text` the
// bytes of the cell texts placed so far, which the one shared string that many cells name would
// multiply.
class SheetWalk {
 public:
  SheetWalk(const std::vector<std::string>& shared, const std::vector<bool>& date_styles, double serial_offset,
            uint64_t& cells, uint64_t& text)
      : shared_(shared), date_styles_(date_styles), serial_offset_(serial_offset), cells_(cells), text_(text) {}

  Result<XlsxSheetPreview> walk(std::string name, std::string_view part) {
    sheet_.name = std::move(name);
    const std::string xml = utf8::decode_lossy(part);
    XmlScanner scanner(xml);
    XmlToken tok;
    while (scanner.next(tok)) {
      if (tok.kind == XmlToken::Kind::Open) {
        TOLVA_TRY(open(tok));
      } else if (tok.kind == XmlToken::Kind::Close) {
        TOLVA_TRY(close(tok));
      } else if (in_cell_) {
        if (in_formula_) {
          formula_ += xml_unescape(tok.text);
        } else if (in_value_ || in_inline_) {
          value_ += xml_unescape(tok.text);
        }
      }
    }
    TOLVA_TRY(count_cells(sheet_.rows.size()));
    for (Row& row : sheet_.rows) row.resize(width_);
    return std::move(sheet_);
  }

 private:
  Status open(const XmlToken& tok) {
    if (tok.local_name() == "row") {
      if (tok.self_closing) return ok();
      row_.clear();
      row_number_ = parse_unsigned<uint64_t>(extract_attr(tok.attrs, "r")).value_or(sheet_.rows.size() + 1);
      if (row_number_ > kMaxRowNumber) return fail(kPreviewTooLarge);
    } else if (tok.local_name() == "c") {
      type_ = extract_attr(tok.attrs, "t");
      reference_ = extract_attr(tok.attrs, "r");
      column_ = reference_ ? leading_column_index(*reference_) : std::nullopt;
      style_ = parse_unsigned<uint64_t>(extract_attr(tok.attrs, "s"));
      value_.clear();
      formula_.clear();
      if (tok.self_closing) return place(row_, column_, "");
      in_cell_ = true;
    } else if (in_cell_ && !tok.self_closing) {
      if (tok.local_name() == "v") {
        in_value_ = true;
        value_.clear();
      } else if (tok.local_name() == "t") {
        in_inline_ = true;
      } else if (tok.local_name() == "f") {
        in_formula_ = true;
        formula_.clear();
      }
    }
    return ok();
  }

  Status close(const XmlToken& tok) {
    if (tok.local_name() == "v") {
      in_value_ = false;
    } else if (tok.local_name() == "t") {
      in_inline_ = false;
    } else if (tok.local_name() == "f") {
      in_formula_ = false;
    } else if (tok.local_name() == "c" && in_cell_) {
      return finish_cell();
    } else if (tok.local_name() == "row") {
      return finish_row();
    }
    return ok();
  }

  std::string cell_text(const std::string& value, const std::string& formula) const {
    if (type_ == "b") return value == "1" ? "TRUE" : "FALSE";
    if (type_ == "s") {
      if (value.empty()) return "";
      auto index = parse_unsigned<size_t>(value);
      return index && *index < shared_.size() ? shared_[*index] : value;
    }
    if ((!type_ || type_ == "n") && style_ && *style_ < date_styles_.size() && date_styles_[*style_]) {
      if (auto serial = parse_decimal_number(value)) {
        if (auto date = excel_serial_to_date(*serial + serial_offset_)) return *date;
      }
      return value;
    }
    if (value.empty() && !formula.empty()) return "=" + formula;
    return value;
  }

  Status finish_cell() {
    const std::string value(uni::trim(value_));
    const std::string formula(uni::trim(formula_));
    if (!formula.empty()) {
      const std::string key = reference_ ? *reference_
                                         : column_letters(column_.value_or(row_.size())) +
                                               std::to_string(std::max<uint64_t>(row_number_, 1));
      sheet_.formulas[key] = "=" + formula;
    }
    std::string text = cell_text(value, formula);
    text_ += text.size();
    if (text_ > kMaxTableTextBytes) return fail(kPreviewTooLarge);
    TOLVA_TRY(place(row_, column_, std::move(text)));
    value_.clear();
    formula_.clear();
    in_cell_ = false;
    return ok();
  }

  // A row lands at the place its number gives when rows before it are missing.
  Status finish_row() {
    if (has_text(row_)) {
      const uint64_t place_at = std::max<uint64_t>(sheet_.rows.size() + 1, row_number_);
      width_ = std::max(width_, row_.size());
      TOLVA_TRY(count_cells(place_at));
      while (sheet_.rows.size() + 1 < row_number_) sheet_.rows.emplace_back();
      sheet_.rows.push_back(std::move(row_));
    }
    row_.clear();
    return ok();
  }

  // Whether `rows` rows of the present width still fit the workbook's bound.
  Status count_cells(uint64_t rows) const {
    if (rows > 0 && width_ > (kMaxPreviewCells - std::min(cells_, kMaxPreviewCells)) / rows) {
      return fail(kPreviewTooLarge);
    }
    return ok();
  }

  const std::vector<std::string>& shared_;
  const std::vector<bool>& date_styles_;
  double serial_offset_;
  uint64_t& cells_;
  uint64_t& text_;
  XlsxSheetPreview sheet_;
  Row row_;
  uint64_t row_number_ = 0;
  size_t width_ = 0;
  bool in_cell_ = false, in_value_ = false, in_inline_ = false, in_formula_ = false;
  std::optional<std::string> type_;
  std::optional<std::string> reference_;
  std::optional<size_t> column_;
  std::optional<uint64_t> style_;
  std::string value_;
  std::string formula_;
};

}  // namespace

Result<std::vector<XlsxSheetPreview>> preview_xlsx_bytes(std::string_view bytes) {
  TOLVA_TRY_ASSIGN(const EntryMap entries, zip_read_entries(bytes));
  std::vector<std::string> shared;
  if (auto part = entries.find("xl/sharedStrings.xml"); part != entries.end()) {
    shared = parse_xlsx_shared_strings(part->second);
  }
  const std::vector<bool> styles = date_styles(entries);
  const double serial_offset = uses_1904_dates(entries) ? k1904SerialOffset : 0;
  std::vector<XlsxSheetPreview> sheets;
  // A workbook may list one part many times; the bytes walked are bounded as the archive is.
  uint64_t sheet_bytes = 0;
  uint64_t cells = 0, text = 0;
  for (SheetTarget& target : resolve_xlsx_sheet_targets(entries)) {
    auto part = entries.find(target.part);
    if (part == entries.end()) continue;
    sheet_bytes += part->second.size();
    if (sheet_bytes > kZipTotalLimit) return fail(kPreviewTooLarge);
    TOLVA_TRY_ASSIGN(XlsxSheetPreview sheet, SheetWalk(shared, styles, serial_offset, cells, text).walk(std::move(target.name), part->second));
    cells += static_cast<uint64_t>(sheet.rows.size()) * (sheet.rows.empty() ? 0 : sheet.rows.front().size());
    sheets.push_back(std::move(sheet));
  }
  if (sheets.empty()) return fail("внутри .xlsx не найдены листы xl/worksheets/*.xml");
  return sheets;
}

std::optional<std::string> excel_serial_to_date(double serial) {
  if (!std::isfinite(serial) || serial < 1 || serial > kLastSerial) return std::nullopt;
  const double whole = std::floor(serial);
  const auto day = static_cast<int64_t>(whole);
  // The 1900 date system counts a 29 February 1900 (serial 60) that the calendar lacks.
  const int64_t offset = day < 60 ? day - 1 : day - 2;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::year{1900} / 1 / 1} +
                                         std::chrono::days{offset}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  const double fraction = serial - whole;
  if (fraction <= 0.0001) return std::string(text);
  const auto minutes = static_cast<int64_t>(std::floor(fraction * 1440 + 0.5));
  char time[16];
  std::snprintf(time, sizeof time, " %02d:%02d", static_cast<int>((minutes / 60) % 24), static_cast<int>(minutes % 60));
  return std::string(text) + time;
}

}  // namespace tolva::office
