// Word patching on hand-built main parts: which paragraphs an edit reaches, what a rewritten
// paragraph keeps, where an appended one goes, and the refusals.
#include <gtest/gtest.h>

#include "office/docx_patch.h"
#include "office/zip.h"

namespace tolva::office {
namespace {

// The wrapper around each test body. Results are compared with it byte for byte, so the patcher
// may not reformat the XML declaration, the namespace or anything else outside the paragraphs it
// rewrites.
const std::string kHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
const std::string kTail = "</w:body></w:document>";

// Packs a body into a minimal package. The styles part is a marker: run_cases expects it back
// unchanged, because an edit touches the main part only.
std::string package_of(const std::string& body) {
  EntryMap entries = {{"word/document.xml", kHead + body + kTail}, {"word/styles.xml", "<styles untouched/>"}};
  auto bytes = zip_write_entries(entries);
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

// An input paragraph without xml:space, in contrast to the one `rebuilt` gives. The difference
// shows which paragraphs were rewritten, even where the text alone would not. Neither helper
// escapes its text, so special characters must be passed already escaped.
std::string p(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }
std::string rebuilt(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// These three helpers fill DocxEdit by position: index, find text, replacement, append flag. A
// change in the order of its fields has to be followed here.
DocxEdit at(uint64_t index, std::string replace) { return {index, std::nullopt, std::move(replace), std::nullopt}; }
DocxEdit found(std::string find, std::string replace) { return {std::nullopt, std::move(find), std::move(replace), std::nullopt}; }
DocxEdit appended(std::string replace) { return {std::nullopt, std::nullopt, std::move(replace), true}; }

// One patch run. An expected failure leaves `applied` at 0, since a refused list returns no count
// to compare.
struct Case {
  std::string name;
  std::string body;
  std::vector<DocxEdit> edits;
  std::string expected_body;  // or the error text when `error` is set
  uint64_t applied = 0;
  bool error = false;
};

// Packs, patches and unpacks each case, then compares the whole main part. A failing ASSERT leaves
// this helper and skips the rest of its list, but the calling test goes on, so the case name is
// added to the messages.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto patched = patch_docx_bytes(package_of(c.body), c.edits);
    if (c.error) {
      ASSERT_FALSE(patched.has_value()) << c.name;
      EXPECT_EQ(patched.error(), c.expected_body) << c.name;
      continue;
    }
    ASSERT_TRUE(patched.has_value()) << c.name << ": " << patched.error();
    EXPECT_EQ(patched->applied, c.applied) << c.name;
    auto entries = zip_read_entries(patched->bytes);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->at("word/document.xml"), kHead + c.expected_body + kTail) << c.name;
    EXPECT_EQ(entries->at("word/styles.xml"), "<styles untouched/>") << c.name;
  }
}

TEST(DocxPatch, ParagraphIndexesCountBodyParagraphsOnly) {
  const std::string table = "<w:tbl><w:tr><w:tc>" + p("в ячейке") + "</w:tc></w:tr></w:tbl>";
  // Line breaks inside the tags check that a tag name may end at any white space and not just at a
  // space or ">". A table start that went unnoticed would let the paragraph in its cell shift the
  // indexes.
  const std::string pretty_table = "<w:tbl\n  ><w:tblPr/><w:tr><w:tc>\n  <w:p\n   w:rsidR=\"1\"><w:r><w:t>в ячейке</w:t></w:r></w:p>\n</w:tc></w:tr></w:tbl>";
  // Index 0 is the first paragraph outside a table. A rewrite keeps the paragraph's properties and
  // the formatting of its first run; the later runs and the bookmark go. An edit without a target
  // is skipped and counts 0, but an index past the end refuses the whole list, even though the
  // edit before it was valid. In the last case the unclosed tags get no number, so "a" is 0, the
  // empty paragraph is 1 and "b" is 2.
  run_cases({
      {"after a table", table + p("первый") + p("второй") + "<w:sectPr/>", {at(0, "новый")},
       table + rebuilt("новый") + p("второй") + "<w:sectPr/>", 1},
      {"pretty-printed like compact", pretty_table + "\n<w:p\n  w:rsidR=\"2\"><w:r><w:t>первый</w:t></w:r></w:p>\n" + p("второй"),
       {at(1, "новый")}, pretty_table + "\n<w:p\n  w:rsidR=\"2\"><w:r><w:t>первый</w:t></w:r></w:p>\n" + rebuilt("новый"), 1},
      {"self-closing paragraphs count", "<w:p w:rsidR=\"1\" />" + p("x") + "<w:p/>", {at(0, "a"), at(2, "b")},
       rebuilt("a") + p("x") + rebuilt("b"), 2},
      {"properties and the first run's formatting stay",
       "<w:p w:rsidR=\"7\"><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Раз</w:t></w:r>"
       "<w:r><w:rPr><w:i/></w:rPr><w:t>два</w:t></w:r><w:bookmarkStart w:id=\"0\"/></w:p>",
       {at(0, "строка\nвторая")},
       "<w:p w:rsidR=\"7\"><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>"
       "<w:t xml:space=\"preserve\">строка</w:t><w:br/><w:t xml:space=\"preserve\">вторая</w:t></w:r></w:p>",
       1},
      {"index and find: the index decides", p("a") + p("b"), {{1, std::string("a"), "z", std::nullopt}}, p("a") + rebuilt("z"), 1},
      {"an empty find changes nothing", p("a"), {found("", "z"), DocxEdit{std::nullopt, std::nullopt, "z", false}}, p("a"), 0},
      {"past the end refuses the list", p("a") + p("b"), {at(0, "ok"), at(2, "x")},
       "абзац с индексом 2 не найден (всего 2)", 0, true},
      {"control characters become spaces", p("a"), {at(0, "x\x01y\x1f\tz")}, rebuilt("x y \tz"), 1},
      {"paragraphs that never close are not counted, those they hold are",
       "<w:p><w:p>" + p("a") + "<w:p w:rsidR=\"1\"><w:p/>" + p("b"), {at(1, "c"), at(2, "d")},
       "<w:p><w:p>" + p("a") + "<w:p w:rsidR=\"1\">" + rebuilt("c") + rebuilt("d"), 2},
  });
}

TEST(DocxPatch, FindRewritesEveryParagraphThatHoldsTheText) {
  const std::string textbox_outer_open = "<w:p><w:r><w:t>Снаружи </w:t></w:r><w:r><w:pict><w:txbxContent>";
  const std::string textbox_close = "</w:txbxContent></w:pict></w:r></w:p>";
  // The reader shows this paragraph as "Срок оплаты 1015 дней", with the deleted 10 next to the
  // inserted 15. Without the deletion it reads "Срок оплаты 15 дней".
  const std::string tracked =
      "<w:p><w:r><w:t xml:space=\"preserve\">Срок оплаты </w:t></w:r><w:del w:id=\"1\" w:author=\"А\"><w:r>"
      "<w:delText>10</w:delText></w:r></w:del><w:ins w:id=\"2\" w:author=\"А\"><w:r><w:t>15</w:t></w:r></w:ins>"
      "<w:r><w:t xml:space=\"preserve\"> дней</w:t></w:r></w:p>";
  // The text is matched across the runs of a paragraph, tables included. The count is of
  // paragraphs, not occurrences: "aa", "a" and "bab" hold four matches and give 3. When the match
  // lies inside a text box, only the inner paragraph is rewritten, as rebuilding the outer one
  // would lose the frame. A find typed without hyphen marks still matches, but the paragraph is
  // then rebuilt without any of its marks. The final "\r\n" of a replacement leaves an empty last
  // line.
  run_cases({
      {"split over runs, in a table too",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Ит</w:t></w:r><w:r><w:t>ого</w:t></w:r></w:p>"
       "<w:tbl><w:tr><w:tc>" + p("Итого за год") + "</w:tc></w:tr></w:tbl>" + p("нет"),
       {found("Итого", "Всего")},
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Всего</w:t></w:r></w:p>"
       "<w:tbl><w:tr><w:tc>" + rebuilt("Всего за год") + "</w:tc></w:tr></w:tbl>" + p("нет"),
       2},
      {"three paragraphs, many occurrences", p("aa") + p("a") + p("bab"), {found("a", "x")},
       rebuilt("xx") + rebuilt("x") + rebuilt("bxb"), 3},
      {"two lines give a break", p("a"), {found("a", "1\n2")},
       "<w:p><w:r><w:t xml:space=\"preserve\">1</w:t><w:br/><w:t xml:space=\"preserve\">2</w:t></w:r></w:p>", 1},
      {"Windows line ends give one break each, no stray carriage return", p("a"), {found("a", "1\r\n2\r\n")},
       "<w:p><w:r><w:t xml:space=\"preserve\">1</w:t><w:br/><w:t xml:space=\"preserve\">2</w:t><w:br/>"
       "<w:t xml:space=\"preserve\"></w:t></w:r></w:p>",
       1},
      {"a text box keeps its frame", textbox_outer_open + p("внутри коробки") + textbox_close,
       {found("коробки", "рамки")}, textbox_outer_open + rebuilt("внутри рамки") + textbox_close, 1},
      {"tab stops are no text",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
       {found("a\tb", "c")},
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>",
       1},
      {"hyphen marks stay in the text",
       "<w:p><w:r><w:t>Ростов</w:t><w:noBreakHyphen/><w:t>на</w:t><w:noBreakHyphen/><w:t>Дону, пере</w:t><w:softHyphen/>"
       "<w:t>нос. Конец</w:t></w:r></w:p>",
       {found("Конец", "Итог")}, rebuilt("Ростов\u2011на\u2011Дону, пере\u00adнос. Итог"), 1},
      {"a find text across a hyphen mark, typed without it",
       "<w:p><w:r><w:t>Ростов</w:t><w:noBreakHyphen/><w:t>на</w:t><w:noBreakHyphen/><w:t>Дону, пере</w:t><w:softHyphen/>"
       "<w:t>нос. Конец</w:t></w:r></w:p>",
       {found("перенос", "сдвиг")}, rebuilt("РостовнаДону, сдвиг. Конец"), 1},
      {"the paragraph around a text box reads the box once, on a line of its own, as the reader shows it",
       "<w:p><w:r><w:t>Абзац с рамкой</w:t></w:r><w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent>" +
           p("Текст в рамке") + "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>" +
           p("Текст в рамке") + "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>",
       {found("Абзац с рамкой\nТекст", "Пункт с рамкой\nТекст")},
       "<w:p><w:r><w:t xml:space=\"preserve\">Пункт с рамкой</w:t><w:br/><w:t xml:space=\"preserve\">Текст в рамке</w:t></w:r></w:p>",
       1},
      {"a tracked deletion stays deleted: its text does not come back as the paragraph's own", tracked,
       {found("оплаты", "платежа")}, rebuilt("Срок платежа 15 дней"), 1},
      {"a find text across deleted text, as the reader shows it, still matches", tracked, {found("1015", "20")},
       rebuilt("Срок оплаты 20 дней"), 1},
      {"no match is no error", p("a"), {found("zzz", "x")}, p("a"), 0},
  });
}

TEST(DocxPatch, AppendGoesBeforeTheBodySectionProperties) {
  // The tracked change holds a second w:sectPr inside the body's own one. An insertion point taken
  // from the last such tag would land inside the change record.
  const std::string section_change =
      "<w:sectPr><w:pgSz w:w=\"11906\"/><w:sectPrChange w:id=\"1\"><w:sectPr/></w:sectPrChange></w:sectPr>";
  // This w:sectPr ends a section within a paragraph's properties and is not the body's, so the new
  // paragraph goes after the whole paragraph.
  const std::string paragraph_section = "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>";
  // Edits are applied in list order, each on the result of the one before. In the second case the
  // appended "b" becomes paragraph 1 and the next edit replaces it; both edits count, so 2 are
  // applied although one paragraph is new.
  run_cases({
      {"two appends in order", p("a") + "<w:sectPr/>", {appended("b"), appended("c\nd")},
       p("a") + rebuilt("b") + rebuilt("c\nd") + "<w:sectPr/>", 2},
      {"then an index edit reaches it", p("a") + "<w:sectPr/>", {appended("b"), at(1, "c")},
       p("a") + rebuilt("c") + "<w:sectPr/>", 2},
      {"not inside a tracked section change", p("a") + section_change, {appended("b")},
       p("a") + rebuilt("b") + section_change, 1},
      {"not inside a paragraph's section break", p("a") + paragraph_section, {appended("b")},
       p("a") + paragraph_section + rebuilt("b"), 1},
      {"pretty-printed section properties", p("a") + "<w:sectPr\n/>", {appended("b")}, p("a") + rebuilt("b") + "<w:sectPr\n/>", 1},
      {"escaped text", "", {appended("a < b & \"c\"")}, rebuilt("a &lt; b &amp; &quot;c&quot;"), 1},
  });
  // Built without package_of, whose wrapper would supply the closing body tag. Without that tag
  // there is no place to append to, so the edit is refused.
  auto bare = patch_docx_bytes(*zip_write_entries({{"word/document.xml", "<w:document>" + p("a") + "</w:document>"}}),
                               {appended("b")});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error(), "не найден </w:body> в word/document.xml");
}

