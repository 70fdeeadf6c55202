// The body of a Word document's main part as both the patcher and the preview number it: the
// body paragraphs in document order (outside tables; one nested in another paragraph, as in a
// text box, is part of that paragraph and not counted; a self-closing one is counted) and the
// top-level tables between them, as byte spans of the part's text. One listing, so a paragraph
// index shown in the preview is the index an edit names. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "office/xml.h"

namespace tolva::office {

// start: the "<" of the opening tag; the content from content_start to content_end; end: after
// the closing tag. A self-closing element is `empty`, its content empty.
struct DocxSpan {
  size_t start = 0;
  size_t content_start = 0;
  size_t content_end = 0;
  size_t end = 0;
  bool empty = false;
};

struct DocxBodyBlock {
  enum class Kind { paragraph, table };
  Kind kind = Kind::paragraph;
  DocxSpan span;
};

// Every paragraph anywhere in the part (in tables, text boxes and other paragraphs too), in the
// order of their opening tags, each with its matching close; self-closing ones are `empty`, and
// one without a ">" or a matching close is left out. One pass, so a part full of paragraphs that
// never close costs no more than any other.
std::vector<DocxSpan> docx_all_paragraphs(std::string_view xml);

// Body paragraphs and closed top-level tables in document order.
std::vector<DocxBodyBlock> docx_body_blocks(std::string_view xml);

// The paragraphs of docx_body_blocks alone; the position in this list is a paragraph's index.
std::vector<DocxSpan> docx_body_paragraphs(std::string_view xml);

// The character that a hyphen kept as an element of its own stands for: "w:noBreakHyphen" is
// U+2011, "w:softHyphen" U+00AD; nothing for any other tag name. Readers show it, and a find
// edit matches and keeps it.
std::optional<std::string_view> docx_hyphen_mark(std::string_view tag_name);

// Tells, token by token of a walk in document order, which tokens lie in the copy of alternate
// content kept for old readers (mc:Fallback, its tags included): it repeats its choice, so a
// text box would be read twice.
class DocxFallbackSkip {
 public:
  bool skips(const XmlToken& tok) {
    if (tok.is_open("mc:Fallback") && !tok.self_closing) ++depth_;
    if (tok.is_close("mc:Fallback")) {
      if (depth_ > 0) --depth_;
      return true;
    }
    return depth_ > 0;
  }

 private:
  size_t depth_ = 0;
};

// Keeps a Word table's cell texts under their columns. A cell merged across N grid columns
// (w:gridSpan N) stands for N cells, and a row whose first N columns hold no cell
// (w:gridBefore N) is shifted by N, so a reader adds empty cells for them: without, the texts
// after a merged cell moved one column left, under the wrong header. The properties as they were
// before a tracked change (w:tcPrChange, w:trPrChange) are not the table's. Fed every token of a
// walk in document order; the empty cells of one document are bounded by kMaxGridPadding, so a
// few bytes that claim huge spans cost nothing.
class DocxGridPadding {
 public:
  static constexpr size_t kMaxGridPadding = 1'000'000;
  struct Cells {
    size_t before_row = 0;  // at the start of the row being read
    size_t after_cell = 0;  // behind the cell being read, once it closes
  };
  Cells claims(const XmlToken& tok);

 private:
  size_t changes_ = 0;
  size_t left_ = kMaxGridPadding;
};

// Where the closing tag of an element already open at `from` begins, counting nested ones.
std::optional<size_t> find_matching_close_tag(std::string_view xml, size_t from, std::string_view open,
                                              std::string_view close);

}  // namespace tolva::office
