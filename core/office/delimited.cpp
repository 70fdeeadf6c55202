// Delimited text, the text decoder, the amount reader, the header matcher and loading a table by
// path. The CSV reader follows RFC 4180 for fields that open with a quote (they may hold line
// breaks, as bank statements' payment purposes do); any other quote keeps to its own line, and a
// quote still open at the end of the input is read line by line, so a stray inch mark cannot
// swallow the rest of the file.
#include <algorithm>

#include "common/unicode.h"
#include "office/file_read.h"
#include "office/number_text.h"
#include "office/safe_path.h"
#include "office/table_readers.h"

namespace tolva::office {
namespace {

// How far a quoted field may run over line breaks before the lines are read one by one; keeps
// a file full of unbalanced quotes linear.
constexpr size_t kMaxQuotedLines = 1000;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

char vote_separator(const std::vector<std::string_view>& lines) {
  size_t tabs = 0, semicolons = 0, commas = 0;
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    for (char c : lines[i]) {
      tabs += c == '\t';
      semicolons += c == ';';
      commas += c == ',';
    }
  }
  if (tabs > semicolons && tabs > commas) return '\t';
  if (commas > semicolons) return ',';
  if (semicolons > 0) return ';';
  return ',';
}

// Reads one row starting at lines[first]. With `span` set, a field that opens with a quote may
// continue on the following lines; returns the index of the line after the row, or nothing
// when such a field is never closed (within the span limit). A row that grows past the meter's
// width stops at once with the refusal.
Result<std::optional<size_t>> read_row(const std::vector<std::string_view>& lines, size_t first, char sep, bool span,
                                       const TableMeter& meter, Row& row) {
  row.clear();
  std::string field;
  bool quoted = false;
  bool quote_opened_field = false;
  bool field_started = false;  // a non-blank character has been seen in this field
  size_t index = first;
  for (;;) {
    std::string_view line = lines[index];
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quoted) {
        if (c == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            ++i;
          } else {
            quoted = false;
          }
        } else {
          field.push_back(c);
        }
      } else if (c == '"') {
        quoted = true;
        quote_opened_field = !field_started;
        field_started = true;
      } else if (c == sep) {
        TOLVA_TRY(meter.check_width(row.size() + 2));
        row.emplace_back(uni::trim(field));
        field.clear();
        field_started = false;
        quote_opened_field = false;
      } else {
        field.push_back(c);
        if (c != ' ' && c != '\t') field_started = true;
      }
    }
    if (!(quoted && quote_opened_field && span)) break;
    if (index + 1 >= lines.size() || index + 1 - first >= kMaxQuotedLines) return std::optional<size_t>();
    ++index;
    field.push_back('\n');
  }
  row.emplace_back(uni::trim(field));
  return std::optional<size_t>(index + 1);
}

void erase_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

std::string decode_utf8_or_cp1251(std::string_view bytes) {
  bytes = utf8::without_bom(bytes);
  if (utf8::is_valid(bytes)) return std::string(bytes);
  return utf8::from_windows1251(bytes);
}

Status TableMeter::check_width(size_t cells) const {
  if (cells > limits_.max_columns) return fail("в таблице больше " + std::to_string(limits_.max_columns) + " столбцов");
  return ok();
}

Result<bool> TableMeter::take(const Row& row) {
  TOLVA_TRY(check_width(row.size()));
  cells_ += row.size();
  if (cells_ > limits_.max_cells) return fail("в таблице больше " + std::to_string(limits_.max_cells) + " ячеек");
  width_ = std::max(width_, row.size());
  text_ += markdown_row_bytes(row, width_);
  return text_ <= limits_.text_budget;
}

Result<bool> TableMeter::take_cell_text(size_t bytes) {
  placed_ += bytes;
  if (placed_ > kMaxTableTextBytes) return fail("в таблице больше " + std::to_string(kMaxTableTextBytes >> 20) + " МБ текста");
  return placed_ <= limits_.text_budget;
}

Result<Table> read_delimited_bytes(std::string_view bytes, const TableLimits& limits) {
  const std::string text = decode_utf8_or_cp1251(bytes);
  const auto lines = split_lines(text);
  const char sep = vote_separator(lines);
  TableMeter meter(limits);
  Table rows;
  Row row;
  size_t i = 0;
  while (i < lines.size()) {
    if (uni::is_blank(lines[i])) {
      ++i;
      continue;
    }
    TOLVA_TRY_ASSIGN(std::optional<size_t> next, read_row(lines, i, sep, true, meter, row));
    if (!next) {
      TOLVA_TRY_ASSIGN(std::optional<size_t> single, read_row(lines, i, sep, false, meter, row));
      next = single;
    }
    TOLVA_TRY_ASSIGN(bool more, meter.take(row));
    rows.push_back(std::move(row));
    if (!more) break;
    i = *next;
  }
  return rows;
}

std::optional<double> parse_ru_number(std::string_view text) {
  std::string_view t = uni::trim(text);
  if (t.empty()) return std::nullopt;
  const bool negative = t.starts_with('(') && t.ends_with(')');
  while (!t.empty() && (t.front() == '(' || t.front() == ')')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '(' || t.back() == ')')) t.remove_suffix(1);
  std::string s(t);
  erase_all(s, "\u00A0");
  erase_all(s, " ");
  erase_all(s, "руб.");
  erase_all(s, "руб");
  for (std::string_view sign : {"$", "€", "₽", "р", "Р"}) erase_all(s, sign);
  s = std::string(uni::trim(s));
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  if (s.empty() || s == "+" || s == "-") return std::nullopt;
  // inf, infinity and nan would pass the usual reader; they are no amounts, so the strict reader
  // refuses them together with values that overflow.
  auto value = parse_decimal_number(s);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

size_t detect_col_index(const std::vector<std::string>& headers, const std::vector<std::string>& keys,
                        size_t fallback) {
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string header = uni::to_lower(uni::trim(headers[i]));
    for (const auto& key : keys) {
      if (header.find(key) != std::string::npos) return i;
    }
  }
  if (headers.empty()) return 0;
  return std::min(fallback, headers.size() - 1);
}

Result<Table> load_table_from_path(std::string_view path) {
  TOLVA_TRY_ASSIGN(auto resolved, resolve_safe_office_path(path));
  const std::string ext = lower_extension(resolved);
  TOLVA_TRY_ASSIGN(auto bytes, read_office_file(resolved));
  if (ext == "csv" || ext == "tsv" || ext == "txt") return read_delimited_bytes(bytes);
  if (ext == "xlsx") {
    TOLVA_TRY_ASSIGN(auto sheets, read_xlsx_bytes(bytes));
    return sheets.empty() ? Table{} : std::move(sheets.front().rows);
  }
  return fail("для сверки ожидается .xlsx, .csv или .tsv (получено ." + ext + ")");
}

}  // namespace tolva::office
