// The clean-install self-check, step by step; the first failure ends it.
#include "app/self_check.h"

#include <cstdlib>
#include <system_error>

#include "app/key_status.h"
#include "app/memory_lock.h"
#include "app/self_check_mock.h"
#include "app/speech_recognition.h"
#include "app/speech_synthesis.h"
#include "app/startup.h"
#include "app/standalone_root.h"
#include "app/stt_request.h"
#include "common/files.h"
#include "common/find_binary.h"
#include "engines/warm_providers.h"
#include "keystore/keystore.h"
#include "persona/loader.h"
#include "session/engine_env.h"
#include "session/pending_ingest.h"
#include "session/session.h"
#include "session/turn.h"

namespace tolva::shell {

namespace {

// Used twice: saved as the root's model name and passed to the provider choice for the turn.
constexpr std::string_view kEngine = "openai:gpt-4o";

// `folder` is `other` or one of its ancestors (both canonical).
bool covers(const fs::path& folder, const fs::path& other) {
  // Compares whole path components, not characters: "/home/a" covers "/home/a/b" and itself, but
  // not "/home/ab".
  auto [left, right] = std::mismatch(folder.begin(), folder.end(), other.begin(), other.end());
  (void)right;
  return left == folder.end();
}

std::string refused_not_ours(const fs::path& root) {
  return "каталог " + root.string() + " не пуст и не создан самопроверкой — не удаляю";
}

// Empties the root (made by an earlier run, or empty) or makes it (0700), and marks it as the
// self-check's own. The folder itself stays, with the permissions it has.
Status fresh_root(const fs::path& root) {
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    // Each removal reports into an error code of its own, so an entry that cannot be removed is
    // left behind and the loop goes on; only an error of the iteration itself ends it. The old
    // marker goes with the rest and is written again below.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  } else if (auto made = create_private_dir(root); !made) {
    return fail("создание " + root.string() + ": " + made.error());
  }
  // Written before anything else is put into the root, so a run that fails later still leaves a
  // folder that choose_self_check_root accepts next time.
  if (auto marked = write_file_atomic(root / kSelfCheckMarker, "", 0600); !marked) {
    return fail("создание " + root.string() + ": " + marked.error());
  }
  return ok();
}

// The base is stored without a trailing slash, while the environment variable in run_self_check
// carries one. The first save that fails ends the function.
Status save_keys(const fs::path& root, const std::string& base) {
  TOLVA_TRY(keystore::save(root, "providers/openai-key", kSelfCheckKey));
  TOLVA_TRY(keystore::save(root, "stt/openai-key", kSelfCheckKey));
  TOLVA_TRY(keystore::save(root, "stt/openai-base", base));
  TOLVA_TRY(keystore::save(root, "vela/model-name", kEngine));
  return ok();
}

// A missing flag fails just like a false one. The key is searched for in the whole dumped text, so
// a leak is found whichever field it sits in.
Status check_keys_status(const fs::path& root) {
  const nlohmann::json status = build_keys_status(root, kDefaultPersonaId);
  const auto configured = status.find("openaiConfigured");
  if (configured == status.end() || *configured != true) return fail("после сохранения ключа openaiConfigured != true");
  if (status.dump().find(kSelfCheckKey) != std::string::npos) return fail("утечка секретного ключа в build_keys_status");
  return ok();
}

// Only reported in the result: a missing tool, or an executable folder that cannot be found, gives
// false and does not fail the check.
bool office_tools_bundled() {
  auto own = own_executable_dir();
  std::error_code ec;
  return own && fs::is_regular_file(*own / "tolva-office-tools", ec);
}

// The turn through a fresh pool of its own, with its memory written; the reply text and the
// engine the provider settled on.
struct TurnResult {
  std::string reply;
  std::string used_spec;
};

// Opens a session on the persona, generates the reply, then commits the pending memory. A failure
// to generate and a failure to commit both end up in `stored`, so that the pool is shut down on
// either path before the error is returned.
Result<TurnResult> answer_a_turn(const fs::path& root, const fs::path& persona) {
  TOLVA_TRY_ASSIGN(session::Session session, session::Session::open(persona));
  auto pool = std::make_shared<providers::WarmProviderPool>();
  engines::ResilientChoice choice = engines::resilient_provider_for(pool, root, persona, kDefaultPersonaId, kEngine);
  auto outcome = session::turn_generate_stream(session, *choice.provider, "Проверка чистой установки",
                                               [](std::string_view) {});
  // Without an outcome there is nothing to commit, and its error is carried on instead. The return
  // below may therefore read the outcome freely: it is reached only when generation succeeded.
  Result<size_t> stored = outcome ? session::commit_pending_ingest(session, std::move(outcome->pending))
                                  : Result<size_t>(fail(outcome ? "" : outcome.error()));
  pool->shutdown_all();
  TOLVA_TRY(stored);
  return TurnResult{std::move(outcome->turn.reply), std::move(choice.primary)};
}

}  // namespace

