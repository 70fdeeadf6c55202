// The Telegram bridge settings the window sends to tolva_telegram_save_config under the key
// "cfg": the record and its strict reader. Both key spellings are read (snake and camel case),
// a field given twice under either is refused, nulls are refused, and the array form takes one
// to four values in field order. The reader is immutable and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "common/json_record.h"

namespace tolva::shell {

struct TelegramSaveReq {
  bool enabled = false;
  std::vector<int64_t> allowed_chat_ids;
  std::vector<int64_t> allowed_user_ids;
  std::string api_base;
};

const jsonio::Record<TelegramSaveReq>& telegram_save_req_reader();

// The "cfg" argument of a call; errors name the command and the key.
Result<TelegramSaveReq> read_telegram_save_req(const CommandArgs& args);

}  // namespace tolva::shell
