// The window's eight office commands. Six are the owner's own hands and act at once: preview a
// document, patch a workbook's cells or a document's paragraphs (each with a backup), put a
// backup back, scan (and organise) a folder, reconcile two tables. Two decide what agents
// proposed: list the pending office actions, approve or reject one. Every command but the
// listing runs as one pool task whose failure text starts "office … task failed: "; the listing
// reads one small file on the command thread. No state is kept between calls.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

void bind_office_commands(CommandTable& table);

}  // namespace tolva::shell
