// Document reading on files that other programs made (LibreOffice, python-docx, openpyxl), the
// length cap, the reader choice, and our ZIP writer's output opened again by LibreOffice and
// Python's zipfile.
#include <gtest/gtest.h>

#include <fstream>

#include "common/unicode.h"
#include "fixtures.h"
#include "office/document_reader.h"
#include "office/file_read.h"
#include "office/table_readers.h"
#include "office/zip.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using testing::office_fixtures;

// Copies the file byte for byte in binary mode. A path that cannot be opened gives an empty
// string, not an error, so a missing fixture shows up as a failure of the reader that gets these
// bytes.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a file that is expected to succeed. The check is EXPECT because gtest's ASSERT macros
// return without a value and do not compile in a function that returns one. On failure the error
// text is reported and an empty result comes back, so the caller's comparisons fail as well
// instead of touching a value that is not there.
DocumentReadResult read_ok(const fs::path& p, uint64_t max_chars = 16000) {
  auto r = read_document(p.string(), max_chars);
  EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error());
  return r ? *r : DocumentReadResult{};
}

TEST(DocumentRead, WordFilesFromLibreOfficeAndPythonDocx) {
  const auto& fx = office_fixtures();
  auto lo = read_ok(fx.lo_docx);
  EXPECT_EQ(lo.format, "docx");
  // Blocks are joined by one blank line, and a table becomes a pipe table whose first row is the
  // header above the dashes. The same rendering is expected below for workbooks and delimited
  // files.
  EXPECT_EQ(lo.content, std::string(testing::kParagraphRu) + "\n\n" + testing::kParagraphEn +
                            "\n\n| Дата | Сумма |\n| --- | --- |\n| 01.02.2024 | 1 234,56 |");
  EXPECT_FALSE(lo.truncated);

  auto py = read_ok(fx.py_docx);
  // Inside a body paragraph a line break stays a single newline, so it can be told from the blank
  // line between blocks. A table cell has to stay on one line, so no newline may appear in its
  // text.
  EXPECT_EQ(py.content,
            "Заголовок отчёта\n\nПервый абзац с текстом.\n\nСтрока один\nстрока два\n\n"
            "| Ключ | Значение |\n| --- | --- |\n| a | первый второй |\n\nПосле таблицы.");
}

TEST(DocumentRead, WorkbooksFromLibreOfficeAndOpenpyxl) {
  const auto& fx = office_fixtures();
  auto lo = read_ok(fx.lo_xlsx);
  EXPECT_EQ(lo.format, "xlsx");
  EXPECT_EQ(lo.content,
            "### Лист: bank\n\n| Дата | Сумма | Назначение |\n| --- | --- | --- |\n"
            "| 01.02.2024 | 1 234,56 | Оплата |\n| 02.02.2024 | -500 | Возврат |");

  // The table reader is called directly here because the rendered text would hide the row lengths.
  // Rows come back as long as their last filled cell: the gaps before "only C" are empty strings,
  // while {"42"} has one cell and the "Итого" row has four under a header of three.
  auto sheets = read_xlsx_bytes(file_bytes(fx.py_xlsx));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  // This has to be an ASSERT: the lines below index both sheets, and a shorter list would be read
  // past its end.
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_EQ((*sheets)[0].name, "Выписка");
  const Table first = {{"Дата", "Сумма", "Назначение"},
                       {"01.02.2024", "1234.56", "Оплата услуг"},
                       {"Итого", "", "", "TRUE"}};
  EXPECT_EQ((*sheets)[0].rows, first) << "the formula cell has no cached value; the empty row is dropped";
  EXPECT_EQ((*sheets)[1].rows, (Table{{"", "", "only C"}, {"42"}}));
  auto whole = read_ok(fx.py_xlsx);
  // The heading of the second sheet is searched for together with the blank lines around it, which
  // pins how one sheet is separated from the table before it.
  EXPECT_NE(whole.content.find("\n\n### Лист: Second\n\n| "), std::string::npos) << whole.content;
}

