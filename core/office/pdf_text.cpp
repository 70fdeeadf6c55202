// The built-in PDF scanner walks the file once: it finds each stream, inflates it when it looks
// compressed (capped at 8 MiB of output), and reads string operands of the text operators.
// Streams whose dictionary marks them as holding no page text (images, embedded fonts, colour
// profiles, the cross-reference table, object streams, metadata) are passed over.
#include "office/pdf_text.h"

#include <optional>

#include "common/crypto.h"
#include "common/find_binary.h"
#include "common/unicode.h"
#include "office/converter.h"
#include "office/deflate.h"
#include "office/file_read.h"
#include "office/safe_path.h"
#include "office/table_readers.h"

namespace tolva::office {
namespace {

void line_break(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

std::string utf16be_text(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t unit = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t low = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      utf8::append(out, utf8::kReplacement);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      utf8::append(out, utf8::kReplacement);
    } else {
      utf8::append(out, unit);
    }
  }
  return out;
}

// Lines without trailing white space, blank lines dropped.
std::string tidy_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = uni::trim_end(line);
    if (!uni::trim(line).empty()) {
      if (!out.empty()) out.push_back('\n');
      out += line;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

size_t find_bytes(std::string_view hay, std::string_view needle, size_t from) { return hay.find(needle, from); }

// How far back from its "stream" keyword a stream's own dictionary is looked for: from the
// header "N 0 obj" of its object on. Images' and fonts' dictionaries are far shorter.
constexpr size_t kDictionaryLookBack = 1024;

bool is_pdf_delimiter_or_space(char c) { return std::string_view("/ \n\r\t\f<>[]()").find(c) != std::string_view::npos; }

// Where the value of the key `key` begins in `dict`, behind the key; nothing when the key is
// absent. "/Type" is not found inside "/Type1C", nor "/N" inside "/Name".
std::optional<size_t> value_of_key(std::string_view dict, std::string_view key) {
  for (size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    const size_t value = at + key.size();
    if (value >= dict.size() || is_pdf_delimiter_or_space(dict[value])) return value;
  }
  return std::nullopt;
}

// The name that follows the key `key` in `dict` ("/Subtype /Image" gives "/Image"), white space
// between them skipped; empty when the key is absent or its value is no name.
std::string_view name_after(std::string_view dict, std::string_view key) {
  std::optional<size_t> value = value_of_key(dict, key);
  if (!value) return {};
  size_t at = *value;
  while (at < dict.size() && std::string_view(" \n\r\t\f").find(dict[at]) != std::string_view::npos) ++at;
  if (at >= dict.size() || dict[at] != '/') return {};
  size_t end = at + 1;
  while (end < dict.size() && !is_pdf_delimiter_or_space(dict[end])) ++end;
  return dict.substr(at, end - at);
}

// Whether the stream that begins at `kw` holds no page text, as its own dictionary tells: an
// image (pixels), an embedded font program (glyph outlines), a colour profile (its number of
// colour components, /N, is a key no content stream has), the cross-reference table or the
// objects of an object stream (binary offsets and dictionaries), or XML metadata. Scanned as
// content they gave pages of noise, also where a scanned document has no text at all. A stream
// whose object header is not found close before it is scanned as before.
bool holds_no_page_text(std::string_view bytes, size_t kw) {
  const size_t from = kw > kDictionaryLookBack ? kw - kDictionaryLookBack : 0;
  const std::string_view before = bytes.substr(from, kw - from);
  const size_t header = before.rfind(" obj");
  if (header == std::string_view::npos) return false;
  const std::string_view dict = before.substr(header);
  const std::string_view subtype = name_after(dict, "/Subtype");
  if (subtype == "/Image" || subtype == "/Type1C" || subtype == "/CIDFontType0C" || subtype == "/OpenType") return true;
  const std::string_view type = name_after(dict, "/Type");
  if (type == "/XRef" || type == "/ObjStm" || type == "/Metadata" || value_of_key(dict, "/N")) return true;
  // FontFile and FontFile2 programs carry the lengths of their parts.
  return dict.find("/Length1") != std::string_view::npos;
}

}  // namespace

std::string decode_pdf_literal_str(std::string_view bytes) {
  std::string raw;
  raw.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c != '\\' || i + 1 >= bytes.size()) {
      raw.push_back(c);
      continue;
    }
    char e = bytes[++i];
    if (e == 'n') {
      raw.push_back('\n');
    } else if (e == 'r') {
      raw.push_back('\r');
    } else if (e == 't') {
      raw.push_back('\t');
    } else if (e >= '0' && e <= '7') {
      unsigned value = static_cast<unsigned>(e - '0');
      for (int k = 0; k < 2 && i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '7'; ++k) {
        value = value * 8 + static_cast<unsigned>(bytes[++i] - '0');
      }
      raw.push_back(static_cast<char>(value & 0xff));
    } else {
      raw.push_back(e);
    }
  }
  if (raw.size() >= 4 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF) {
    return utf16be_text(std::string_view(raw).substr(2));
  }
  return decode_utf8_or_cp1251(raw);
}

