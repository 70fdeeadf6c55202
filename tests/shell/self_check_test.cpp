// The clean-install self-check: its mock server's reading rules over raw sockets (a reply comes
// only once the request is whole), and the real program's runs on a root of its own, twice on
// one root, on a fresh temporary root, and its refusals to empty a folder it did not make.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/self_check.h"
#include "app/self_check_mock.h"
#include "common/process.h"
#include "file_mode.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using tolva::testing::TempWorkspace;

// A request is whole at the blank line unless a length or a chunked body says that more must
// follow. With a length of 5, "abcd" is one byte short and "abcde" is enough; the header name
// matches as a whole and in any letter case, and blanks and a plus sign around the number are
// accepted. A chunked body needs its zero-size chunk.
TEST(SelfCheckMock, RequestCompleteness) {
  const std::string head = "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string received;
    bool complete;
  } cases[] = {
      {head, false},
      {head + "\r\n", true},  // no length, not chunked
      {head + "Content-Length: 5\r\n\r\nabcd", false},
      {head + "content-LENGTH:  +5 \r\n\r\nabcde", true},
      {head + "Content-Length: 5x\r\n\r\n", true},  // a bad length counts as none
      {head + "X-Content-Length: 5\r\n\r\n", true},
      {head + "Transfer-Encoding: gzip, ChUnKeD\r\n\r\n5\r\nhello\r\n", false},
      {head + "TRANSFER-ENCODING: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(mock_request_complete(c.received), c.complete) << c.received;
}

TEST(SelfCheckMock, RepliesByTheHead) {
  auto body_of = [](const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); };
  // The path asks for a transcription, yet a header naming /audio/speech brings the sound: the
  // match covers the whole head, and speech wins over transcription.
  const std::string speech = mock_reply_for("POST /v1/audio/transcriptions HTTP/1.1\r\nX-Via: /audio/speech\r\n\r\n");
  EXPECT_TRUE(speech.starts_with("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 128\r\n"
                                 "Connection: close\r\n\r\nID3\x04"));
  // The explicit length 10 keeps the zero bytes, where a plain C string would end; 10 and 118
  // bytes make the 128 announced above.
  EXPECT_EQ(body_of(speech), std::string("ID3\x04\0\0\0\0\0\0", 10) + std::string(118, '\xAB'));
  const std::string words = mock_reply_for("POST /v1/audio/transcriptions HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(words), R"({"text":"проверка голоса"})");
  // The length counts bytes, not letters: 14 Cyrillic letters take 28, the space 1 and the JSON
  // around them 11, together 40.
  EXPECT_NE(words.find("Content-Length: 40\r\n"), std::string::npos);
  const std::string chat = mock_reply_for("POST /v1/chat/completions HTTP/1.1\r\n\r\n");
  EXPECT_NE(chat.find("Content-Type: text/event-stream\r\nContent-Length: 137\r\n"), std::string::npos);
  EXPECT_EQ(body_of(chat).size(), 137u);
}

// A bare TCP client that sends just the bytes it is given, so a test can stop halfway through a
// request and see that the server waits. It owns its socket and closes it at the end of its scope.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawConnection() { ::close(fd_); }
  // MSG_NOSIGNAL turns a write to a closed connection into an error that fails the check, where
  // SIGPIPE would end the whole test program. A partial send fails too.
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // Whether any byte arrives within the time.
  bool answered_within(int ms) {
    // poll also reports a connection closed by the peer as ready, so a server that hangs up early
    // fails the "not yet answered" checks as well.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  std::string read_to_end() {
    std::string out;
    char buffer[4096];
    // The five seconds limit each wait for more bytes, not the whole reply; if the server goes
    // silent, what has arrived so far is returned.
    while (answered_within(5000)) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

// The last colon stands before the port, an earlier one belongs to the scheme. stoi stops at the
// first non-digit, so ":4021/v1" would give 4021.
int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// Over a socket, each request is answered once it is whole and the connection then closed.
TEST(SelfCheckMock, AnswersWholeRequestsOverSockets) {
  auto mock = SelfCheckMock::bind();
  ASSERT_TRUE(mock) << mock.error();
  ASSERT_TRUE(mock->serve());
  const int port = port_of(mock->base_url());
  {
    RawConnection chunked(port);
    chunked.send("POST /v1/audio/speech HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nabcd\r\n");
    EXPECT_FALSE(chunked.answered_within(300)) << "the closing chunk is still missing";
    chunked.send("0\r\n\r\n");
    const std::string reply = chunked.read_to_end();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n")) << reply.substr(0, 80);
    EXPECT_EQ(reply.size(), reply.find("\r\n\r\n") + 4 + 128);
  }
  {
    RawConnection sized(port);
    sized.send("POST /v1/audio/transcriptions HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
    EXPECT_FALSE(sized.answered_within(300));
    sized.send("def");
    EXPECT_NE(sized.read_to_end().find("проверка голоса"), std::string::npos);
  }
  // Neither request has a usable length, so the blank line ends it; "9q" is ignored as a whole,
  // not read as 9. Paths that are neither speech nor transcription get the chat stream.
  for (const char* head : {"GET /v1/models HTTP/1.1\r\n\r\n", "POST /x HTTP/1.1\r\nContent-Length: 9q\r\n\r\n"}) {
    RawConnection bare(port);
    bare.send(head);
    EXPECT_NE(bare.read_to_end().find("text/event-stream"), std::string::npos) << head;
  }
  mock->stop();
}

// What one run of the program left behind. The code stays -1 if the program could not be run or
// ended without an exit code; a refusal gives 1.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

ProgramRun self_check(const std::vector<std::string>& args, const fs::path& home, const fs::path& tmp) {
  proc::Command command(tolva::testing::bin_dir() / "tolva-shell", args);
  command.args.insert(command.args.begin(), "--self-check-install");
  // Home and the temporary folder belong to the test, which looks into them afterwards. Keys,
  // root, persona and display get no value, so the result does not depend on the machine's own
  // settings.
  command.env_changes = {{"HOME", home.string()},        {"TMPDIR", tmp.string()},       {"TOLVA_KEYSTORE", std::nullopt},
                         {"OPENAI_API_KEY", std::nullopt}, {"TOLVA_OPENAI_BASE_URL", std::nullopt},
                         {"TOLVA_ROOT", std::nullopt},     {"TOLVA_PERSONA", std::nullopt}, {"DISPLAY", std::nullopt}};
  command.stdin_mode = proc::Stdio::Null;
  command.total_timeout = std::chrono::seconds(90);
  auto out = proc::run(command);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  return {out->status.code.value_or(-1), out->stdout_text, out->stderr_text};
}

// Each test gets a new workspace with home and tmp side by side in it. The workspace root is thus
// a parent of the home folder, which the refusal test relies on.
class SelfCheckProgramTest : public ::testing::Test {
 protected:
  fs::path home() const { return ws_.path("home"); }
  fs::path tmp() const { return ws_.path("tmp"); }
  SelfCheckProgramTest() {
    fs::create_directories(home());
    fs::create_directories(tmp());
    ws_.write("home/notes.txt", "мои заметки");
  }
  TempWorkspace ws_;
};

// nlohmann::json keeps keys sorted and dump() adds no spaces, so this value also serves for the
// byte-for-byte check of the printed line. The 128 and the transcribed words are those of the
// mock's replies.
const nlohmann::json kExpected = {{"core_parts", 6},
                                  {"marin_tts_bytes", 128},
                                  {"office_tools_bundled", true},
                                  {"ok", true},
                                  {"persona", "Вела"},
                                  {"used_spec", "openai:gpt-4o"},
                                  {"vela_reply", "Вела на связи, чистая установка проверена."},
                                  {"whisper_stt", "проверка голоса"}};

TEST_F(SelfCheckProgramTest, RunsTwiceOnOneRootAndPrintsOneLine) {
  const fs::path root = ws_.path("check-root");
  for (int run = 0; run < 2; ++run) {
    const ProgramRun result = self_check({root.string()}, home(), tmp());
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // ASSERT, because on empty output size() - 1 below would wrap around and parse() would throw.
    ASSERT_TRUE(result.out.ends_with("\n"));
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "exactly one line";
    EXPECT_EQ(nlohmann::json::parse(result.out), kExpected);
    EXPECT_EQ(result.out, kExpected.dump() + "\n") << "compact, keys in order";
    EXPECT_EQ(result.out.find(kSelfCheckKey), std::string::npos);
    // The marker sets this root apart from the filled folders refused below: the second pass finds
    // files here and still runs.
    EXPECT_TRUE(fs::is_regular_file(root / kSelfCheckMarker));
    EXPECT_TRUE(fs::is_regular_file(root / "personas/vela/identity.yaml"));
    // Something of this run that the next run must not find.
    ws_.write("check-root/left-over.txt", "x");
  }
  EXPECT_TRUE(fs::exists(root / "left-over.txt"));
  EXPECT_EQ(self_check({root.string()}, home(), tmp()).code, 0);
  EXPECT_FALSE(fs::exists(root / "left-over.txt")) << "a second run starts from an empty root";
}

TEST_F(SelfCheckProgramTest, WithoutARootItMakesAPrivateOne) {
  const ProgramRun result = self_check({}, home(), tmp());
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out), kExpected);
  std::vector<fs::path> made;
  // tmp starts empty, so its one entry must be the root this run made, which stays in place after
  // the program ends.
  for (const auto& entry : fs::directory_iterator(tmp())) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].filename().string().starts_with("tolva-selfcheck-"));
  EXPECT_EQ(tolva::testing::mode_of(made[0]), 0700u);
}

