// The doctor's checks and its command.
#include "app/doctor.h"

#include "app/install_probes.h"
#include "app/key_presence.h"
#include "app/key_scope.h"
#include "app/shell_state.h"
#include "common/crypto.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

// Builds the health report in two stages: run_doctor first gathers the probe results as plain
// values, then the small check functions turn them into named lines with a verdict and a detail.
// doctor_command supplies the persona folder and the tools from the call's context, and
// doctor_result_json shapes the finished report for the page. The summary flags are computed from
// the probe values, not from the lines, so a line can fail while the report as a whole stays ok.
constexpr std::string_view kVaultScheme = "MemoryAtRestVault AES-256-GCM";

DoctorCheck core_check(const Result<persona::Core>& core) {
  if (!core) return {"Ядро 6 YAML + замки", false, core.error()};
  return {"Ядро 6 YAML + замки", true,
          std::to_string(core->parts.size()) + " частей, ~" + std::to_string(core->approx_tokens) + " ток."};
}

// The count already leaves out "echo" and "memory", so zero means that no engine needing a program
// or a key is ready.
DoctorCheck engines_check(size_t ready) {
  if (ready == 0) return {"Двигатели моделей", false, "только echo (нет CLI/ключей)"};
  return {"Двигатели моделей", true, "готово " + std::to_string(ready) + " провайдер(ов)"};
}

// The files pick the wording, but the verdict is memory.fine(). With memory.db present, no vault
// and a seal warning, the detail reads "на месте" plus the warning, and the line is not ok.
DoctorCheck memory_check(const MemoryProbe& memory) {
  std::string detail;
  if (memory.database && memory.vault) {
    detail = "memory.db активна, снимок memory.db.vault есть";
  } else if (memory.database) {
    detail = "memory.db на месте (будет запечатана при закрытии)";
  } else if (memory.vault) {
    detail = "memory.db.vault запечатана (AES-256-GCM)";
  } else {
    detail = "нет memory.db";
  }
  if (memory.seal_warning) {
    detail += " · ВНИМАНИЕ: предыдущее запечатывание сейфа не завершилось (" + *memory.seal_warning + ")";
  }
  return {"Память персоны", memory.fine(), std::move(detail)};
}

// Any state other than On gives a not-ok line. The summary flag ignores it, so an unencrypted disk
// alone does not turn the report bad.
DoctorCheck disk_check(const vault::DiskEncryptionStatus& disk) {
  if (disk.state == vault::DiskEncryptionStatus::State::On) {
    return {"Шифрование диска и сейф памяти", true, disk.label() + " включён · " + std::string(kVaultScheme)};
  }
  return {"Шифрование диска и сейф памяти", false, disk.label() + " · защита покоя: " + std::string(kVaultScheme)};
}

// The recorder is judged before the key: when both are missing, the line names only ffmpeg.
DoctorCheck voice_check(bool ffmpeg, bool openai_key) {
  if (!ffmpeg) return {"Голосовой тракт (TTS/STT)", false, "ffmpeg не найден"};
  if (!openai_key) return {"Голосовой тракт (TTS/STT)", false, "ffmpeg есть; нет ключа OpenAI для STT (ждёт GigaAM :8093)"};
  return {"Голосовой тракт (TTS/STT)", true, "ffmpeg + OpenAI Voice (Marin / Whisper) готовы"};
}

DoctorCheck compressor_check(bool found) {
  if (!found) return {"Сжатие вывода (RTK)", false, "сжатие временно недоступно"};
  return {"Сжатие вывода (RTK)", true, "встроен и готов"};
}

// Linux has no Full Disk Access: what the check can tell is whether the home folder, where the
// user's documents live, can be read at all.
DoctorCheck folder_access_check(bool readable) {
  if (!readable) return {"Доступ к диску (FDA)", false, "Можно открыть в системных настройках конфиденциальности"};
  return {"Доступ к диску (FDA)", true, "Доступ к пользовательским папкам открыт"};
}

CommandResult doctor_command(CommandContext& context, const CommandArgs&) {
  const fs::path persona_dir = context.state->persona_dir->get();
  // The tools hold only a pointer to this local, which is enough because run_doctor finishes
  // before the function returns.
  vault::LinuxDiskAccess disk;
  DoctorTools tools{context.programs ? *context.programs : BinarySearch::standard(), context.microphone, &disk};
  return doctor_result_json(run_doctor(persona_dir, tools));
}

}  // namespace

DoctorResult run_doctor(const fs::path& persona_dir, const DoctorTools& tools) {
  // A folder with no data root above it falls back to the working directory, so the engine and key
  // probes still run and the report keeps all its lines.
  const fs::path root = data_root_of(persona_dir).value_or(fs::path("."));
  const std::string persona_id = persona_id_of(persona_dir);

  // The probes in the order they were always made; the report keeps its own order.
  const Result<persona::Core> core = probe_core(persona_dir);
  const size_t engines = count_ready_engines(root, persona_id, tools.programs);
  const MemoryProbe memory = probe_memory(persona_dir);
  const vault::DiskEncryptionStatus disk =
      tools.disk ? tools.disk->disk_encryption(persona_dir) : vault::detect_disk_encryption(persona_dir);
  const bool folders = home_listable();
  const bool compressor = compressor_found(tools.programs);
  // The null test comes first: without a recorder the voice line reports ffmpeg as missing instead
  // of dereferencing nothing.
  const bool ffmpeg = tools.recorder != nullptr && tools.recorder->available().has_value();
  std::optional<std::string> key = resolve_openai_key(root);
  const bool openai_key = key.has_value();
  // Only the key's presence is reported. The flag is taken first, then the key text is wiped at
  // once so that it does not stay in memory during the remaining work.
  if (key) secure_wipe(*key);
  const std::string keystore = probe_keystore_label();

  DoctorResult result;
  result.checks = {core_check(core),
                   {"Сейф ключей ОС", keystore_chosen(keystore), keystore},
                   engines_check(engines),
                   memory_check(memory),
                   disk_check(disk),
                   voice_check(ffmpeg, openai_key),
                   compressor_check(compressor),
                   folder_access_check(folders)};
  // With the core loaded and memory.db present without a seal warning, ok is true even if no
  // engine is ready and the voice line failed.
  result.ok = core.has_value() && memory.fine();
  result.fda_ok = folders;
  return result;
}

nlohmann::ordered_json doctor_result_json(const DoctorResult& result) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const DoctorCheck& check : result.checks) {
    // Details quote outside texts (a key store selector, a path of the data root) that need not
    // be UTF-8; the report must still be written.
    checks.push_back({{"name", check.name}, {"ok", check.ok}, {"detail", utf8::decode_lossy(check.detail)}});
  }
  return {{"ok", result.ok}, {"fdaOk", result.fda_ok}, {"checks", std::move(checks)}};
}

void bind_doctor_command(CommandTable& table) {
  table.bind({"tolva_doctor", Runs::task, true, "фоновая задача диагностики: ", doctor_command});
}

}  // namespace tolva::shell
