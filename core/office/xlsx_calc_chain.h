// After a formula cell of a workbook was changed, the stored calculation chain (the order in
// which the program last computed formula cells) no longer fits the sheets. This drops it, with
// its content-type override and workbook relationship, and asks spreadsheet programs for a full
// calculation on load (fullCalcOnLoad="1" on calcPr). Every other byte stays. Pure; safe from
// any thread.
#pragma once

#include "office/zip.h"

namespace tolva::office {

void request_full_calculation(EntryMap& entries);

}  // namespace tolva::office
