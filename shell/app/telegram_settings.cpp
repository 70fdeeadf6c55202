// Reader of the Telegram settings request.
#include "app/telegram_settings.h"

namespace tolva::shell {

const jsonio::Record<TelegramSaveReq>& telegram_save_req_reader() {
  // Built on the first call and shared by later ones. The fields are listed in array order, so
  // [true, [5]] sets enabled and allowed_chat_ids and leaves the other two at their defaults;
  // reordering these calls changes what an array request means.
  static const auto reader = jsonio::Record<TelegramSaveReq>("TelegramSaveReq")
                                 .required("enabled", &TelegramSaveReq::enabled)
                                 .defaulted({"allowed_chat_ids", "allowedChatIds"}, &TelegramSaveReq::allowed_chat_ids)
                                 .defaulted({"allowed_user_ids", "allowedUserIds"}, &TelegramSaveReq::allowed_user_ids)
                                 .defaulted({"api_base", "apiBase"}, &TelegramSaveReq::api_base)
                                 .array_form(1, 4);
  return reader;
}

Result<TelegramSaveReq> read_telegram_save_req(const CommandArgs& args) {
  return args.record("cfg", telegram_save_req_reader());
}

}  // namespace tolva::shell