TEST(DocxPatch, PackageRefusals) {
  // An empty list is an error, unlike a find without a match, which succeeds with a count of 0.
  auto empty = patch_docx_bytes(package_of(p("a")), {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "список правок пуст");
  auto no_main = patch_docx_bytes(*zip_write_entries({{"word/other.xml", "x"}}), {at(0, "a")});
  ASSERT_FALSE(no_main.has_value());
  EXPECT_EQ(no_main.error(), "внутри .docx отсутствует word/document.xml");
  // Five bytes are less than the smallest ZIP end record, so the refusal comes from the length
  // check, before any search for the record.
  auto not_zip = patch_docx_bytes("short", {at(0, "a")});
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error(), "файл слишком короткий для ZIP/OOXML-контейнера");
}

TEST(DocxPatch, BlockHelpers) {
  // The block runs to the closing tag that balances the first opening one. Stopping at the first
  // closing tag would cut it inside the nested element of the same name.
  EXPECT_EQ(extract_first_xml_block("<w:r><w:rPr><w:b/><w:rPr>x</w:rPr></w:rPr></w:r>", "w:rPr"),
            "<w:rPr><w:b/><w:rPr>x</w:rPr></w:rPr>");
  // A longer tag name that merely starts with "w:rPr" must not be taken for it.
  EXPECT_EQ(extract_first_xml_block("<w:rPrChange/><w:rPr/>", "w:rPr"), "");
  EXPECT_EQ(extract_first_xml_block("<w:rPr w:x=\"1\"/>", "w:rPr"), "<w:rPr w:x=\"1\"/>");
  EXPECT_EQ(extract_first_xml_block("<w:rPr>unclosed", "w:rPr"), "");
  const std::string nested = "<w:p>a<w:pPr/><w:p>b</w:p><w:p/></w:p>";
  // The search starts at 5, just past the opening "<w:p>", and returns the offset where the
  // matching closing tag begins, hence the 6 characters of "</w:p>". On the way "<w:pPr/>" does
  // not count as a paragraph and "<w:p/>" opens no level; only the inner "b" paragraph goes one
  // level down and back.
  EXPECT_EQ(find_matching_close_tag(nested, 5, "<w:p", "</w:p>"), nested.size() - 6);
  EXPECT_EQ(find_matching_close_tag(nested, nested.size(), "<w:p", "</w:p>"), std::nullopt);
  EXPECT_EQ(find_matching_close_tag("<w:p><w:p>", 5, "<w:p", "</w:p>"), std::nullopt);
}

}  // namespace
}  // namespace tolva::office
