// Elements are found by scanning the text for "<w:p" or "<w:tbl" followed by XML white space,
// "/" or ">", so pretty-printed parts number their paragraphs as compact ones do. Paragraphs are
// paired with their closes in one pass; the body listing skips a paragraph whole once found, so
// whatever it holds (a text box with its own paragraphs and tables) belongs to it.
#include "office/docx_body.h"

#include <algorithm>

#include "office/number_text.h"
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

std::vector<DocxSpan> docx_all_paragraphs(std::string_view xml) {
  std::vector<DocxSpan> spans;
  std::vector<size_t> waiting;  // spans still open, innermost last
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    if (opens_at(xml, pos, kParagraphOpen)) {
      const size_t gt = xml.find('>', pos);
      if (gt == std::string_view::npos) break;
      if (xml[gt - 1] == '/') {
        spans.push_back(DocxSpan{pos, gt + 1, gt + 1, gt + 1, true});
      } else {
        waiting.push_back(spans.size());
        spans.push_back(DocxSpan{pos, gt + 1, 0, 0, false});
      }
      pos = gt + 1;
    } else if (xml.substr(pos, kParagraphClose.size()) == kParagraphClose) {
      if (!waiting.empty()) {
        DocxSpan& span = spans[waiting.back()];
        span.content_end = pos;
        span.end = pos + kParagraphClose.size();
        waiting.pop_back();
      }
      pos += kParagraphClose.size();
    } else {
      ++pos;
    }
  }
  std::erase_if(spans, [](const DocxSpan& span) { return span.end == 0; });
  return spans;
}

std::vector<DocxBodyBlock> docx_body_blocks(std::string_view xml) {
  const std::vector<DocxSpan> paragraphs = docx_all_paragraphs(xml);
  size_t next = 0;  // the first of `paragraphs` not behind the scan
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
      while (next < paragraphs.size() && paragraphs[next].start < pos) ++next;
      if (next < paragraphs.size() && paragraphs[next].start == pos) {
        blocks.push_back({DocxBodyBlock::Kind::paragraph, paragraphs[next]});
        pos = paragraphs[next].end;
      } else {
        ++pos;
      }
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

DocxGridPadding::Cells DocxGridPadding::claims(const XmlToken& tok) {
  if (tok.name == "w:tcPrChange" || tok.name == "w:trPrChange") {
    if (tok.kind == XmlToken::Kind::Open && !tok.self_closing) ++changes_;
    if (tok.kind == XmlToken::Kind::Close && changes_ > 0) --changes_;
    return {};
  }
  const bool span = tok.name == "w:gridSpan";
  if (tok.kind != XmlToken::Kind::Open || changes_ > 0 || !(span || tok.name == "w:gridBefore")) return {};
  const auto columns = parse_unsigned_decimal<size_t>(extract_attr(tok.attrs, "w:val").value_or(""));
  if (!columns || *columns == 0) return {};
  const size_t cells = std::min(span ? *columns - 1 : *columns, left_);
  left_ -= cells;
  return span ? Cells{0, cells} : Cells{cells, 0};
}

std::optional<size_t> find_matching_close_tag(std::string_view xml, size_t from, std::string_view open,
                                              std::string_view close) {
  size_t depth = 1;
  size_t pos = from;
  // The next open and close found so far, searched again only once the scan has passed them:
  // searching from every position made a run of opens before a distant close quadratic.
  size_t next_open = 0, next_close = 0;
  bool open_found = false, close_found = false;
  while (pos < xml.size()) {
    if (!open_found || (next_open != std::string_view::npos && next_open < pos)) {
      next_open = xml.find(open, pos);
      open_found = true;
    }
    if (!close_found || next_close < pos) {
      next_close = xml.find(close, pos);
      close_found = true;
    }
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
