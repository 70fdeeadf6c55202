// The MIME walk on arbitrary messages: the header split, encoded words in any charset,
// multipart boundaries found anywhere and nested without end, transfer decodings, and the
// names attachments are saved under, which must stay single, non-empty file names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime.h"
#include "mail/read_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tolva::mail::MailMessage message = tolva::mail::parse_message(1, bytes);
  std::vector<std::string> names;
  for (const tolva::mail::MailAttachment& attachment : message.attachments) names.push_back(attachment.filename);
  const std::vector<std::string> saved = tolva::mail::unique_file_names(names);
  for (const std::string& name : saved) {
    // A saved name is one component inside the message's folder.
    if (name.empty() || name.size() > tolva::mail::kFileNameLimit || name == "." || name == ".." ||
        name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      __builtin_trap();
    }
  }
  if (saved.size() != names.size()) __builtin_trap();
  return 0;
}
