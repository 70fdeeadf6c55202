// Excel cell patching: writes new contents into chosen cells of a .xlsx by text surgery on the
// sheet parts. Only the edited cell elements change (a new row or cell is put in order); every
// other part keeps its bytes, but when a formula cell is edited the calculation chain is
// dropped and a full calculation on load is asked for. An edited cell keeps its style. The
// byte-level functions are pure; `patch_xlsx_file` goes through the file-level patch of
// document_backup.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "office/document_edits.h"

namespace tolva::office {

Result<DocumentPatchResult> patch_xlsx_file(std::string_view path, const std::vector<XlsxCellEdit>& edits,
                                            const Clock& clock = system_clock());

Result<PatchedPackage> patch_xlsx_bytes(std::string_view bytes, const std::vector<XlsxCellEdit>& edits);

// One cell element: "=…" a formula without a cached value, a number when the value reads as
// one (a comma taken for the point, at most 15 significant digits), else an inline string.
std::string build_xlsx_cell_xml(std::string_view reference, const std::optional<std::string>& style,
                                std::string_view value);

}  // namespace tolva::office