TEST(DocumentRead, DelimitedFilesInUtf8AndWindows1251) {
  tolva::testing::TempWorkspace ws;
  // The file opens with a UTF-8 byte order mark, which must not end up in the first header cell.
  // The amount is quoted and holds a comma; it stays one field because the separator here is the
  // semicolon.
  ws.write("utf8.csv", "\xEF\xBB\xBFДата;Сумма\n01.02.2024;\"1 234,56\"\n");
  // These header bytes are not valid UTF-8: 0xC4 opens a two-byte sequence and 0xE0 cannot
  // continue it. The reader therefore has to fall back to Windows-1251 to arrive at the words
  // expected below. The upper-case extension must still select the tab-separated reader and be
  // reported as "tsv".
  ws.write("cp1251.TSV", "\xC4\xE0\xF2\xE0\t\xD1\xF3\xEC\xEC\xE0\n01.02.2024\t(1 000,00)\n");
  EXPECT_EQ(read_ok(ws.path("utf8.csv")).content, "| Дата | Сумма |\n| --- | --- |\n| 01.02.2024 | 1 234,56 |");
  auto tsv = read_ok(ws.path("cp1251.TSV"));
  EXPECT_EQ(tsv.format, "tsv");
  EXPECT_EQ(tsv.content, "| Дата | Сумма |\n| --- | --- |\n| 01.02.2024 | (1 000,00) |");
  auto table = load_table_from_path(ws.path("cp1251.TSV").string());
  ASSERT_TRUE(table.has_value());
  // Parentheses mark a negative amount, the space groups thousands and the comma is the decimal
  // mark, so "(1 000,00)" becomes -1000.0. The cell has to reach the number parser with its
  // parentheses intact.
  EXPECT_DOUBLE_EQ(*parse_ru_number((*table)[1][1]), -1000.0);
}

TEST(DocumentRead, DocAndRtfThroughTheirConverters) {
  const auto& fx = office_fixtures();
  auto doc = read_ok(fx.lo_doc);
  EXPECT_EQ(doc.format, "doc");
  // Only fragments are compared for the converted formats, which leaves the line layout of the
  // converter open. The paragraph and the amount from the table must both survive.
  EXPECT_NE(doc.content.find(testing::kParagraphRu), std::string::npos) << doc.content;
  EXPECT_NE(doc.content.find("1 234,56"), std::string::npos) << doc.content;

  auto rtf = read_ok(fx.lo_rtf);
  EXPECT_EQ(rtf.format, "rtf");
  EXPECT_NE(rtf.content.find(testing::kParagraphRu), std::string::npos) << rtf.content;
  EXPECT_NE(rtf.content.find(testing::kParagraphEn), std::string::npos) << rtf.content;
  // In its text output unrtf marks its own notes with "###"; none of them may reach the content.
  EXPECT_EQ(rtf.content.find("###"), std::string::npos);

  auto cp = read_ok(fx.cp1251_rtf);
  EXPECT_EQ(cp.content, "Привет, мир!\nSecond line");

  // Guillemets, dashes and the like come out of unrtf as HTML names; a literal "&amp;" of the
  // document stays as it is written.
  tolva::testing::TempWorkspace ws;
  ws.write("marks.rtf",
              "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 "
              "\\'ab\\'c4\\'e0\\'bb \\'97 \\'85 5\\'b0 \\u8364? AT&amp;T\\par}");
  EXPECT_EQ(read_ok(ws.path("marks.rtf")).content, "«Да» — … 5° € AT&amp;T");

  // Reading writes nothing: an embedded picture is not saved into the working folder.
  ws.write("pic.rtf",
           "{\\rtf1\\ansi Logo {\\pict\\pngblip\\picw1\\pich1 89504e470d0a1a0a0000000d4948445200000001000000010802"
           "000000907753de0000000c49444154789c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082} end\\par}");
  const fs::path folder = fs::current_path();
  // The working folder belongs to the whole process, so it is moved only around this one read. It
  // is put back before the ASSERT below, because a failing ASSERT leaves the test at once and the
  // later tests would then run inside the temporary folder.
  fs::current_path(ws.root());
  const auto pic = read_document(ws.path("pic.rtf").string(), 200);
  fs::current_path(folder);
  ASSERT_TRUE(pic.has_value()) << pic.error();
  EXPECT_NE(pic->content.find("Logo"), std::string::npos) << pic->content;
  // The workspace root was the working folder during the read, so a picture saved under a relative
  // name would have landed here.
  EXPECT_FALSE(fs::exists(ws.path("pict001.png"))) << "the picture was saved beside the reader";

  ws.write("broken.doc", "this is not a Word file at all, just text long enough for antiword to look at it.");
  // Input the converter cannot handle must come back as an error that repeats the path as it was
  // passed, not as a success with empty content.
  EXPECT_EQ(read_document(ws.path("broken.doc").string(), 200).error(),
            "не удалось прочитать " + ws.path("broken.doc").string() + " через textutil");
}

