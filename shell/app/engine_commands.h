// tolva_set_engine: stores the persona's engine and model choice as its model selector, drops the
// persona's warm providers and tells the page the effective choice on "tolva-event". Runs on
// the command thread; the persona folder's lock is held only to copy the path.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

inline constexpr std::string_view kNoPersonasRoot = "корень личностей не найден";

void bind_engine_commands(CommandTable& table);

}  // namespace tolva::shell
