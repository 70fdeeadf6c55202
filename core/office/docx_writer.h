// The Word document writer: a new .docx from an optional title and a body in a small Markdown
// notation ("# " and "## " headings, "### " sub-headings, "- " and "* " bullets, pipe tables,
// plain paragraphs). The package is built in memory and stored with `atomic_write_bytes`, which
// keeps a copy of any file it replaces. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "office/zip.h"

namespace tolva::office {

struct DocxBody {
  std::string xml;    // the blocks of <w:body>, without the closing section properties
  size_t blocks = 0;  // headings, bullets, paragraphs and tables; the title does not count
};

// The body blocks of the title and the markdown.
DocxBody build_docx_body(const std::optional<std::string>& title, std::string_view markdown);

// The entry map of a complete package around a body.
EntryMap build_docx_package(const DocxBody& body);

// What writing a document did: its body blocks, and the copy kept of the file it replaced.
struct DocxWritten {
  size_t blocks = 0;
  std::optional<std::filesystem::path> backup;
};

// Writes the document to `target`.
Result<DocxWritten> write_docx_file(const std::filesystem::path& target, const std::optional<std::string>& title,
                                    std::string_view markdown, const Clock& clock = system_clock());

}  // namespace tolva::office