TEST(DocumentRead, PdfFromLibreOffice) {
  auto pdf = read_ok(office_fixtures().lo_pdf);
  EXPECT_EQ(pdf.format, "pdf");
  // The first paragraph has to open the text, with nothing from the page in front of it. What
  // follows it is left open.
  EXPECT_TRUE(pdf.content.starts_with(testing::kParagraphRu)) << pdf.content;
}

TEST(DocumentRead, CutsByCharactersWithAFloorOf200) {
  tolva::testing::TempWorkspace ws;
  std::string thousand;
  // One-byte and two-byte letters alternate, so the text is 1000 characters but 1500 bytes. A cap
  // counted in bytes would keep a different number of characters and could cut a letter in half.
  for (int i = 0; i < 1000; ++i) thousand += (i % 2 ? "ж" : "z");
  ws.write("long.MD", thousand);
  ws.write("exact.txt", std::string(300, 'x'));
  // `kept` is the number of characters left in the content, while `total` is the length before the
  // cut. The total stays 1000 even when only 200 characters are kept, so a caller can tell how
  // much is left out.
  struct Case {
    const char* file;
    uint64_t max_chars;
    size_t kept;
    uint64_t total;
    bool truncated;
  };
  // A cap of 50 is raised to the floor of 200. A cap of 999 loses one character and sets the flag;
  // a cap equal to the length, 1000 or 300, keeps everything and must not count as a cut.
  for (auto c : std::vector<Case>{{"long.MD", 50, 200, 1000, true},
                                  {"long.MD", 999, 999, 1000, true},
                                  {"long.MD", 1000, 1000, 1000, false},
                                  {"exact.txt", 300, 300, 300, false}}) {
    auto r = read_ok(ws.path(c.file), c.max_chars);
    EXPECT_EQ(utf8::length(r.content), c.kept) << c.file << " " << c.max_chars;
    EXPECT_EQ(r.chars_total, c.total);
    EXPECT_EQ(r.truncated, c.truncated);
  }
  auto r = read_ok(ws.path("long.MD"), 50);
  EXPECT_EQ(r.format, "md");
  EXPECT_EQ(r.path, ws.path("long.MD").string());
  std::vector<std::string> keys;
  const auto json = to_json(r);
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The comparison covers the order of the keys as well as their names. An object sorted by key
  // would start with "chars_total", so to_json has to keep the order in which the keys were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "format", "chars_total", "truncated", "content"}));
}

