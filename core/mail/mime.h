// The MIME walk of a whole message: multipart entities split at their boundaries, leaf parts
// decoded from their transfer encoding and sorted into plain text, HTML reduced to words, and
// attachments with safe file names. Pure functions over bytes of outside data: they never fail,
// read nothing past their input, and stop nesting at kMimeDepthLimit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "mail/headers.h"

namespace tolva::mail {

// An entity deeper than this (the message itself is depth 1) is read as a leaf.
inline constexpr size_t kMimeDepthLimit = 64;
// The longest name of a saved attachment, in bytes: what the private-file writer can take
// with its temporary name beside it.
inline constexpr size_t kFileNameLimit = kAtomicTargetNameLimit;

struct RawAttachment {
  std::string filename;      // safe_attachment_filename's name
  std::string content_type;  // media type without parameters, lower-cased
  std::string bytes;         // after transfer decoding
};

// What the walk collects, in the order the parts occur.
struct MimeParts {
  std::vector<std::string> plain;
  std::vector<std::string> html;  // already reduced to words
  std::vector<RawAttachment> attachments;
};

// Walks one entity (a whole message or one part) and appends to `parts`.
void parse_mime_recursive(std::string_view entity, MimeParts& parts, size_t depth = 1);

// One parameter of a header value (boundary, charset, name, filename): quoted values with
// their quoted pairs undone, others up to ";" and trimmed; encoded words decoded. Without a plain
// "{name}=", the extended form ("{name}*=utf-8''%D0%BE…", or in sections "{name}*0*=…") is read.
std::optional<std::string> extract_param(std::string_view value, std::string_view name);

// The decoded value of the first field with this lower-case name, or empty.
std::string header_val(const std::vector<HeaderField>& headers, std::string_view name);

// Undoes "quoted-printable" and "base64" (the raw bytes when Base64 does not decode); any
// other encoding leaves the bytes as they are.
std::string decode_transfer_body(std::string_view body, std::string_view encoding);

// The name's last "/" component without the characters file systems refuse, trimmed, cut to
// 255 bytes keeping the extension; "file" without a name; "attachment-{n}.bin" when nothing is
// left, n being one more than the attachments collected so far.
std::string safe_attachment_filename(std::optional<std::string_view> raw, size_t collected);

// The names to save attachments under: each its own name, a repeated one "name (2).ext" (or
// the next number) that is neither an earlier saved name nor a later attachment's own name.
std::vector<std::string> unique_file_names(const std::vector<std::string>& names);

// Tags replaced by single spaces (comments and style and script elements with their contents
// dropped), character references read as their characters, all white space runs made one
// space: one line of words.
std::string html_to_words(std::string_view html);

}  // namespace tolva::mail
