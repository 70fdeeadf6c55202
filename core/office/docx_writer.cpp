// Blocks are written line by line; every piece of user text goes through xml_escape_content.
// Headings carry a paragraph style as well as their direct run formatting, and the package holds
// a style part that defines those styles, so other programs see them as headings.
#include "office/docx_writer.h"

#include <algorithm>
#include <vector>

#include "common/unicode.h"
#include "office/atomic_write.h"
#include "office/markdown_table.h"
#include "office/ooxml_names.h"
#include "office/xml.h"

namespace tolva::office {
namespace {

using namespace std::string_literals;

// Opens only the text element, while kTextClose ends the text, the run and the paragraph, so a
// caller must already have opened <w:p> and <w:r>. The preserve attribute keeps blanks at the ends
// of the text, which XML readers of the format may otherwise drop.
constexpr std::string_view kTextOpen = R"(<w:t xml:space="preserve">)";
constexpr std::string_view kTextClose = "</w:t></w:r></w:p>";

// The space is part of the marker: "#tag" matches no entry and "#### x" fails "### " at its fourth
// character, so both stay plain paragraphs with their signs showing.
struct Heading {
  std::string_view marker;
  std::string_view size;   // half-points
  std::string_view style;  // empty: direct formatting only
};
// Checked in this order; the first marker that matches decides.
constexpr Heading kHeadings[] = {{"### ", "24", ""}, {"## ", "24", "Heading2"}, {"# ", "28", "Heading1"}};

// Only `text` is escaped; `style` and `size` go into attributes as they are, so pass constants.
// The paragraph properties have to stand before the run. Size "28" gives 14 points.
void append_bold_paragraph(std::string& out, std::string_view style, std::string_view size, std::string_view text) {
  out += "<w:p>";
  if (!style.empty()) out += R"(<w:pPr><w:pStyle w:val=")" + std::string(style) + R"("/></w:pPr>)";
  out += R"(<w:r><w:rPr><w:b/><w:sz w:val=")" + std::string(size) + R"("/></w:rPr>)";
  out += kTextOpen;
  out += xml_escape_content(text);
  out += kTextClose;
}

void append_plain_paragraph(std::string& out, std::string_view text) {
  out += "<w:p><w:r>";
  out += kTextOpen;
  out += xml_escape_content(text);
  out += kTextClose;
}

// Needs a pipe and two dashes side by side, with nothing else but colons and blanks: "|:--|---|"
// passes, while "---" has no pipe and "|-|-|" no pair of dashes.
bool is_separator_line(std::string_view line) {
  const std::string_view t = uni::trim(line);
  if (t.find('|') == std::string_view::npos || t.find("--") == std::string_view::npos) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t'; });
}

// The first line that fails this ends the table and is not consumed; the loop in build_docx_body
// then reads it as a block of its own.
bool continues_table(std::string_view line) { return !uni::is_blank(line) && line.find('|') != std::string_view::npos; }

// The widest row sets the column count and shorter rows are filled with empty cells: rows of 3 and
// 2 cells give three columns, the second row ending in an empty one. Row 0 is the header and is
// set bold.
void append_table(std::string& out, const Table& rows) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  out += "<w:tbl><w:tblPr><w:tblBorders>";
  for (std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    const bool outer = side != "insideH" && side != "insideV";
    out += "<w:" + std::string(side) + R"( w:val="single" w:sz="4" w:space="0" w:color=")" +
           (outer ? "999999" : "cccccc") + R"("/>)";
  }
  // The grid is required by the format; readers such as python-docx count columns by it.
  out += "</w:tblBorders></w:tblPr><w:tblGrid>";
  for (size_t c = 0; c < columns; ++c) out += "<w:gridCol/>";
  out += "</w:tblGrid>";
  for (size_t r = 0; r < rows.size(); ++r) {
    out += "<w:tr>";
    for (size_t c = 0; c < columns; ++c) {
      // The paragraph is written for an empty cell too, because the format requires every cell to
      // hold one.
      out += "<w:tc><w:p><w:r>";
      if (r == 0) out += "<w:rPr><w:b/></w:rPr>";
      out += kTextOpen;
      if (c < rows[r].size()) out += xml_escape_content(rows[r][c]);
      out += "</w:t></w:r></w:p></w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
}

// One block for the line T (trimmed), by the first marker that matches.
void append_line_block(std::string& out, std::string_view t) {
  for (const auto& heading : kHeadings) {
    if (t.starts_with(heading.marker)) {
      append_bold_paragraph(out, heading.style, heading.size, uni::trim(t.substr(heading.marker.size())));
      return;
    }
  }
  // The bullet is a character in ordinary text, not a Word list. Since `t` is already trimmed, an
  // indented item comes out at the same level as the others.
  if (t.starts_with("- ") || t.starts_with("* ")) {
    append_plain_paragraph(out, "\u2022 " + std::string(uni::trim(t.substr(2))));
    return;
  }
  append_plain_paragraph(out, t);
}

// A part added to build_docx_package needs an Override here unless the defaults by extension give
// it the right type.
std::string content_types() {
  return std::string(ooxml::kDeclaration) + "\n<Types xmlns=\"" + std::string(ooxml::kContentTypesNs) + "\">\n  " +
         std::string(ooxml::kRelsDefault) + "\n  " + std::string(ooxml::kXmlDefault) +
         "\n  <Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "\n  <Override PartName=\"/word/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
         "\n</Types>";
}

// An id has to be unique only within its own relationships part, so both callers can use "rId1". A
// relative target is resolved from the folder of the source part: "styles.xml" named for
// word/document.xml means word/styles.xml.
std::string relationships(std::string_view id, std::string_view type, std::string_view target) {
  return std::string(ooxml::kDeclaration) + "\n<Relationships xmlns=\"" + std::string(ooxml::kRelationshipsNs) +
         "\">\n  <Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
         std::string(target) + "\"/>\n</Relationships>";
}

// `level` counts from zero, so "heading 1" takes outline level "0".
std::string heading_style(std::string_view id, std::string_view name, std::string_view level, std::string_view size) {
  return "\n  <w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" +
         std::string(name) +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
         "<w:pPr><w:keepNext/><w:outlineLvl w:val=\"" +
         std::string(level) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" + std::string(size) + "\"/></w:rPr></w:style>";
}

// The style ids and sizes here repeat those in kHeadings; change them together, or a heading would
// name an undefined style or differ from its direct formatting.
std::string styles() {
  return std::string(ooxml::kDeclaration) + "\n<w:styles xmlns:w=\"" + std::string(ooxml::kWordprocessingNs) +
         "\">\n  <w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
         "<w:qFormat/></w:style>" +
         heading_style("Heading1", "heading 1", "0", "28") + heading_style("Heading2", "heading 2", "1", "24") +
         "\n</w:styles>";
}

}  // namespace