TEST(DocumentRead, RefusesWhatItCannotRead) {
  tolva::testing::TempWorkspace ws;
  ws.write("README", "x");
  ws.write("old.XLS", "x");
  // The text is 33 bytes, more than the 22 bytes of the smallest end record of a ZIP. It therefore
  // gets past the length check and fails in the search for that record; a shorter text would
  // produce the "too short" error instead.
  ws.write("bad.docx", "not a zip at all, but long enough");
  // This one is a sound archive that lacks the main part, so the refusal has to come from the Word
  // reader and not from the ZIP layer.
  ws.write("empty.docx", *zip_write_entries({{"word/styles.xml", "<w:styles/>"}}));
  // A folder with a readable extension passes the choice by extension and has to be refused when
  // it is opened.
  fs::create_directories(ws.path("folder.txt"));
  struct Case {
    std::string path;
    std::string error;
  };
  // The extension is shown in lower case, and it is empty for a name without a dot. System errors
  // follow the path after a colon. The last path is refused for its name: the message speaks of a
  // closed path and not of a missing file, so the case needs no such file on the machine that runs
  // the tests.
  std::vector<Case> cases = {
      {ws.path("README").string(), "формат '' пока не поддерживается офисным чтением"},
      {ws.path("old.XLS").string(), "формат 'xls' пока не поддерживается офисным чтением"},
      {ws.path("bad.docx").string(), "не найдена таблица оглавления ZIP (EOCD)"},
      {ws.path("empty.docx").string(), "внутри .docx отсутствует word/document.xml"},
      {ws.path("gone.txt").string(), "чтение " + ws.path("gone.txt").string() + ": No such file or directory"},
      {ws.path("folder.txt").string(), "чтение " + ws.path("folder.txt").string() + ": Is a directory"},
      {"~/.ssh/id_rsa.txt", "доступ к закрытому пути запрещён (id_rsa)"},
  };
  for (const auto& c : cases) {
    auto r = read_document(c.path, 1000);
    // ASSERT stops here on an unexpected success, since the error read on the next line exists
    // only in a failed result.
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(DocumentRead, WholeFileReadsAreCapped) {
  tolva::testing::TempWorkspace ws;
  // One byte more than 1 MB, the smallest size the first cap below has to refuse.
  const std::string content((1u << 20) + 1, 'x');
  const fs::path big = ws.write("big.txt", content);
  // The second argument is the start of the error message, supplied by the caller. The cap is
  // inclusive: a file of exactly that many bytes is still read, as the next line shows.
  EXPECT_EQ(read_office_file(big, "чтение ", 1u << 20).error(), "чтение " + big.string() + ": файл больше 1 МБ");
  EXPECT_EQ(read_office_file(big, "чтение ", content.size()).value(), content);
}

TEST(DocxRead, WalksParagraphsTablesAndTrackedChanges) {
  // The first paragraph joins plain, inserted and deleted runs, because the reader shows tracked
  // deletions too. The paragraph of spaces and the field instruction give no block. In the table,
  // two paragraphs in a cell and a line break in a cell both turn into a space. The row without
  // cells and the table without rows disappear, and so does the last paragraph, which has no
  // closing tag.
  const std::string body =
      "<w:document><w:body>"
      "<w:p><w:r><w:t xml:space=\"preserve\">  Hello &amp; </w:t></w:r><w:ins><w:r><w:t>inserted</w:t></w:r></w:ins>"
      "<w:del><w:r><w:delText> deleted</w:delText></w:r></w:del><w:r><w:tab/><w:t>tabbed</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>   </w:t></w:r></w:p>"
      "<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>c</w:t><w:br/><w:t>d</w:t></w:r></w:p></w:tc></w:tr><w:tr></w:tr></w:tbl>"
      "<w:tbl></w:tbl>"
      "<w:p><w:r><w:t>tail</w:t></w:r></w:p><w:p><w:r><w:t>never closed</w:t></w:r>"
      "</w:body></w:document>";
  auto text = read_docx_bytes(*zip_write_entries({{"word/document.xml", body}}));
  ASSERT_TRUE(text.has_value()) << text.error();
  // Outer spaces of a paragraph are trimmed, while the space after the decoded ampersand and the
  // tab inside the text stay.
  EXPECT_EQ(*text, "Hello & inserted deleted\ttabbed\n\n| a b | c d |\n| --- | --- |\n\ntail");
}

// A table inside a cell (python-docx's cell.add_table) belongs to that cell: its text joins the
// cell's, and the outer rows before and after it stay in the outer table.
TEST(DocxRead, TableNestedInACellStaysInItsCell) {
  const auto cell = [](std::string_view text) { return "<w:tc><w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:tc>"; };
  const std::string inner = "<w:tbl><w:tr>" + cell("in1") + cell("in2") + "</w:tr><w:tr>" + cell("in3") + "</w:tr></w:tbl>";
  // The middle row holds the nested table between a paragraph and an empty paragraph. If the inner
  // closing tags were taken for the outer ones, the outer row would end too early and the "r2" row
  // would fall out of its table.
  const std::string body = "<w:document><w:body><w:p><w:r><w:t>before</w:t></w:r></w:p><w:tbl>"
                           "<w:tr>" + cell("h1") + cell("h2") + "</w:tr>"
                           "<w:tr>" + cell("r1") + "<w:tc><w:p><w:r><w:t>lead</w:t></w:r></w:p>" + inner + "<w:p/></w:tc></w:tr>"
                           "<w:tr>" + cell("r2") + cell("last") + "</w:tr>"
                           "</w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p></w:body></w:document>";
  auto text = read_docx_bytes(*zip_write_entries({{"word/document.xml", body}}));
  ASSERT_TRUE(text.has_value()) << text.error();
  // The inner cells are joined by single spaces in document order, "lead in1 in2 in3", without
  // pipes of their own. The empty paragraph after them adds no trailing space.
  EXPECT_EQ(*text, "before\n\n| h1 | h2 |\n| --- | --- |\n| r1 | lead in1 in2 in3 |\n| r2 | last |\n\nafter");
}

// A cell merged across columns (w:gridSpan) stands for as many cells and a row whose first
// columns hold no cell (w:gridBefore) is shifted, so every text stays under its header; the
// properties as they were before a tracked change are not the table's.
TEST(DocxRead, MergedCellsKeepTheirTextsUnderTheirColumns) {
  // The merged cell keeps its text in its first column and leaves the second one empty, so 100
  // still stands under the third header.
  EXPECT_EQ(read_ok(office_fixtures().py_merged_docx).content,
            "| Дата | Описание | Сумма |\n| --- | --- | --- |\n| 01.02 Оплата |  | 100 |\n| 02.02 | Возврат | 50 |\n"
            "| 03.02 |  | 25 |");

  const auto cell = [](std::string_view props, std::string_view text) {
    return "<w:tc><w:tcPr>" + std::string(props) + "</w:tcPr><w:p><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:p></w:tc>";
  };
  // The old properties sit inside the current ones and claim a span of 3. If they were read, "p"
  // would take three columns and push "q" into a fourth.
  const std::string was_merged = R"(<w:tcPrChange w:id="1"><w:tcPr><w:gridSpan w:val="3"/></w:tcPr></w:tcPrChange>)";
  const std::string body = "<w:document><w:body><w:tbl>"
                           "<w:tr>" + cell("", "a") + cell("", "b") + cell("", "c") + "</w:tr>"
                           R"(<w:tr><w:trPr><w:gridBefore w:val="1"/></w:trPr>)" + cell("", "x") + cell("", "y") + "</w:tr>"
                           "<w:tr>" + cell(was_merged, "p") + cell("", "q") + cell("", "r") + "</w:tr>"
                           "<w:tr>" + cell(R"(<w:gridSpan w:val="x"/>)", "s") + cell(R"(<w:gridSpan w:val="0"/>)", "t") + "</w:tr>"
                           "</w:tbl></w:body></w:document>";
  auto text = read_docx_bytes(*zip_write_entries({{"word/document.xml", body}}));
  ASSERT_TRUE(text.has_value()) << text.error();
  // The second row starts with an empty cell because of gridBefore. In the last row the spans "x"
  // and "0" are no usable counts and stand for one column each, and the row is then filled up to
  // the three columns of the table.
  EXPECT_EQ(*text, "| a | b | c |\n| --- | --- | --- |\n|  | x | y |\n| p | q | r |\n| s | t |  |");
}

// A few kilobytes of XML can claim a table of thousands of columns by thousands of rows, with
// cells of their own or merged across columns; reading stops at the text the caller keeps.
TEST(DocxRead, WideTablesCostWhatTheCallerKeeps) {
  tolva::testing::TempWorkspace ws;
  const std::string cell = "<w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc>";
  std::string wide = "<w:document><w:body><w:tbl><w:tr>";
  // The first row alone sets a width of 3000 columns with empty cells. Each of the 3000 rows below
  // has a single cell, so filling them all up would mean about nine million cells.
  for (int i = 0; i < 3000; ++i) wide += "<w:tc></w:tc>";
  wide += "</w:tr>";
  for (int i = 0; i < 3000; ++i) wide += "<w:tr>" + cell + "</w:tr>";
  ws.write("wide.docx", *zip_write_entries({{"word/document.xml", wide + "</w:tbl></w:body></w:document>"}}));
  auto read = read_ok(ws.path("wide.docx"), 1000);
  EXPECT_TRUE(read.truncated);
  // For a text that was stopped early, chars_total counts what was produced before the stop and
  // not the full length. It must exceed the cap, or the cut would go unnoticed, and stay far below
  // the size of the whole table.
  EXPECT_GT(read.chars_total, 1000u);
  EXPECT_LT(read.chars_total, 2'000'000u) << "of 45 million";
  EXPECT_TRUE(read.content.starts_with("|  |  |  |")) << read.content.substr(0, 40);

  std::string spans = "<w:document><w:body><w:tbl>";
  // Each of these three rows claims 900000 columns in a short piece of XML, so the cost comes from
  // the span number alone and not from cells present in the file.
  for (int i = 0; i < 3; ++i) {
    spans += R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="900000"/></w:tcPr><w:p><w:r><w:t>z</w:t></w:r></w:p></w:tc></w:tr>)";
  }
  auto text = read_docx_bytes(*zip_write_entries({{"word/document.xml", spans + "</w:tbl></w:body></w:document>"}}), 100'000);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_TRUE(text->starts_with("| z |  |"));
  // The limit may be overshot by the last piece written, hence the ten bytes of slack. The size is
  // compared in bytes, which equal characters here because the output is plain ASCII.
  EXPECT_LE(text->size(), 100'010u);
}

// Word and LibreOffice write a text box twice, as the drawing (mc:Choice) and as a copy for old
// readers (mc:Fallback); its paragraphs sit inside the anchoring paragraph. Tab stops of a
// paragraph's properties are no text.
TEST(DocxRead, TextBoxesReadOnceOnTheirOwnLine) {
  const auto p = [](std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; };
  // Builds a paragraph with text before the box, the box in both copies, and text after it.
  // Reading both copies would show the boxed text twice; losing track of the inner paragraph's
  // closing tag would drop the text after the box.
  const auto textbox = [&](std::string_view anchor, std::string_view boxed) {
    return "<w:p><w:r><w:t>" + std::string(anchor) + "</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">"
           "<w:drawing><wps:txbx><w:txbxContent>" + p(boxed) + "</w:txbxContent></wps:txbx></w:drawing></mc:Choice>"
           "<mc:Fallback><w:pict><v:textbox><w:txbxContent>" + p(boxed) + "</w:txbxContent></v:textbox></w:pict>"
           "</mc:Fallback></mc:AlternateContent></w:r><w:r><w:t> и дальше</w:t></w:r></w:p>";
  };
  const std::string tab_stops = "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>";
  const std::string body = "<w:document><w:body>" + textbox("Абзац с рамкой", "Текст в рамке") +
                           "<w:tbl><w:tr><w:tc>" + textbox("ячейка", "рамка") + "</w:tc><w:tc>" + p("a") + "<w:p>" +
                           tab_stops + "<w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" + p("Последний") +
                           "</w:body></w:document>";
  auto text = read_docx_bytes(*zip_write_entries({{"word/document.xml", body}}));
  ASSERT_TRUE(text.has_value()) << text.error();
  // In the body the boxed text starts a new line, and the rest of the anchoring paragraph
  // continues on that line. In a cell the same break becomes a space. "b" has no tab in front of
  // it, since its tab stop is only a property.
  EXPECT_EQ(*text,
            "Абзац с рамкой\nТекст в рамке и дальше\n\n| ячейка рамка и дальше | a b |\n| --- | --- |\n\nПоследний");
}

// Word keeps a non-breaking or soft hyphen as an element of its own; the text shows it as its
// character, the one a find edit of that paragraph matches.
TEST(DocxRead, HyphenMarksAreTheirCharacters) {
  // The marks are tested in a body paragraph and in a table cell. Leaving them out would join the
  // words around them, as in "СевероЗапад".
  const std::string body =
      "<w:document><w:body><w:p><w:r><w:t>Ростов</w:t><w:noBreakHyphen/><w:t>на</w:t><w:noBreakHyphen/><w:t>Дону, пере"
      "</w:t><w:softHyphen/><w:t>нос</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>Северо</w:t><w:noBreakHyphen/>"
      "<w:t>Запад</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>";
  auto text = read_docx_bytes(*zip_write_entries({{"word/document.xml", body}}));
  ASSERT_TRUE(text.has_value()) << text.error();
  // A table with a single row still gets the dashes under it, as that row is taken for the header.
  EXPECT_EQ(*text, "Ростов\u2011на\u2011Дону, пере\u00adнос\n\n| Северо\u2011Запад |\n| --- |");
}

TEST(ZipRoundTrip, LibreOfficePackagesRewrittenByUsOpenElsewhere) {
  const auto& fx = office_fixtures();
  tolva::testing::TempWorkspace ws;
  std::vector<fs::path> rewritten;
  // The order matters below: the document becomes rewritten[0] and the workbook rewritten[1]. Both
  // are named "again" with their own extension, so the converted files differ only in the
  // extension that the export filter gives them.
  for (const auto& source : {fx.lo_docx, fx.lo_xlsx}) {
    auto entries = zip_read_entries(file_bytes(source));
    ASSERT_TRUE(entries.has_value()) << entries.error();
    auto bytes = zip_write_entries(*entries);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    rewritten.push_back(ws.write("again" + source.extension().string(), *bytes));
  }
  // Python's zipfile checks every CRC and header.
  const std::string check = testing::run_program(
      "/usr/bin/python3", {"-c",
                           "import sys, zipfile\n"
                           "for p in sys.argv[1:]:\n"
                           "    z = zipfile.ZipFile(p)\n"
                           "    assert z.testzip() is None, p\n"
                           "    print(len(z.namelist()))\n",
                           rewritten[0].string(), rewritten[1].string()});
  // The script prints the number of entries for a package only after its check has passed, so
  // empty output means that not even the first one did.
  EXPECT_FALSE(check.empty());
  fs::create_directories(ws.path("out"));
  // One filter is for the text document and one for the workbook; the results are read back as
  // again.txt and again.csv.
  testing::libreoffice_convert(rewritten, {"txt:Text (encoded):UTF8", "csv:Text - txt - csv (StarCalc):44,34,76,1"},
                               ws.path("out"));
  const std::string text = ws.read("out/again.txt");
  EXPECT_NE(text.find(testing::kParagraphRu), std::string::npos) << text;
  const std::string csv = ws.read("out/again.csv");
  // This word stands in the last row of the sheet, so finding it shows that the rows were read to
  // the end and not just that the file opened.
  EXPECT_NE(csv.find("Возврат"), std::string::npos) << csv;
}

}  // namespace
}  // namespace tolva::office
