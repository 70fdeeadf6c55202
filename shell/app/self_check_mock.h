// The self-check's stand-in for the outside services: a small HTTP server on 127.0.0.1 that
// answers like the OpenAI speech, transcription and chat endpoints, one connection at a time,
// each reply ending its connection. Binding and serving are two steps, so that the caller can set
// the environment between them, before any thread exists. The reading rules and the replies are
// pure functions, tested on their own. The server thread owns the listener; the only thing shared
// with it is the stop flag.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/files.h"
#include "common/result.h"

namespace tolva::shell {

// Whether the bytes read so far hold a whole request: the head is complete and it declares no
// body (no valid Content-Length, not chunked), or the body has Content-Length bytes, or a chunked
// body has its closing "0" chunk.
bool mock_request_complete(std::string_view received);

// The reply to a request, chosen by its head: "/audio/speech" anywhere gives 128 bytes of MPEG
// audio, else "/audio/transcriptions" the transcript JSON, else a chat answer as two server-sent
// events. Status line, Content-Type, Content-Length, "Connection: close", the body.
std::string mock_reply_for(std::string_view received);

class SelfCheckMock {
 public:
  // Binds a listener to 127.0.0.1 on a free port; nothing is served yet. The error is the
  // system's text.
  static Result<SelfCheckMock> bind();

  SelfCheckMock(SelfCheckMock&&) noexcept = default;
  SelfCheckMock& operator=(SelfCheckMock&&) = delete;
  ~SelfCheckMock();  // stops the server

  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  // Starts the server thread.
  Status serve();
  // Sets the stop flag and waits for the thread.
  void stop();

 private:
  SelfCheckMock(UniqueFd listener, int port);
  UniqueFd listener_;
  int port_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace tolva::shell