Result<fs::path> choose_self_check_root(const std::optional<fs::path>& given, const std::optional<std::string>& home) {
  // A folder just made needs none of the checks below, which guard against emptying somebody's
  // existing files.
  if (!given) {
    TOLVA_TRY_ASSIGN(fs::path made, make_private_temp_dir("tolva-selfcheck-"));
    return made;
  }
  std::error_code ec;
  // Resolves links and ".." even when the last parts do not exist yet, so a link to the home
  // folder is compared as the home folder itself.
  const fs::path root = fs::weakly_canonical(fs::absolute(*given, ec), ec);
  if (ec) return fail("создание " + given->string() + ": " + ec.message());
  std::vector<fs::path> kept = {fs::path("/")};
  if (home && !home->empty()) kept.push_back(fs::weakly_canonical(*home, ec));
  for (const fs::path& folder : kept) {
    // Only the root and what lies above a kept folder are refused. With the home "/home/ann",
    // "/home" is refused, while "/home/ann/check" goes on to the checks below.
    if (covers(root, folder)) return fail(refused_not_ours(root));
  }
  if (!fs::exists(root, ec)) return root;
  if (fs::is_directory(root, ec) && (fs::is_empty(root, ec) || fs::is_regular_file(root / kSelfCheckMarker, ec))) {
    return root;
  }
  return fail(refused_not_ours(root));
}

Result<nlohmann::json> run_self_check(const fs::path& root) {
  // Emptying has to come first: any later it would delete what seeding and the saved keys put into
  // the root.
  TOLVA_TRY(fresh_root(root));
  // The one writer of this root's memory, before seeding opens it.
  TOLVA_TRY_ASSIGN(MemoryLock lock, take_memory_lock(root / kDefaultPersonaPath));
  TOLVA_TRY_ASSIGN(const fs::path persona, ensure_standalone_root_seeded(root));
  TOLVA_TRY_ASSIGN(const persona::Core core, persona::load(persona));
  if (core.parts.size() != 6) {
    return fail("ожидалось 6 частей ядра Велы, получено " + std::to_string(core.parts.size()));
  }

  // The port is known only after binding, and the address is needed for the environment variable.
  // Serving, which starts a thread, waits until that variable is set. If a later step fails, the
  // mock's destructor stops the server.
  TOLVA_TRY_ASSIGN(SelfCheckMock mock, SelfCheckMock::bind());
  const std::string base = mock.base_url();
  // Set while this is still the only thread; removed only once every other one has ended.
  ::setenv("TOLVA_OPENAI_BASE_URL", (base + "/").c_str(), 1);
  TOLVA_TRY(mock.serve());

  TOLVA_TRY(save_keys(root, base));
  TOLVA_TRY(check_keys_status(root));
  TOLVA_TRY_ASSIGN(const std::string speech,
                   synthesize_openai_tts_cached("marin", "Готова к работе, Сэр.", kSelfCheckKey, root));
  // 3200 zero bytes are 1600 silent 16-bit samples. Silence is enough, since the mock's transcript
  // does not depend on the audio.
  TOLVA_TRY_ASSIGN(const std::string transcript,
                   transcribe_wav_bytes(wrap_lpcm16k_wav(std::string(3200, '\0')), "openai", root));
  TOLVA_TRY_ASSIGN(TurnResult turn, answer_a_turn(root, persona));
  const bool bundled = office_tools_bundled();

  // Joins the server thread, so that the environment is not changed while that thread runs.
  mock.stop();
  ::unsetenv("TOLVA_OPENAI_BASE_URL");
  nlohmann::json result;  // sorted keys
  result["ok"] = true;
  result["persona"] = "Вела";
  result["core_parts"] = core.parts.size();
  result["used_spec"] = turn.used_spec;
  result["marin_tts_bytes"] = speech.size();
  result["whisper_stt"] = transcript;
  result["vela_reply"] = turn.reply;
  result["office_tools_bundled"] = bundled;
  return result;
}

int self_check_main(const std::optional<fs::path>& given, std::ostream& out, std::ostream& err) {
  // The environment first, before any thread starts.
  ::setenv("TOLVA_KEYSTORE", "test-file", 1);
  session::apply_engine_env_defaults();
  const char* home = std::getenv("HOME");
  auto root = choose_self_check_root(given, home ? std::optional<std::string>(home) : std::nullopt);
  // A refused root becomes a failed result, so both kinds of failure leave through the one branch
  // below, and `out` receives nothing unless the whole run succeeded.
  Result<nlohmann::json> result = root ? run_self_check(*root) : Result<nlohmann::json>(fail(root.error()));
  if (!result) {
    err << "SELF_CHECK_ERR: " << result.error() << "\n";
    return 1;
  }
  out << result->dump() << "\n";
  return 0;
}

}  // namespace tolva::shell
