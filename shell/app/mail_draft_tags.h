// Mail-draft tags in a model's reply: JSON objects {"do":"mail_draft", "to":…, "subject":…, …}
// that the shell contract asks the model to write, turned into mail draft inputs. The candidates
// are the outermost brace pairs of common/json_slices.h, so a stray brace or a code sample before
// a tag costs nothing and an object nested inside another is never read on its own. Linear in
// the reply's length. Pure; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "mail/drafts.h"

namespace tolva::shell {

// The drafts of the reply's tags in the order they appear; tags that are not valid JSON
// objects, have another "do", or lack a recipient or subject are skipped.
std::vector<mail::DraftInput> extract_mail_draft_inputs(std::string_view text);

}  // namespace tolva::shell
