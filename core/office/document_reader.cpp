// Reader choice by extension, the Word main-part walk, and the outside converters for .doc and
// .rtf. On Linux the macOS converter /usr/bin/textutil is stood in for by antiword (.doc) and
// unrtf (.rtf, through its HTML output) when they are installed; the error texts keep the
// converter's name "textutil".
// Outside converters stop once they have printed more than the caller keeps (with a margin), so
// chars_total is then a lower bound and truncated is set.
#include "office/document_reader.h"

#include <filesystem>

#include "common/json_record.h"
#include "common/find_binary.h"
#include "common/unicode.h"
#include "office/converter.h"
#include "office/docx_body.h"
#include "office/file_read.h"
#include "office/html_entities.h"
#include "office/markdown_table.h"
#include "office/pdf_text.h"
#include "office/safe_path.h"
#include "office/table_readers.h"
#include "office/xml.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTextutil = "/usr/bin/textutil";

// Bytes of converter output worth keeping for `limit` characters: four bytes a character at
// most, plus room for the white space that trimming removes. HTML writes a character in up to
// ten bytes ("&#1055;") and adds tags, so it gets four times as much.
size_t output_budget(uint64_t limit) { return static_cast<size_t>(limit) * 4 + (256 << 10); }
size_t html_output_budget(uint64_t limit) { return output_budget(limit) * 4; }

// Plain text of the HTML that `unrtf --html` prints. Its text mode cannot show Cyrillic (it
// prints the ASCII fallback of every \u character), its HTML mode writes each character as a
// numeric reference or, for the HTML names («, —, …, €), a named one; html_unescape turns
// both back. Line breaks come from <br> and the ends of paragraphs and rows; cells are
// separated by tabs. unrtf breaks its output lines only around tags, so source line breaks
// carry no text and are dropped.
std::string unrtf_html_to_text(std::string_view html) {
  std::string out;
  bool in_title = false;
  XmlScanner scanner(html);
  XmlToken tok;
  while (scanner.next(tok)) {
    const std::string name = uni::ascii_lower(tok.name);
    if (tok.kind == XmlToken::Kind::Text) {
      if (in_title) continue;
      for (char c : html_unescape(tok.text)) {
        if (c != '\n' && c != '\r') out.push_back(c);
      }
    } else if (name == "title") {
      in_title = tok.kind == XmlToken::Kind::Open && !tok.self_closing;
    } else if (tok.kind == XmlToken::Kind::Open && name == "br") {
      out += '\n';
    } else if (tok.kind == XmlToken::Kind::Close && (name == "p" || name == "tr" || name == "div" || name == "table")) {
      out += '\n';
    } else if (tok.kind == XmlToken::Kind::Close && name == "td") {
      out += '\t';
    }
  }
  // Blanks around each line go; runs of empty lines shrink to one.
  std::string tidy;
  size_t start = 0;
  bool last_empty = true;
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    std::string_view line = std::string_view(out).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    line = uni::trim(line);
    if (!line.empty() || !last_empty) {
      tidy += line;
      tidy += '\n';
    }
    last_empty = line.empty();
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::string(uni::trim(tidy));
}

// The converter reads the opened file as its standard input, named by kConverterInputPath, so
// it reads exactly what the gate checked.
Result<std::string> read_with_text_converter(const OfficeFile& file, const std::string& ext, uint64_t limit) {
  fs::path program = kTextutil;
  std::vector<std::string> args;
  const std::string doc_arg = kConverterInputPath;
  bool unrtf = false;
  std::error_code ec;
  std::optional<fs::path> stand_in;
  if (!fs::is_regular_file(kTextutil, ec)) stand_in = find_binary(ext == "doc" ? "antiword" : "unrtf");
  if (stand_in && ext == "doc") {
    program = *stand_in;
    args = {"-m", "UTF-8.txt", doc_arg};
  } else if (stand_in) {
    program = *stand_in;
    // Without --nopict unrtf saves every embedded picture as pict001.png… in its working
    // folder, over any file of that name there.
    args = {"--nopict", "--html", doc_arg};
    unrtf = true;
  } else {
    args = {"-convert", "txt", "-stdout", doc_arg};
  }
  auto run = run_converter(program, args, kConverterTimeLimit, unrtf ? html_output_budget(limit) : output_budget(limit),
                           file.fd.get());
  if (!run) return fail("textutil: " + run.error());
  if (run->timed_out) {
    return fail("textutil: время ожидания истекло (" + std::to_string(kConverterTimeLimit.count()) + " с)");
  }
  if (!run->exited_ok && !run->capped) return fail("не удалось прочитать " + path_text(file.shown) + " через textutil");
  std::string text = utf8::decode_lossy(run->stdout_bytes);
  if (unrtf) text = unrtf_html_to_text(text);
  return text;
}

