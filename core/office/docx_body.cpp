// Elements are found by scanning the text for "<w:p" or "<w:tbl" followed by XML white space,
// "/" or ">", so pretty-printed parts number their paragraphs as compact ones do. A paragraph is
// skipped whole once found, so whatever it holds (a text box with its own paragraphs and
// tables) belongs to it.
#include "office/docx_body.h"

#include "office/xml.h"

namespace tolva::office {
namespace {

constexpr std::string_view kParagraphOpen = "<w:p";
constexpr std::string_view kParagraphClose = "</w:p>";
constexpr std::string_view kTableOpen = "<w:tbl";
constexpr std::string_view kTableClose = "</w:tbl>";

bool opens_at(std::string_view text, size_t pos, std::string_view open) {
  return text.substr(pos, open.size()) == open && tag_name_ends_at(text, pos + open.size());
}

}  // namespace

std::optional<DocxSpan> docx_paragraph_at(std::string_view xml, size_t pos) {
  const size_t gt = xml.find('>', pos);
  if (gt == std::string_view::npos) return std::nullopt;
  if (xml[gt - 1] == '/') return DocxSpan{pos, gt + 1, gt + 1, gt + 1, true};
  auto close = find_matching_close_tag(xml, gt + 1, kParagraphOpen, kParagraphClose);
  if (!close) return std::nullopt;
  return DocxSpan{pos, gt + 1, *close, *close + kParagraphClose.size(), false};
}

std::vector<DocxBodyBlock> docx_body_blocks(std::string_view xml) {
  std::vector<DocxBodyBlock> blocks;
  size_t depth = 0;  // of open tables
  DocxSpan table;
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    if (opens_at(xml, pos, kTableOpen)) {
      const size_t gt = xml.find('>', pos);
      if (gt == std::string_view::npos) break;
      if (xml[gt - 1] != '/') {
        if (depth == 0) table = DocxSpan{pos, gt + 1, gt + 1, gt + 1, false};
        ++depth;
      }
      pos = gt + 1;
    } else if (xml.substr(pos, kTableClose.size()) == kTableClose) {
      if (depth == 1) {
        table.content_end = pos;
        table.end = pos + kTableClose.size();
        blocks.push_back({DocxBodyBlock::Kind::table, table});
      }
      if (depth > 0) --depth;
      pos += kTableClose.size();
    } else if (depth == 0 && opens_at(xml, pos, kParagraphOpen)) {
      auto span = docx_paragraph_at(xml, pos);
      if (span) blocks.push_back({DocxBodyBlock::Kind::paragraph, *span});
      pos = span ? span->end : pos + 1;
    } else {
      ++pos;
    }
  }
  return blocks;
}

std::vector<DocxSpan> docx_body_paragraphs(std::string_view xml) {
  std::vector<DocxSpan> spans;
  for (const DocxBodyBlock& block : docx_body_blocks(xml)) {
    if (block.kind == DocxBodyBlock::Kind::paragraph) spans.push_back(block.span);
  }
  return spans;
}

std::optional<std::string_view> docx_hyphen_mark(std::string_view tag_name) {
  if (tag_name == "w:noBreakHyphen") return "\u2011";
  if (tag_name == "w:softHyphen") return "\u00ad";
  return std::nullopt;
}

std::optional<size_t> find_matching_close_tag(std::string_view xml, size_t from, std::string_view open,
                                              std::string_view close) {
  size_t depth = 1;
  size_t pos = from;
  while (pos < xml.size()) {
    const size_t next_open = xml.find(open, pos);
    const size_t next_close = xml.find(close, pos);
    if (next_close == std::string_view::npos) return std::nullopt;
    if (next_open != std::string_view::npos && next_open < next_close) {
      const size_t after = next_open + open.size();
      if (after >= xml.size()) return std::nullopt;
      if (!tag_name_ends_at(xml, after)) {
        pos = after;
        continue;
      }
      const size_t gt = xml.find('>', after);
      if (gt == std::string_view::npos) {
        pos = after;
        continue;
      }
      if (xml[gt - 1] != '/') ++depth;
      pos = gt + 1;
    } else if (depth == 1) {
      return next_close;
    } else {
      --depth;
      pos = next_close + close.size();
    }
  }
  return std::nullopt;
}

}  // namespace tolva::office
