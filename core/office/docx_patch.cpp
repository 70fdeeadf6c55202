// Paragraphs are numbered by the one listing of docx_body.h, which the preview shares. Find edits
// collect every match first; a match that holds another match (a paragraph around a text box) is
// left to the inner one, and the rest are rewritten from the last to the first, so no position
// goes stale.
#include "office/docx_patch.h"

#include <algorithm>

#include "common/unicode.h"
#include "office/document_backup.h"
#include "office/docx_body.h"
#include "office/xml.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";

// Every paragraph anywhere that holds anything: in tables, text boxes and other paragraphs too.
std::vector<DocxSpan> all_paragraphs(std::string_view text) {
  std::vector<DocxSpan> spans = docx_all_paragraphs(text);
  std::erase_if(spans, [](const DocxSpan& span) { return span.empty; });
  return spans;
}

// Whether the hyphens that Word keeps as marks of their own (non-breaking, soft) come back as
// their characters, as the document reader and the preview show them.
enum class HyphenMarks { kept, dropped };
// Whether the text of tracked deletions counts, as the document reader shows it.
enum class DeletedText { kept, dropped };

// The text a reader sees: text runs (deleted ones too, unless dropped), breaks and run tabs; the
// tab stops of paragraph properties are no text. With the hyphen marks kept, a rewritten paragraph
// keeps them. As the reader shows it, the copy of alternate content kept for old readers
// (mc:Fallback) is skipped, and a paragraph held inside (a text box's) starts on a line of its own.
std::string plain_text(std::string_view content, HyphenMarks marks, DeletedText deleted = DeletedText::kept) {
  std::string out;
  bool collecting = false;
  size_t in_properties = 0;
  DocxFallbackSkip fallback;
  XmlScanner scanner(content);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (fallback.skips(tok)) continue;
    if (tok.is_open("w:p") && !tok.self_closing) {
      if (!uni::trim(out).empty() && !out.ends_with('\n')) out.push_back('\n');
      continue;
    }
    if (tok.kind == XmlToken::Kind::Text) {
      if (collecting) out += xml_unescape(tok.text);
    } else if (tok.kind == XmlToken::Kind::Close) {
      if (tok.name == "w:t" || tok.name == "w:delText") collecting = false;
      if (tok.name == "w:pPr" && in_properties > 0) --in_properties;
    } else if (tok.name == "w:t" || (tok.name == "w:delText" && deleted == DeletedText::kept)) {
      collecting = !tok.self_closing;
    } else if (tok.name == "w:pPr") {
      if (!tok.self_closing) ++in_properties;
    } else if (tok.name == "w:br" || tok.name == "w:cr") {
      out.push_back('\n');
    } else if (tok.name == "w:tab" && in_properties == 0) {
      out.push_back('\t');
    } else if (auto mark = docx_hyphen_mark(tok.name); mark && marks == HyphenMarks::kept) {
      out += *mark;
    }
  }
  return out;
}

bool has_hyphen_marks(std::string_view content) {
  return content.find("w:noBreakHyphen") != std::string_view::npos ||
         content.find("w:softHyphen") != std::string_view::npos;
}

// The text a find edit matches a paragraph on and rewrites it with, none when it does not match.
// A rewritten paragraph keeps no tracked changes, so it is read first as the changes leave it: a
// deleted word must not come back as the paragraph's own. A find text taken from the document
// reader, which shows deleted text and no hyphen marks, may run across either: the paragraph then
// matches, and is rewritten, as the reader shows it. Only a paragraph that holds such a mark or
// a deletion is read a second time.
std::optional<std::string> matched_text(std::string_view content, std::string_view find) {
  auto holds = [&](const std::string& text) { return text.find(find) != std::string::npos; };
  if (content.find("w:delText") != std::string_view::npos) {
    std::string kept_changes = plain_text(content, HyphenMarks::kept, DeletedText::dropped);
    if (holds(kept_changes)) return kept_changes;
  }
  std::string plain = plain_text(content, HyphenMarks::kept);
  if (!holds(plain) && has_hyphen_marks(content)) plain = plain_text(content, HyphenMarks::dropped);
  if (!holds(plain)) return std::nullopt;
  return plain;
}

std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string out;
  size_t pos = 0;
  for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, pos)) {
    out.append(text.substr(pos, at - pos)).append(replacement);
    pos = at + find.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string rebuilt(std::string_view text, const DocxSpan& span, std::string_view new_text) {
  const std::string_view opening = span.empty ? std::string_view("<w:p>") : text.substr(span.start, span.content_start - span.start);
  return rebuild_docx_paragraph(opening, text.substr(span.content_start, span.content_end - span.content_start), new_text);
}

// Where the body's own section properties begin: the last w:sectPr that is a child of w:body,
// never one inside a paragraph's properties or a tracked change of section properties.
std::optional<size_t> body_section_properties(std::string_view text) {
  std::optional<size_t> found;
  std::optional<size_t> body_children;  // the depth of the body's children while inside it
  size_t depth = 0;
  XmlScanner scanner(text);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (tok.kind == XmlToken::Kind::Open) {
      if (body_children && depth == *body_children && tok.name == "w:sectPr") {
        found = text.rfind('<', static_cast<size_t>(tok.name.data() - text.data()));
      }
      if (tok.name == "w:body" && !tok.self_closing) body_children = depth + 1;
      if (!tok.self_closing) ++depth;
    } else if (tok.kind == XmlToken::Kind::Close) {
      if (depth > 0) --depth;
      if (tok.name == "w:body") body_children.reset();
    }
  }
  return found;
}