bool is_readable_format(const std::string& ext) {
  for (const char* known : {"md", "txt", "yml", "log", "json", "yaml", "csv", "tsv", "xlsx", "docx", "pdf", "doc", "rtf"}) {
    if (ext == known) return true;
  }
  return false;
}

// Tables are read only as far as their text can be kept: the rows stop once their Markdown passes
// the budget, and the rendering stops there too.
Result<std::string> read_xlsx_as_markdown(std::string_view bytes, size_t budget) {
  TOLVA_TRY_ASSIGN(auto sheets, read_xlsx_bytes(bytes, TableLimits{.text_budget = budget}));
  std::string out;
  for (const auto& sheet : sheets) {
    if (out.size() > budget) break;
    if (!out.empty()) out += "\n\n";
    out += "### Лист: " + sheet.name + "\n\n" + format_markdown_table(sheet.rows, budget - std::min(budget, out.size()));
  }
  return out;
}

Result<std::string> read_delimited_as_markdown(std::string_view bytes, size_t budget) {
  TOLVA_TRY_ASSIGN(Table rows, read_delimited_bytes(bytes, TableLimits{.text_budget = budget}));
  return format_markdown_table(rows, budget);
}

Result<std::string> extract_content(const OfficeFile& file, const std::string& ext, uint64_t limit) {
  const bool prose = ext == "md" || ext == "txt" || ext == "yml" || ext == "log" || ext == "json" || ext == "yaml";
  if (prose || ext == "csv" || ext == "tsv" || ext == "xlsx" || ext == "docx") {
    TOLVA_TRY_ASSIGN(std::string bytes, read_office_bytes(file));
    if (prose) return decode_utf8_or_cp1251(bytes);
    if (ext == "csv" || ext == "tsv") return read_delimited_as_markdown(bytes, output_budget(limit));
    if (ext == "xlsx") return read_xlsx_as_markdown(bytes, output_budget(limit));
    return read_docx_bytes(bytes, output_budget(limit));
  }
  if (ext == "pdf") return read_pdf_document(file, output_budget(limit));
  return read_with_text_converter(file, ext, limit);  // doc, rtf
}

}  // namespace

nlohmann::ordered_json to_json(const DocumentReadResult& r) {
  static const auto record = jsonio::Record<DocumentReadResult>("DocumentReadResult")
                                 .required("path", &DocumentReadResult::path)
                                 .required("format", &DocumentReadResult::format)
                                 .required("chars_total", &DocumentReadResult::chars_total)
                                 .required("truncated", &DocumentReadResult::truncated)
                                 .required("content", &DocumentReadResult::content);
  return record.write(r);
}

Result<DocumentReadResult> read_document(std::string_view path, uint64_t max_chars) {
  TOLVA_TRY_ASSIGN(auto resolved, resolve_safe_office_path(utf8::decode_lossy(path)));
  const std::string ext = lower_extension(resolved);
  const uint64_t limit = std::max<uint64_t>(max_chars, kMinReadChars);
  if (!is_readable_format(ext)) return fail("формат '" + ext + "' пока не поддерживается офисным чтением");
  TOLVA_TRY_ASSIGN(OfficeFile file, open_office_file(resolved));
  TOLVA_TRY_ASSIGN(auto content, extract_content(file, ext, limit));

  DocumentReadResult result;
  std::error_code ec;
  fs::path absolute = fs::absolute(resolved, ec);
  result.path = path_text(ec ? resolved : absolute);
  result.format = ext;
  std::string text = utf8::is_valid(content) ? std::move(content) : utf8::decode_lossy(content);
  result.chars_total = utf8::length(text);
  if (result.chars_total > limit) {
    text.resize(utf8::byte_offset(text, static_cast<size_t>(limit)));
    result.truncated = true;
  }
  result.content = std::move(text);
  return result;
}