// The title is set at 16 points with no style and is not counted in `blocks`.
DocxBody build_docx_body(const std::optional<std::string>& title, std::string_view markdown) {
  DocxBody body;
  if (title && !uni::is_blank(*title)) append_bold_paragraph(body.xml, "", "32", uni::trim(*title));

  std::vector<std::string_view> lines = uni::split_lines(markdown);
  // A line feed at the very end ends the last line; it does not start an empty one.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view l = uni::trim_end(lines[i]);
    const std::string_view t = uni::trim(l);
    if (t.empty()) {
      ++i;
      continue;
    }
    // Tried before the heading and bullet markers, so "# a | b" above a separator line becomes a
    // table header. Without a separator right below, a line with pipes is an ordinary block.
    if (i + 1 < lines.size() && l.find('|') != std::string_view::npos && is_separator_line(lines[i + 1])) {
      Table rows = {split_md_table_row(l)};
      // Steps over the header and the separator: for "a | b", "--|--", "1 | 2" the rows go on at
      // index 2 and the loop stops at 3.
      i += 2;
      while (i < lines.size() && continues_table(lines[i])) rows.push_back(split_md_table_row(lines[i++]));
      append_table(body.xml, rows);
    } else {
      append_line_block(body.xml, t);
      ++i;
    }
    // A table counts once, however many rows it has; blank lines never get here.
    ++body.blocks;
  }
  return body;
}

// `body.xml` is inserted as it stands, so its text must already be escaped. The section properties
// have to be the last child of the body.
EntryMap build_docx_package(const DocxBody& body) {
  EntryMap entries;
  entries["[Content_Types].xml"] = content_types();
  entries["_rels/.rels"] = relationships("rId1", ooxml::kOfficeDocumentRel, "word/document.xml");
  entries["word/_rels/document.xml.rels"] = relationships("rId1", ooxml::kStylesRel, "styles.xml");
  entries["word/styles.xml"] = styles();
  entries["word/document.xml"] = std::string(ooxml::kDeclaration) + "<w:document xmlns:w=\"" +
                                 std::string(ooxml::kWordprocessingNs) + "\"><w:body>" + body.xml +
                                 "<w:sectPr/></w:body></w:document>";
  return entries;
}

Result<DocxWritten> write_docx_file(const std::filesystem::path& target, const std::optional<std::string>& title,
                                    std::string_view markdown, const Clock& clock) {
  // The whole package is built in memory first, so a failure to pack it returns before the target
  // is touched.
  const DocxBody body = build_docx_body(title, markdown);
  TOLVA_TRY_ASSIGN(const std::string bytes, zip_write_entries(build_docx_package(body)));
  TOLVA_TRY_ASSIGN(std::optional<std::filesystem::path> backup, atomic_write_bytes(target, bytes, clock, ReplacedCopy::any_file));
  return DocxWritten{body.blocks, std::move(backup)};
}

}  // namespace tolva::office
