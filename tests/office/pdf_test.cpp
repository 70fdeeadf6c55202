// PDF text: the content-stream and string rules, the stream scan with its inflate cap, hand-built
// standard-font documents compared with pdftotext, and the converter fallbacks.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.h"
#include "office/pdf_text.h"
#include "support/fake_path.h"
#include "support/pdf_maker.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

using tolva::testing::build_pdf;
using tolva::testing::zlib_compress;

// Brings both sides of a comparison to one form: a run of blanks, line ends or form feeds becomes
// one space, and none is left at either end. A space is written only when the next word begins, so
// "  a \n b " gives "a b". Without this the padding and page breaks that pdftotext prints would
// count as differences.
std::string words(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      // Blanks before the first word leave the flag false, so the result never starts with a
      // space.
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

TEST(PdfContentStream, ReadsStringsAndLineOperators) {
  struct Case {
    std::string stream;
    std::string text;
  };
  // A string counts as text even with no Tj after it, and a literal still open at the end is kept,
  // while an open hex string gives nothing. Td, TD, T* and ET end a line but leave no blank ones:
  // "ET ET (x) ET ET" is just "x\n". The number inside a TJ array adds no space, and "<<" opens a
  // dictionary, not a hex string.
  std::vector<Case> cases = {
      {"BT (Hello) Tj ET BT (World) Tj ET", "Hello\nWorld\n"},
      {"[(Hel) -120 (lo)] TJ", "Hello"},
      {"BT (a) Tj 0 -14 Td (b) Tj ET", "a\nb\n"},
      {"(a) Tj T* (b) Tj 1 2 TD (c) Tj", "a\nb\nc"},
      {"ET ET (x) ET ET", "x\n"},
      {"(a\\(b\\)c)", "a(b)c"},
      {"(x (nested) y)", "x (nested) y"},
      {"(\\101\\102)", "AB"},
      {"(line\\nbreak)", "line\nbreak"},
      {"<48 65 6C 6C 6F>", "Hello"},
      {"<FEFF0041>", "A"},
      {"<414>", ""},
      {"<</MCID 12>> BDC", ""},
      {"<>", ""},
      {"(unterminated", "unterminated"},
      {"<4142", ""},
      {"T", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    parse_pdf_content_stream(c.stream, out);
    EXPECT_EQ(out, c.text) << c.stream;
  }
}

TEST(PdfString, DecodesEscapesUtf16AndWindows1251) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // An octal escape gives one byte: 777 is 511, of which the low eight bits, 0xFF, remain. FE FF
  // in front means big-endian UTF-16: D83D DE00 joins into one character, a high half followed by
  // 0041 becomes U+FFFD and keeps the A, and an odd last byte is dropped. The explicit lengths are
  // needed because these samples hold zero bytes, where a plain C string would end.
  std::vector<Case> cases = {
      {"\\777", "я"},  // the byte 0xFF alone is not UTF-8: read as Windows-1251
      {"\\b\\f\\\\\\)", "bf\\)"},
      {"tab\\there", "tab\there"},
      {"end\\", "end\\"},
      {"a\\\nb", "a\nb"},
      {"\xFE\xFF\x04\x1F\x04\x40", "Пр"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "😀"},
      {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), "\uFFFDA"},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
      {"\xCF\xF0", "Пр"},
      {"\xEF\xBB\xBFok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pdf_literal_str(c.raw), c.text) << c.raw;
}

TEST(PdfExtract, ScansStreamsTolerantly) {
  // The final dash belongs to the header, so a text that stops just before it is refused like any
  // other.
  EXPECT_EQ(extract_pdf_text_bytes("%PDF").error(), "файл не начинается с заголовка %PDF-");
  EXPECT_EQ(extract_pdf_text_bytes("hello world, no header").error(), "файл не начинается с заголовка %PDF-");
  // The header may stand behind other bytes. The line end that ET adds after the last string is
  // trimmed from the result.
  const std::string junk_first = "garbage\n%PDF-1.4\nstream\nBT (Hi) Tj ET  \nendstream\n";
  EXPECT_EQ(*extract_pdf_text_bytes(junk_first), "Hi");
  // Line ends are CR LF here, also right after the keyword that opens the stream. The break
  // between the two strings comes from ET.
  const std::string cr_lf = "%PDF-1.4\n1 0 obj <<>> stream\r\nBT (one) Tj ET\r\n(two) Tj\r\nendstream";
  EXPECT_EQ(*extract_pdf_text_bytes(cr_lf), "one\ntwo");
  // The keyword counts only as a whole word: neither "streams" nor "streamX" opens a stream, so
  // the strings behind them are not read even though an endstream follows.
  const std::string not_a_stream = "%PDF-1.4 streams are mentioned here (x) Tj but streamX (y) Tj endstream";
  EXPECT_EQ(*extract_pdf_text_bytes(not_a_stream), "");
  // A stream that fails to inflate gives no text and does not end the scan. The 300 spaces set the
  // second stream, which has no dictionary of its own, well apart from the /FlateDecode of the
  // first.
  const std::string broken = "%PDF-1.4\n<< /Filter /FlateDecode >>\nstream\nnot deflate data at all\nendstream\n" +
                             std::string(300, ' ') + "stream\n(kept) Tj\nendstream";
  EXPECT_EQ(*extract_pdf_text_bytes(broken), "kept");
}

// One object of a document: its dictionary and its stream.
std::string stream_object(int number, const std::string& dict, const std::string& data) {
  // The length counts the data alone, without the line end put in front of endstream.
  return std::to_string(number) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream\nendobj\n";
}

// Pixels of a scan and glyph outlines of an embedded font that happen to hold "(…) Tj".
const std::string kNoiseBytes = "\x01\x02(\xD8\xF3\xEC) Tj ET (noise) Tj\x7f";

// Images, embedded font programs, colour profiles, the cross-reference stream, object streams and
// metadata are no page text, whatever bytes they hold; a page's own text and that of a form it draws are read.
TEST(PdfExtract, StreamsOfImagesFontsAndTheFileStructureAreNoText) {
  // Each excluded object carries the noise, so a single missed exclusion would put "noise" into
  // the result. Names come with and without a space before them, as in /Subtype/Image, and the
  // /Name key of object 13 begins like the /N of object 12, yet its form must still be read.
  const std::string pdf =
      "%PDF-1.4\n" + stream_object(3, "/Type /XObject /Subtype /Form", "BT (Form text) Tj ET") +
      stream_object(4, "/Filter /FlateDecode", zlib_compress("BT /F1 12 Tf (Page text) Tj ET")) +
      stream_object(5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /Filter /FlateDecode", zlib_compress(kNoiseBytes)) +
      stream_object(6, "/Type /XObject /Subtype/Image /Filter /CCITTFaxDecode", kNoiseBytes) +
      stream_object(7, "/Length1 4000 /Filter /FlateDecode", zlib_compress(kNoiseBytes)) +
      stream_object(8, "/Subtype /Type1C", kNoiseBytes) +
      stream_object(9, "/Type /XRef /W [1 2 1] /Filter /FlateDecode", zlib_compress(std::string("\x01\x28\x10\x00\x01\x29\x00", 7) + kNoiseBytes)) +
      stream_object(10, "/Type/ObjStm /N 1 /First 4 /Filter /FlateDecode", zlib_compress("1 0 << /Producer (Writer) >> " + kNoiseBytes)) +
      stream_object(11, "/Type /Metadata /Subtype /XML /Filter /FlateDecode", zlib_compress("<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + kNoiseBytes)) +
      stream_object(12, "/N 3/Filter/FlateDecode", zlib_compress(kNoiseBytes)) +
      stream_object(13, "/Name /Fm1 /Type /XObject /Subtype /Form /Filter /FlateDecode", zlib_compress("BT (Second page) Tj ET"));
  // The pieces follow the order of the objects in the file, so the form in object 3 comes before
  // the page text in object 4.
  EXPECT_EQ(*extract_pdf_text_bytes(pdf), "Form text\nPage text\nSecond page");
}

TEST(PdfExtract, CompressedStreamsAreCutAtEightMebibytes) {
  // (A) repeated far past the cap; a marker string behind the cap must not appear.
  std::string content;
  content.reserve(9 << 20);
  while (content.size() < kPdfStreamInflateCap - 3) content += "(A)";
  content.resize(kPdfStreamInflateCap - 1);  // cuts the last string open at the cap
  // After the resize this bracket is the last byte inside the cap, and "(MARKER) Tj" begins at
  // offset kPdfStreamInflateCap exactly.
  content += ")(MARKER) Tj";
  const std::string pdf = "%PDF-1.5\n<< /Filter /FlateDecode >>\nstream\n" + zlib_compress(content) + "\nendstream\n";
  auto text = extract_pdf_text_bytes(pdf);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("MARKER"), std::string::npos);
  // Three bytes of "(A)" give one letter, so 8 MiB of content gives about 2.7 Mi letters. More
  // than 2 Mi shows that the part before the cap is kept, not dropped along with the rest.
  EXPECT_GT(text->size(), 2u << 20);
}

TEST(PdfExtract, ManySmallBombsStopInflatingAtTheFileBudget) {
  // Spaces compress to very little and give no text, and each stream is exactly as long as the cap
  // allows, so none is cut.
  const std::string bomb = zlib_compress(std::string(kPdfStreamInflateCap, ' '));
  std::string pdf = "%PDF-1.5\n";
  // Enough full-size streams to spend the budget. After them even a tiny compressed stream is not
  // inflated, while an uncompressed one needs no inflating and is still read.
  const size_t bombs = kPdfTotalInflateBudget / kPdfStreamInflateCap;
  for (size_t i = 0; i < bombs; ++i) pdf += "<< /Filter /FlateDecode >>\nstream\n" + bomb + "\nendstream\n";
  pdf += "<< /Filter /FlateDecode >>\nstream\n" + zlib_compress("(past the budget) Tj") + "\nendstream\n" +
         std::string(300, ' ') + "stream\n(plain text still read) Tj\nendstream\n";
  auto text = extract_pdf_text_bytes(pdf);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "plain text still read");
}

TEST(PdfExtract, StopsOnceTheCallerHasEnough) {
  std::string pages;
  // Each of the first ten lines takes 14 characters with its line end, so seven make 98 and the
  // limit of 100 falls inside the eighth of the 200 streams.
  for (int i = 0; i < 200; ++i) pages += "stream\nBT (line number " + std::to_string(i) + ") Tj ET\nendstream\n";
  auto text = extract_pdf_text_bytes("%PDF-1.4\n" + pages, 100);
  ASSERT_TRUE(text.has_value());
  EXPECT_LE(text->size(), 100u);
  EXPECT_TRUE(text->starts_with("line number 0\nline number 1"));
}

TEST(PdfExtract, AgreesWithPdftotextOnStandardFontDocuments) {
  tolva::testing::TempWorkspace ws;
  struct Case {
    const char* label;
    std::vector<std::string> pages;
    bool compress;
  };
  std::vector<Case> cases = {
      {"plain", {"BT /F1 12 Tf 72 700 Td (Quarterly report) Tj ET BT /F1 12 Tf 72 680 Td (Total due 1234.56) Tj ET"}, false},
      {"compressed", {"BT /F1 12 Tf 72 700 Td (Compressed content stream) Tj 0 -20 Td (second line) Tj ET"}, true},
      {"escapes", {"BT /F1 12 Tf 72 700 Td (Paren \\(inside\\) and backslash \\\\ here) Tj ET"}, false},
      {"two pages", {"BT /F1 12 Tf 72 700 Td (Page one text) Tj ET", "BT /F1 12 Tf 72 700 Td (Page two text) Tj ET"}, true},
  };
  for (const auto& c : cases) {
    const fs::path file = ws.write(std::string(c.label) + ".pdf", build_pdf(c.pages, c.compress));
    auto builtin = extract_pdf_text_bytes(ws.read(file.filename().string()));
    ASSERT_TRUE(builtin.has_value()) << c.label;
    // The "-" sends the converter's text to standard output instead of a file.
    const std::string reference = testing::run_program("/usr/bin/pdftotext", {"-layout", file.string(), "-"});
    EXPECT_EQ(words(*builtin), words(reference)) << c.label;
    // Two empty texts would be equal, so the comparison above means something only when the
    // reference holds words.
    EXPECT_FALSE(words(reference).empty()) << c.label;
  }
}

TEST(PdfFile, FallsBackWhenTheConverterFailsOrFindsNothing) {
  tolva::testing::TempWorkspace ws;
  const fs::path text_pdf = ws.write("text.pdf", build_pdf({"BT /F1 12 Tf 72 700 Td (Built in) Tj ET"}, false));
  // The page only saves the graphics state, sets a matrix and restores it, so there is no string
  // to find.
  const fs::path scan_pdf = ws.write("scan.pdf", build_pdf({"q 100 0 0 100 0 0 cm Q"}, true));

  // The real pdftotext prints nothing for a page without text: the built-in extractor then
  // finds nothing either.
  EXPECT_EQ(read_pdf_file(scan_pdf).error(), "PDF не содержит текстового слоя (возможно, это скан без OCR)");
  // So does a scan whose compressed pixels happen to look like text.
  const fs::path pixels_pdf =
      ws.write("pixels.pdf", "%PDF-1.4\n" + stream_object(5, "/Type /XObject /Subtype /Image /Filter /FlateDecode",
                                                           zlib_compress(kNoiseBytes)));
  EXPECT_EQ(read_pdf_file(pixels_pdf).error(), "PDF не содержит текстового слоя (возможно, это скан без OCR)");
  EXPECT_EQ(read_pdf_file(ws.path("missing.pdf")).error(),
            "чтение PDF " + ws.path("missing.pdf").string() + ": No such file or directory");
  {
    tolva::testing::FakePath fake;
    fake.add("pdftotext", "exit 3\n");
    // The converter's exit status does not become the caller's error: the text comes from the
    // built-in extractor instead.
    EXPECT_EQ(*read_pdf_file(text_pdf), "Built in");
  }
  {
    // A converter that would print forever is stopped once the caller has enough.
    tolva::testing::FakePath fake;
    // The script checks how it is called: -layout first, then an absolute path, or it exits with
    // 9. That failure would bring back "Built in" from the fallback, so the starts_with check
    // below also proves the arguments.
    fake.add("pdftotext", "case \"$1\" in -layout) ;; *) exit 9;; esac\ncase \"$2\" in /*) ;; *) exit 9;; esac\n"
                          "while :; do echo 'endless converter output'; done\n");
    auto text = read_pdf_file(text_pdf, 4096);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_LE(text->size(), 4096u);
    EXPECT_TRUE(text->starts_with("endless converter output")) << *text;
  }
}

TEST(PdfFile, LibreOfficeDocumentsGoThroughPdftotextAndTheScannerEndsSafely) {
  const auto& fx = testing::office_fixtures();
  auto text = read_pdf_file(fx.lo_pdf);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_NE(text->find(testing::kParagraphRu), std::string::npos) << *text;
  EXPECT_NE(text->find("1 234,56"), std::string::npos);
  // The scanner cannot read embedded-font glyph codes; it must still end without a fault.
  tolva::testing::TempWorkspace ws;
  std::ifstream in(fx.lo_pdf, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto scanned = extract_pdf_text_bytes(bytes);
  // Just the presence of a result is checked; what text the scanner makes of the glyph codes is
  // left open.
  EXPECT_TRUE(scanned.has_value());
}

}  // namespace
}  // namespace tolva::office