Result<std::string> read_docx_bytes(std::string_view bytes, size_t text_budget) {
  TOLVA_TRY_ASSIGN(auto entries, zip_read_entries(bytes));
  auto part = entries.find("word/document.xml");
  if (part == entries.end()) return fail("внутри .docx отсутствует word/document.xml");
  std::string repaired;
  std::string_view xml = part->second;
  if (!utf8::is_valid(xml)) {
    repaired = utf8::decode_lossy(xml);
    xml = repaired;
  }

  std::vector<std::string> blocks;
  size_t block_bytes = 0;  // the blocks and the blank lines between them
  auto add_block = [&](std::string text) {
    block_bytes += text.size() + 2;
    blocks.push_back(std::move(text));
  };
  std::string paragraph, cell;
  Row row;
  Table table;
  bool in_text = false, in_table = false, in_cell = false;
  // Tables opened inside a cell and not yet closed: their text belongs to that cell, so their
  // rows and cells must not touch the outer table's.
  size_t nested_tables = 0;
  auto flush_paragraph = [&] {
    std::string_view t = uni::trim(paragraph);
    if (!t.empty()) add_block(std::string(t));
    paragraph.clear();
  };
  // Pieces of one cell (its paragraphs, a nested table's cells) are joined by single spaces.
  auto separate_in_cell = [&] {
    if (!uni::trim(cell).empty() && cell.back() != ' ') cell.push_back(' ');
  };
  // Open paragraphs: one inside another is a text box's, part of the paragraph that anchors
  // it and on a line of its own, as the preview shows it. The copy of alternate content kept
  // for old readers (mc:Fallback) repeats its choice and is skipped; tab stops in paragraph
  // properties are no text.
  size_t paragraphs = 0, properties = 0;
  DocxFallbackSkip fallback;
  DocxGridPadding grid;
  size_t span_cells = 0;  // empty cells behind the open cell, for the columns it is merged across
  XmlScanner scanner(xml);
  XmlToken tok;
  while (block_bytes <= text_budget && scanner.next(tok)) {
    if (fallback.skips(tok)) continue;
    if (in_table && nested_tables == 0) {
      const auto pad = grid.claims(tok);
      row.resize(row.size() + pad.before_row);
      span_cells += pad.after_cell;
    }
    if (tok.is_open("w:pPr") && !tok.self_closing) ++properties;
    if (tok.is_close("w:pPr") && properties > 0) --properties;
    if (tok.kind == XmlToken::Kind::Text) {
      if (in_text) (in_cell ? cell : paragraph) += xml_unescape(tok.text);
      continue;
    }
    const bool open = tok.kind == XmlToken::Kind::Open;
    const std::string_view name = tok.name;
    if (name == "w:t" || name == "w:delText") {
      in_text = open && !tok.self_closing;
    } else if (open && (name == "w:br" || name == "w:cr")) {
      if (in_cell) {
        cell.push_back(' ');
      } else {
        paragraph.push_back('\n');
      }
    } else if (auto mark = open ? docx_hyphen_mark(name) : std::nullopt) {
      (in_cell ? cell : paragraph) += *mark;
    } else if (open && name == "w:tab") {
      if (properties > 0) continue;
      if (in_cell) {
        cell.push_back(' ');
      } else {
        paragraph.push_back('\t');
      }
    } else if (open && name == "w:p" && !tok.self_closing) {
      if (++paragraphs == 1) continue;
      if (in_cell) {
        separate_in_cell();
      } else if (!uni::trim(paragraph).empty() && !paragraph.ends_with('\n')) {
        paragraph.push_back('\n');
      }
    } else if (!open && name == "w:p") {
      if (paragraphs > 0) --paragraphs;
      if (paragraphs > 0) continue;
      if (in_cell) {
        separate_in_cell();
      } else {
        flush_paragraph();
      }
    } else if (nested_tables > 0 || (in_cell && open && name == "w:tbl" && !tok.self_closing)) {
      if (name == "w:tbl" && open && !tok.self_closing) ++nested_tables;
      if (name == "w:tbl" && !open) --nested_tables;
      if (!open && (name == "w:tc" || name == "w:tr")) separate_in_cell();
    } else if (open && name == "w:tbl" && !tok.self_closing) {
      flush_paragraph();
      table.clear();
      in_table = true;
    } else if (open && name == "w:tr" && in_table && !tok.self_closing) {
      row.clear();
    } else if (open && name == "w:tc" && in_table && !tok.self_closing) {
      cell.clear();
      span_cells = 0;
      in_cell = true;
    } else if (!open && name == "w:tc" && in_table) {
      row.emplace_back(uni::trim(cell));
      row.resize(row.size() + span_cells);
      span_cells = 0;
      cell.clear();
      in_cell = false;
    } else if (!open && name == "w:tr" && in_table) {
      if (!row.empty()) table.push_back(row);
      row.clear();
    } else if (!open && name == "w:tbl" && in_table) {
      std::string rendered = format_markdown_table(table, text_budget - block_bytes);
      if (!rendered.empty()) add_block(std::move(rendered));
      table.clear();
      in_table = false;
    }
  }
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += "\n\n";
    out += block;
  }
  return out;
}

}  // namespace tolva::office