void parse_pdf_content_stream(std::string_view s, std::string& out) {
  size_t i = 0;
  bool no_more_gt = false;  // once no ">" is left, every later "<" stands alone
  while (i < s.size()) {
    char c = s[i];
    if (c == '(') {
      size_t j = i + 1;
      int depth = 1;
      while (j < s.size()) {
        if (s[j] == '\\') {
          j += 2;
          continue;
        }
        if (s[j] == '(') ++depth;
        if (s[j] == ')' && --depth == 0) break;
        ++j;
      }
      size_t end = std::min(j, s.size());
      out += decode_pdf_literal_str(s.substr(i + 1, end - i - 1));
      i = end < s.size() ? end + 1 : s.size();
    } else if (c == '<' && i + 1 < s.size()) {
      if (s[i + 1] == '<') {
        i += 2;
        continue;
      }
      if (s[i + 1] == '>') {
        i += 2;
        continue;
      }
      size_t close = no_more_gt ? std::string_view::npos : s.find('>', i + 1);
      if (close == std::string_view::npos) {
        no_more_gt = true;
        ++i;
        continue;
      }
      std::string digits;
      for (size_t k = i + 1; k < close; ++k) {
        if (is_hex_digit(s[k])) digits.push_back(s[k]);
      }
      if (digits.size() >= 2 && digits.size() % 2 == 0) {
        std::string bytes;
        for (size_t k = 0; k < digits.size(); k += 2) {
          bytes.push_back(static_cast<char>(hex_digit_value(digits[k]) * 16 + hex_digit_value(digits[k + 1])));
        }
        out += decode_pdf_literal_str(bytes);
      }
      i = close + 1;
    } else if ((c == 'E' || c == 'T') && i + 1 < s.size()) {
      char d = s[i + 1];
      if ((c == 'E' && d == 'T') || (c == 'T' && (d == '*' || d == 'D' || d == 'd'))) {
        line_break(out);
        i += 2;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
}

Result<std::string> extract_pdf_text_bytes(std::string_view bytes, size_t text_cap) {
  if (bytes.size() <= 4 || bytes.find("%PDF-") == std::string_view::npos) {
    return fail("файл не начинается с заголовка %PDF-");
  }
  std::string out;
  size_t pos = 0;
  size_t inflated_total = 0;
  while (out.size() <= text_cap) {
    size_t kw = find_bytes(bytes, "stream", pos);
    if (kw == std::string_view::npos) break;
    size_t data_start = kw + 6;
    if (bytes.substr(data_start).starts_with("\r\n")) {
      data_start += 2;
    } else if (data_start < bytes.size() && (bytes[data_start] == '\n' || bytes[data_start] == '\r')) {
      data_start += 1;
    } else {
      pos = kw + 6;
      continue;
    }
    if (bytes.size() - data_start < 9) break;
    size_t end = find_bytes(bytes, "endstream", data_start);
    if (end == std::string_view::npos) break;
    std::string_view data = bytes.substr(data_start, end - data_start);
    if (holds_no_page_text(bytes, kw)) {
      pos = end + 9;
      continue;
    }
    size_t look_from = kw >= 256 ? kw - 256 : 0;
    const bool flate = bytes.substr(look_from, kw - look_from).find("FlateDecode") != std::string_view::npos;
    if (flate || (!data.empty() && data[0] == 'x')) {
      if (inflated_total < kPdfTotalInflateBudget) {
        auto inflated = inflate_zlib(data, std::min(kPdfStreamInflateCap, kPdfTotalInflateBudget - inflated_total));
        if (inflated) inflated_total += inflated->bytes.size();
        if (inflated && !inflated->bytes.empty()) parse_pdf_content_stream(inflated->bytes, out);
      }
    } else if (data.size() >= 2 && (data.find("TJ") != std::string_view::npos || data.find("Tj") != std::string_view::npos)) {
      parse_pdf_content_stream(data, out);
    }
    pos = end + 9;
  }
  std::string text = tidy_lines(out);
  if (text.size() > text_cap) {
    size_t cut = text_cap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

Result<std::string> read_pdf_file(const std::filesystem::path& path, size_t text_cap) {
  TOLVA_TRY_ASSIGN(OfficeFile file, open_office_file(path, "чтение PDF "));
  return read_pdf_document(file, text_cap);
}

Result<std::string> read_pdf_document(const OfficeFile& file, size_t text_cap) {
  if (auto program = find_binary("pdftotext")) {
    const size_t cap = text_cap == kUnlimitedText ? kUnlimitedText : text_cap;
    auto run = run_converter(*program, {"-layout", kConverterInputPath, "-"}, kConverterTimeLimit, cap, file.fd.get());
    if (run && (run->exited_ok || run->capped)) {
      std::string text(uni::trim(utf8::decode_lossy(run->stdout_bytes)));
      if (!text.empty()) return text;
    }
  }
  TOLVA_TRY_ASSIGN(auto bytes, read_office_bytes(file, "чтение PDF "));
  auto text = extract_pdf_text_bytes(bytes, text_cap);
  if (!text) return fail(text.error());
  if (uni::trim(*text).empty()) return fail("PDF не содержит текстового слоя (возможно, это скан без OCR)");
  return text;
}

}  // namespace tolva::office
