// The Word part of the preview. The body is cut into paragraphs and tables by the listing the
// patcher numbers edits with (docx_body.h), so a paragraph's index here is the index an edit
// names: an empty paragraph counts but shows nothing, a self-closing one counts too, and what a
// paragraph holds (a text box) is part of that paragraph. A table nested in a cell gives its
// text to that cell. The copy that alternate content keeps for old readers (mc:Fallback) repeats
// its choice and is skipped.
#include <algorithm>

#include "common/unicode.h"
#include "office/docx_body.h"
#include "office/document_preview.h"
#include "office/xml.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";

// Open and close tags of `name` change `depth`; self-closing ones do not.
void track(const XmlToken& tok, std::string_view name, size_t& depth) {
  if (tok.is_open(name) && !tok.self_closing) ++depth;
  if (tok.is_close(name) && depth > 0) --depth;
}

bool is_text_run(const XmlToken& tok) { return tok.name == "w:t" || tok.name == "w:delText"; }
bool is_break(const XmlToken& tok) { return tok.is_open("w:br") || tok.is_open("w:cr"); }

// The heading level a paragraph style gives, in the order the rules are tried; none for others.
std::optional<unsigned> heading_level(std::string_view style_attr) {
  const std::string style = uni::ascii_lower(style_attr);
  if (style.find("heading1") != std::string::npos || style == "title") return 1;
  if (style.find("heading2") != std::string::npos || style == "subtitle") return 2;
  if (style.find("heading3") != std::string::npos) return 3;
  return std::nullopt;
}

struct ParagraphText {
  std::string text;
  std::optional<unsigned> level;
};

ParagraphText read_paragraph(std::string_view content) {
  ParagraphText out;
  size_t nested = 0, properties = 0;
  DocxFallbackSkip fallback;
  bool in_text = false;
  XmlScanner scanner(content);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (fallback.skips(tok)) continue;
    track(tok, "w:pPr", properties);
    if (tok.is_open("w:p") && !tok.self_closing) {
      // A paragraph of a text box starts on a line of its own.
      ++nested;
      if (!out.text.empty() && !out.text.ends_with('\n')) out.text += '\n';
    } else if (tok.is_close("w:p") && nested > 0) {
      --nested;
    }
    if (tok.kind == XmlToken::Kind::Text) {
      if (in_text) out.text += xml_unescape(tok.text);
    } else if (is_text_run(tok)) {
      in_text = tok.kind == XmlToken::Kind::Open && !tok.self_closing;
    } else if (is_break(tok)) {
      out.text += '\n';
    } else if (auto mark = tok.kind == XmlToken::Kind::Open ? docx_hyphen_mark(tok.name) : std::nullopt) {
      out.text += *mark;
    } else if (tok.is_open("w:tab") && properties == 0) {
      out.text += '\t';
    } else if (tok.is_open("w:pStyle") && nested == 0) {
      if (auto level = heading_level(extract_attr(tok.attrs, "w:val").value_or(""))) out.level = level;
    }
  }
  out.text = std::string(uni::trim(out.text));
  return out;
}

// Cells of a table's direct rows; `cells` counts toward the preview's bound.
Result<Table> read_table(std::string_view content, uint64_t& cells) {
  Table rows;
  Row row;
  std::string cell;
  size_t inner = 0, properties = 0;
  DocxFallbackSkip fallback;
  DocxGridPadding grid;
  size_t span_cells = 0;  // empty cells behind the open cell, for the columns it is merged across
  bool in_cell = false, in_text = false;
  XmlScanner scanner(content);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (fallback.skips(tok)) continue;
    track(tok, "w:pPr", properties);
    const bool own_level = inner == 0;
    track(tok, "w:tbl", inner);
    if (inner == 0) {
      const auto pad = grid.claims(tok);
      row.resize(row.size() + pad.before_row);
      span_cells += pad.after_cell;
    }
    if (tok.kind == XmlToken::Kind::Text) {
      if (in_text && in_cell) cell += xml_unescape(tok.text);
    } else if (is_text_run(tok)) {
      in_text = tok.kind == XmlToken::Kind::Open && !tok.self_closing;
    } else if (is_break(tok) || (tok.is_open("w:tab") && properties == 0)) {
      if (in_cell) cell += ' ';
    } else if (auto mark = tok.kind == XmlToken::Kind::Open ? docx_hyphen_mark(tok.name) : std::nullopt) {
      if (in_cell) cell += *mark;
    } else if (tok.is_close("w:p")) {
      if (in_cell && !uni::trim(cell).empty() && !cell.ends_with(' ')) cell += ' ';
    } else if (!own_level) {
      continue;
    } else if (tok.is_open("w:tr") && !tok.self_closing) {
      row.clear();
    } else if (tok.is_close("w:tr")) {
      if (!row.empty()) {
        cells += row.size();
        if (cells > kMaxPreviewCells) return fail(kPreviewTooLarge);
        rows.push_back(std::move(row));
      }
      row.clear();
    } else if (tok.is_open("w:tc") && !tok.self_closing) {
      cell.clear();
      span_cells = 0;
      in_cell = true;
    } else if (tok.is_close("w:tc")) {
      if (row.size() + span_cells > kMaxColumnIndex) return fail(kPreviewTooLarge);
      row.emplace_back(uni::trim(cell));
      row.resize(row.size() + span_cells);
      span_cells = 0;
      cell.clear();
      in_cell = false;
    }
  }
  return rows;
}

}  // namespace

Result<std::vector<DocxBlockPreview>> preview_docx_bytes(std::string_view bytes) {
  TOLVA_TRY_ASSIGN(const EntryMap entries, zip_read_entries(bytes));
  auto part = entries.find(std::string(kDocumentPart));
  if (part == entries.end()) return fail("внутри .docx отсутствует word/document.xml");
  const std::string xml = utf8::decode_lossy(part->second);
  std::vector<DocxBlockPreview> blocks;
  uint64_t paragraph = 0;
  uint64_t table_cells = 0;
  for (const DocxBodyBlock& block : docx_body_blocks(xml)) {
    const std::string_view content =
        std::string_view(xml).substr(block.span.content_start, block.span.content_end - block.span.content_start);
    if (block.kind == DocxBodyBlock::Kind::table) {
      TOLVA_TRY_ASSIGN(Table rows, read_table(content, table_cells));
      if (!rows.empty()) blocks.push_back(DocxBlockPreview{"table", std::nullopt, std::nullopt, "", std::move(rows)});
      continue;
    }
    const uint64_t index = paragraph++;
    ParagraphText read = read_paragraph(content);
    if (read.text.empty()) continue;
    blocks.push_back(DocxBlockPreview{read.level ? "heading" : "paragraph", index, read.level, std::move(read.text), {}});
  }
  return blocks;
}

}  // namespace tolva::office