Status append_paragraph(std::string& text, std::string_view replace) {
  const std::string paragraph = "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape_content(replace) + "</w:t></w:r></w:p>";
  std::optional<size_t> at = body_section_properties(text);
  if (!at) {
    const size_t body_end = text.rfind("</w:body>");
    if (body_end == std::string::npos) return fail("не найден </w:body> в word/document.xml");
    at = body_end;
  }
  text.insert(*at, paragraph);
  return ok();
}

Status rewrite_indexed(std::string& text, uint64_t index, std::string_view replace) {
  const std::vector<DocxSpan> spans = docx_body_paragraphs(text);
  if (index >= spans.size()) {
    return fail("абзац с индексом " + std::to_string(index) + " не найден (всего " + std::to_string(spans.size()) + ")");
  }
  const DocxSpan& span = spans[index];
  text.replace(span.start, span.end - span.start, rebuilt(text, span, replace));
  return ok();
}

uint64_t rewrite_found(std::string& text, std::string_view find, std::string_view replace) {
  std::vector<std::pair<DocxSpan, std::string>> matches;
  for (const auto& span : all_paragraphs(text)) {
    const std::string_view content = std::string_view(text).substr(span.content_start, span.content_end - span.content_start);
    if (auto plain = matched_text(content, find)) matches.emplace_back(span, std::move(*plain));
  }
  // Spans come in start order; one that the next match starts inside holds it and is dropped.
  std::vector<size_t> kept;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i + 1 < matches.size() && matches[i + 1].first.start < matches[i].first.end) continue;
    kept.push_back(i);
  }
  // One forward pass builds the new text: replacing the spans in place moved the rest of the part
  // once per match, so a find over every paragraph of a long document grew with the square.
  if (kept.empty()) return 0;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t i : kept) {
    const DocxSpan& span = matches[i].first;
    out.append(text, copied, span.start - copied);
    out += rebuilt(text, span, replace_all(matches[i].second, find, replace));
    copied = span.end;
  }
  out.append(text, copied);
  text = std::move(out);
  return kept.size();
}

}  // namespace

std::string extract_first_xml_block(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const size_t start = xml.find(open);
  if (start == std::string_view::npos || !tag_name_ends_at(xml, start + open.size())) return "";
  const size_t gt = xml.find('>', start);
  if (gt == std::string_view::npos) return "";
  if (xml[gt - 1] == '/') return std::string(xml.substr(start, gt + 1 - start));
  const std::string close = "</" + std::string(name) + ">";
  auto end = find_matching_close_tag(xml, gt + 1, open, close);
  if (!end) return "";
  return std::string(xml.substr(start, *end + close.size() - start));
}

std::string rebuild_docx_paragraph(std::string_view opening_tag, std::string_view content, std::string_view text) {
  std::string out(opening_tag);
  out += extract_first_xml_block(content, "w:pPr");
  out += "<w:r>";
  out += extract_first_xml_block(content, "w:rPr");
  // A carriage return before a line feed (text typed on Windows) goes with it: kept, it would
  // read back as a second line break or as a trailing space.
  bool first = true;
  for (const std::string_view line : uni::split_lines(text)) {
    if (!first) out += "<w:br/>";
    first = false;
    out += "<w:t xml:space=\"preserve\">" + xml_escape_content(line) + "</w:t>";
  }
  return out + "</w:r></w:p>";
}

Result<PatchedPackage> patch_docx_bytes(std::string_view bytes, const std::vector<DocxEdit>& edits) {
  if (edits.empty()) return fail("список правок пуст");
  TOLVA_TRY_ASSIGN(EntryMap entries, zip_read_entries(bytes));
  auto part = entries.find(std::string(kDocumentPart));
  if (part == entries.end()) return fail("внутри .docx отсутствует word/document.xml");
  std::string text = utf8::decode_lossy(part->second);
  PatchedPackage patched;
  for (const auto& edit : edits) {
    if (edit.append.value_or(false)) {
      TOLVA_TRY(append_paragraph(text, edit.replace));
      ++patched.applied;
    } else if (edit.paragraph_index) {
      TOLVA_TRY(rewrite_indexed(text, *edit.paragraph_index, edit.replace));
      ++patched.applied;
    } else if (edit.find && !edit.find->empty()) {
      patched.applied += rewrite_found(text, *edit.find, edit.replace);
    }
  }
  part->second = std::move(text);
  TOLVA_TRY_ASSIGN(patched.bytes, zip_write_entries(entries));
  return patched;
}

Result<DocumentPatchResult> patch_docx_file(std::string_view path, const std::vector<DocxEdit>& edits,
                                            const Clock& clock) {
  return patch_document_file(path, [&](std::string_view bytes) { return patch_docx_bytes(bytes, edits); }, clock);
}

}  // namespace tolva::office
