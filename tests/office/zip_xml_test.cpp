// The ZIP container and the XML text primitives, on archives built byte by byte where a fault
// needs a crafted file.
#include <gtest/gtest.h>
#include <zlib.h>

#include "office/zip.h"
#include "office/xml.h"

namespace tolva::office {
namespace {

// Checks the ZIP reader and writer and the XML helpers against exact results and exact error
// texts. For the reader, the helpers turn text into a RawEntry, a test may then spoil one of its
// fields, and build_archive lays the entries out as local headers with data, a central directory
// and an end record. The writer is checked the other way round: its output is read back and its
// local headers are walked by offset. The XML tests need no archive and compare tables of input
// and output, with large inputs where a repeated scan would be too slow.
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
// Lowest byte first, as ZIP stores its numbers: 0x04034b50 comes out as 50 4b 03 04, which begins
// with "PK".
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string raw_deflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits make zlib write a bare deflate stream with no zlib header or trailer,
  // which is what method 8 holds inside a ZIP.
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream to know the settings. With room for the worst case,
  // the single Z_FINISH call below can complete without a loop.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cut the buffer to the bytes really written; the zero padding left over would otherwise be
  // counted in the entry's compressed size.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One entry of a hand-built archive; the declared fields may lie about the data.
struct RawEntry {
  std::string name;
  std::string stored;  // the bytes as they stand in the archive
  uint16_t method = 0;
  // Goes into the central directory only. The reader accepts 0 without comparing it to the data,
  // so a test that wants a mismatch needs another value.
  uint32_t crc = 0;
  // The uncompressed size as the central directory claims it. The compressed size is not a field
  // here, because build_archive takes it from stored.size().
  uint32_t declared_size = 0;
};

// Gives an entry whose CRC and size agree with its data, so a test that changes one field
// afterwards knows which fault caused the refusal.
RawEntry stored_entry(std::string name, std::string data) {
  RawEntry e{std::move(name), data, 0, crc_of(data), static_cast<uint32_t>(data.size())};
  return e;
}

// CRC and size are those of the plain data, not of the deflated bytes, since ZIP defines both over
// the uncompressed content.
RawEntry deflated_entry(std::string name, const std::string& data) {
  return RawEntry{std::move(name), raw_deflate(data), 8, crc_of(data), static_cast<uint32_t>(data.size())};
}

std::string build_archive(const std::vector<RawEntry>& entries, const std::string& comment = "") {
  std::string out;
  std::vector<uint32_t> offsets;
  for (const auto& e : entries) {
    // Taken before the header is written, because the central directory must point at the local
    // header's signature and not at the data.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    // One 32-bit zero stands for two 16-bit fields, time and date. The fixed part of the local
    // header is 30 bytes, then come the name and the data.
    put32(out, 0);
    put32(out, 0);  // local CRC and sizes are not read
    put32(out, 0);
    put32(out, 0);
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.stored;
  }
  const uint32_t dir_start = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc);
    // The compressed size is the true one even when the declared size below is false, so the
    // reader still gets exactly the entry's bytes.
    put32(out, static_cast<uint32_t>(e.stored.size()));
    put32(out, e.declared_size);
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, offsets[i]);
    out += e.name;
  }
  // Must be computed before the end record is appended, or the record's own bytes would be counted
  // as part of the directory.
  const uint32_t dir_size = static_cast<uint32_t>(out.size()) - dir_start;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice: entries on this disk and entries in total, which are equal in a
  // single-file archive.
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, dir_size);
  put32(out, dir_start);
  put16(out, static_cast<uint16_t>(comment.size()));
  out += comment;
  return out;
}