// A folder the self-check did not make, the home folder, a folder above it and the file system's
// root are refused before anything is touched.
TEST_F(SelfCheckProgramTest, RefusesFoldersItDidNotMake) {
  ws_.write("busy/keep.txt", "не трогать");
  ws_.write("plain-file", "x");
  // The second root is written with "..", but the message shows the resolved path. The workspace
  // root and "/" contain the home folder; a plain file is refused in the same words as a filled
  // folder.
  struct Case {
    std::string root;
    std::string shown;  // the canonical root in the message
  } cases[] = {
      {ws_.path("busy").string(), ws_.path("busy").string()},
      {ws_.path("busy/../busy/").string(), ws_.path("busy").string()},
      {home().string(), home().string()},
      {ws_.root().string(), ws_.root().string()},
      {"/", "/"},
      {ws_.path("plain-file").string(), ws_.path("plain-file").string()},
  };
  for (const Case& c : cases) {
    const ProgramRun result = self_check({c.root}, home(), tmp());
    EXPECT_EQ(result.code, 1) << c.root;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "SELF_CHECK_ERR: каталог " + c.shown + " не пуст и не создан самопроверкой — не удаляю\n")
        << c.root;
  }
  EXPECT_EQ(ws_.read("busy/keep.txt"), "не трогать");
  EXPECT_EQ(ws_.read("home/notes.txt"), "мои заметки");
  EXPECT_EQ(ws_.read("plain-file"), "x");
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// home/user has nothing in it, so its refusal comes from being the home folder and not from its
// contents.
TEST(SelfCheckRoot, HomeAndItsAncestorsAreRefusedEvenWhenEmpty) {
  TempWorkspace ws;
  fs::create_directories(ws.path("home/user"));
  for (const fs::path& root : {ws.path("home/user"), ws.path("home")}) {
    auto chosen = choose_self_check_root(root, ws.path("home/user").string());
    ASSERT_FALSE(chosen) << root;
    EXPECT_TRUE(chosen.error().starts_with("каталог " + fs::weakly_canonical(root).string())) << chosen.error();
  }
  EXPECT_TRUE(choose_self_check_root(ws.path("home/user/check"), ws.path("home/user").string()));
  EXPECT_TRUE(choose_self_check_root(ws.path("home-2"), ws.path("home").string())) << "a sibling is no ancestor";
}

}  // namespace
}  // namespace tolva::shell
