// Word document patching: rewrites chosen paragraphs of a .docx's main part, or appends one,
// by text surgery on "word/document.xml". Only the byte ranges of touched paragraphs change;
// every other part of the package keeps its bytes, and a rewritten paragraph keeps its opening
// tag, paragraph properties and first run properties. The byte-level functions are pure;
// `patch_docx_file` goes through the file-level patch of document_backup.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "office/document_edits.h"
#include "office/docx_body.h"

namespace tolva::office {

Result<DocumentPatchResult> patch_docx_file(std::string_view path, const std::vector<DocxEdit>& edits,
                                            const Clock& clock = system_clock());

Result<PatchedPackage> patch_docx_bytes(std::string_view bytes, const std::vector<DocxEdit>& edits);

// The paragraph rebuilt as one run holding `text` (line feeds become <w:br/>), in the first run
// properties of `content`, after the paragraph properties of `content`.
std::string rebuild_docx_paragraph(std::string_view opening_tag, std::string_view content, std::string_view text);

// The first element named `name` (its whole text, or the one tag when it closes itself); empty
// when the first "<name" is not that element or is not closed.
std::string extract_first_xml_block(std::string_view xml, std::string_view name);

}  // namespace tolva::office