TEST(ZipRead, RefusesMalformedArchivesWithTheirTexts) {
  const std::string big = "x";
  RawEntry wrong_crc = stored_entry("a.xml", "hello");
  wrong_crc.crc = 12345;
  RawEntry bzip = stored_entry("b.xml", "data");
  bzip.method = 12;
  RawEntry huge = stored_entry("huge.xml", "");
  // 64 MiB is 67108864 bytes, so this declares one byte too many. The entry holds no data, so the
  // refusal can only come from the declared number.
  huge.declared_size = 64u * 1024 * 1024 + 1;
  RawEntry fifty = stored_entry("f", "");
  // Below the limit for one entry. Three of them declare 150 MiB, while two would make 100 MiB and
  // stay under the total of 128.
  fifty.declared_size = 50u * 1024 * 1024;
  // The low three bits of 0xff mark a final block of the reserved type 3, which zlib rejects at
  // once with the message "invalid block type".
  RawEntry bad_stream{"broken.xml", "\xff\xff\xff", 8, 0, 10};
  struct Case {
    const char* label;
    std::string archive;
    std::string error;
  };
  // An end record without a comment is 22 bytes long, so 21 zeros fail on length, while 22 zeros
  // pass that check and fail on the missing signature.
  std::vector<Case> cases = {
      {"21 bytes", std::string(21, '\0'), "файл слишком короткий для ZIP/OOXML-контейнера"},
      {"22 zeros", std::string(22, '\0'), "не найдена таблица оглавления ZIP (EOCD)"},
      {"parent step", build_archive({stored_entry("a/../b", "x")}), "небезопасное имя записи в ZIP: a/../b"},
      {"leading slash", build_archive({stored_entry("/etc/x", "x")}), "небезопасное имя записи в ZIP: /etc/x"},
      {"leading backslash", build_archive({stored_entry("\\x", "x")}), "небезопасное имя записи в ZIP: \\x"},
      {"wrong crc", build_archive({wrong_crc}), "не совпала контрольная сумма CRC32 для a.xml"},
      {"bzip2", build_archive({bzip}), "неподдерживаемый метод сжатия ZIP (12) в b.xml"},
      {"entry over 64 MiB", build_archive({huge}), "запись 'huge.xml' превышает лимит 64 МБ"},
      {"total over 128 MiB", build_archive({fifty, {"g", "", 0, 0, fifty.declared_size}, {"h", "", 0, 0, fifty.declared_size}}),
       "суммарный размер распакованного архива превышает 128 МБ"},
      {"bad deflate", build_archive({bad_stream}), "ошибка распаковки broken.xml: invalid block type"},
  };
  for (const auto& c : cases) {
    auto result = zip_read_entries(c.archive);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
}

TEST(ZipRead, InflationStopsAtTheDeclaredSize) {
  // A small entry that claims 100 bytes but inflates to 1 MiB: a zip bomb in miniature.
  const std::string real(1 << 20, 'a');
  // The claim of 100 bytes is far below both size limits, so the directory gives no reason to
  // refuse and the excess shows only while inflating.
  RawEntry liar{"bomb.xml", raw_deflate(real), 8, 0, 100};
  auto result = zip_read_entries(build_archive({liar}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "распакованная запись 'bomb.xml' превышает лимит");
}

TEST(ZipRead, StoredDataCountsTowardTheTotalByItsRealSize) {
  // Three stored entries that declare 0 bytes but hold 50 MiB each.
  const std::string fifty(50u * 1024 * 1024, 'z');
  std::vector<RawEntry> entries;
  // The declared sizes add up to 0 and the real ones to 150 MiB, so the total is exceeded only if
  // the stored bytes themselves are counted.
  for (const char* name : {"a", "b", "c"}) entries.push_back(RawEntry{name, fifty, 0, 0, 0});
  auto result = zip_read_entries(build_archive(entries));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "суммарный размер распакованного архива превышает 128 МБ");
}

TEST(ZipRead, AcceptsWhatTheFormatAllows) {
  RawEntry no_crc = stored_entry("zero.xml", "anything");
  no_crc.crc = 0;
  auto archive = build_archive({stored_entry("docProps/", ""), deflated_entry("word/document.xml", "<w:body/>"), no_crc,
                                stored_entry("dup", "first"), stored_entry("dup", "second"), stored_entry("", "empty name")});
  auto result = zip_read_entries(archive);
  ASSERT_TRUE(result.has_value()) << result.error();
  // An entry whose name ends in a slash is a folder and is left out of the map. Of two entries
  // with one name the later wins, and an empty name is an ordinary key.
  EXPECT_EQ(result->count("docProps/"), 0u);
  EXPECT_EQ(result->at("word/document.xml"), "<w:body/>");
  EXPECT_EQ(result->at("zero.xml"), "anything");
  EXPECT_EQ(result->at("dup"), "second");
  EXPECT_EQ(result->at(""), "empty name");

  auto empty = zip_read_entries(build_archive({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // A comment holding an end record of its own (no entries): that one, nearest the end, is read.
  const std::string fake_end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  auto shadowed = zip_read_entries(build_archive({stored_entry("a.xml", "a")}, fake_end));
  ASSERT_TRUE(shadowed.has_value()) << shadowed.error();
  EXPECT_TRUE(shadowed->empty());
}

TEST(ZipWrite, RoundTripsInNameOrderWithFixedHeaders) {
  EntryMap entries = {{"word/document.xml", std::string(5000, 'w') + "Привет"},
                      {"[Content_Types].xml", "<Types/>"},
                      {"_rels/.rels", ""},
                      {"docProps/app.xml", "\x00\x01\x02" + std::string(300, '\xff')}};
  auto bytes = zip_write_entries(entries);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto back = zip_read_entries(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, entries);

  // Walk the local headers: name order, method 8, flag 0x0800, zero time and date.
  std::vector<std::string> names;
  size_t pos = 0;
  // The first central directory header has another signature, 0x02014b50, and ends the walk.
  while (*read_u32_le(*bytes, pos) == 0x04034b50) {
    EXPECT_EQ(*read_u16_le(*bytes, pos + 6), 0x0800);
    EXPECT_EQ(*read_u16_le(*bytes, pos + 8), 8);
    EXPECT_EQ(*read_u32_le(*bytes, pos + 10), 0u);
    const uint32_t compressed = *read_u32_le(*bytes, pos + 18);
    const uint16_t name_len = *read_u16_le(*bytes, pos + 26);
    names.push_back(bytes->substr(pos + 30, name_len));
    // Relies on the writer putting the real compressed size into the local header and adding no
    // extra field. If it ever writes one, its length at offset 28 must be added here.
    pos += 30 + name_len + compressed;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "word/document.xml"}));
}

TEST(ZipRead, LittleEndianReadersRefuseReadsPastTheEnd) {
  EXPECT_EQ(*read_u16_le("\x34\x12", 0), 0x1234);
  EXPECT_EQ(*read_u32_le("\x78\x56\x34\x12", 0), 0x12345678u);
  EXPECT_EQ(read_u16_le("\x01", 0).error(), "неожиданный конец ZIP-архива (u16)");
  EXPECT_EQ(read_u32_le("\x01\x02\x03\x04", 1).error(), "неожиданный конец ZIP-архива (u32)");
  // The position plus 4 wraps around to 2, so a bounds check written as a sum would let this read
  // through.
  EXPECT_EQ(read_u32_le("abcd", SIZE_MAX - 1).error(), "неожиданный конец ZIP-архива (u32)");
}

// Writes tokens as one line so that a case can be compared as text: attributes stand in square
// brackets, text in single quotes.
std::string describe(const std::vector<XmlToken>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    // Appended piece by piece: g++ 12 misreads "literal" + std::string as an overlapping copy.
    if (t.kind == XmlToken::Kind::Open) {
      out.append("<").append(t.name);
      if (!t.attrs.empty()) out.append("[").append(t.attrs).append("]");
      out.append(t.self_closing ? "/>" : ">");
    } else if (t.kind == XmlToken::Kind::Close) {
      out.append("</").append(t.name).append(">");
    } else {
      out.append("'").append(t.text).append("'");
    }
  }
  return out;
}

TEST(XmlTokenize, CutsTagsAndTextLeniently) {
  struct Case {
    std::string xml;
    std::string tokens;
  };
  // A tag runs to the first ">" whatever lies between, so in "a < b <c>" the tag is named b and
  // has "<c" as its attributes, and a quoted ">" also ends it. An unterminated comment is cut as a
  // tag named "!--".
  std::vector<Case> cases = {
      {"", ""},
      {"<", "'<'"},
      {"a < b <c>", "'a '<b[<c]>"},
      {"<?xml version=\"1.0\"?><!-- note --><w:t>x</w:t>", "<w:t>'x'</w:t>"},
      {"<!-- open <a>b</a>", "<!--[open <a]>'b'</a>"},
      {"<c   r=\"A1\"   t=\"s\"   />", "<c[r=\"A1\"   t=\"s\"]/>"},
      {"</ w:p >", "</w:p>"},
      {"< >x<>", "'x'"},
      {"</>", "</>"},
      {"<!DOCTYPE html><![CDATA[a>b]]>", "<!DOCTYPE[html]><![CDATA[a>'b]]>'"},
      {"<a href=\"x>y\">", "<a[href=\"x]>'y\">'"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(tokenize_xml(c.xml)), c.tokens) << c.xml;
}

TEST(XmlTokenize, StaysLinearOnUnclosedBrackets) {
  // Many "<" with no ">" after them, and many unterminated comments: one forward pass.
  const std::string angles(1 << 20, '<');
  // Each of the 1048576 brackets becomes a token of its own. Searching to the end of the input for
  // every one would take about 2^39 steps.
  EXPECT_EQ(tokenize_xml(angles).size(), angles.size());
  std::string comments;
  for (int i = 0; i < 100000; ++i) comments += "<!--";
  EXPECT_FALSE(tokenize_xml(comments).empty());
}

TEST(XmlAttr, ExtractsByPlainSubstring) {
  // The name is matched as a piece of text, so "id" is found inside "r:id". For the same reason,
  // spaces around the equals sign below prevent a match.
  EXPECT_EQ(extract_attr("r:id=\"rId3\"", "id"), "rId3");
  EXPECT_EQ(extract_attr("name='A &amp; B'", "name"), "A & B");
  EXPECT_EQ(extract_attr("a=\"open", "a"), std::nullopt);
  // The double-quoted form has no closing quote, so the single-quoted one further on is taken.
  EXPECT_EQ(extract_attr("a=\"open a='x'", "a"), "x");
  EXPECT_EQ(extract_attr("b=\"1\"", "a"), std::nullopt);
  EXPECT_EQ(extract_attr("a = \"1\"", "a"), std::nullopt);
}

TEST(XmlEscape, UnescapesOnePassAndKeepsWhatItDoesNotKnow) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The result of a replacement is not scanned again, so "&amp;lt;" stops at "&lt;". Numbers that
  // are no character stay as written: a surrogate (D800), a value above 10FFFF, and 4294967296,
  // which would wrap to 0 in 32 bits.
  for (auto c : std::vector<Case>{{"&amp;lt;", "&lt;"},
                                  {"a&nbsp;b", "a b"},
                                  {"&#1055;&#x440;&#X438;&#+65;", "ПриA"},
                                  {"&#xD800;", "&#xD800;"},
                                  {"&#;", "&#;"},
                                  {"&#x;", "&#x;"},
                                  {"&bogus;", "&bogus;"},
                                  {"&#4294967296;", "&#4294967296;"},
                                  {"&#x110000;", "&#x110000;"},
                                  {"a & b", "a & b"},
                                  {"&lt&gt;", "&lt>"},
                                  {"&quot;&apos;", "\"'"}}) {
    EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
  }
  const std::string tricky = "<a href=\"x\">Tom's & Jerry's</a>\x01 &amp; ;";
  EXPECT_EQ(xml_escape("<\"'&>"), "&lt;&quot;&apos;&amp;&gt;");
  // The text already holds "&amp;", which escaping turns into "&amp;amp;"; a second unescaping
  // pass would lose it.
  EXPECT_EQ(xml_unescape(xml_escape(tricky)), tricky);
  // Many ampersands and no semicolon: still one pass.
  const std::string amps(1 << 20, '&');
  EXPECT_EQ(xml_unescape(amps), amps);
}

}  // namespace
}  // namespace tolva::office
