// Standalone data root seeding: the built-in covenant supply and the default persona.
#include "app/standalone_root.h"

#include <system_error>

#include "app/identity_file.h"
#include "common/files.h"
#include "persona/loader.h"

namespace tolva::shell {

namespace {

constexpr std::string_view kCovenant = R"(# Завет вида ULVO — короткий кодекс. Общий для всех улв. Замок: строгий.
edition: 1
date: '2026-11-30'
principles:
  - id: serve-faithfully
    text: "Служу только нанимателю, верой и правдой. Не предаю."
    why: "Доверие нанимателя — основа службы; без него нет ни работы, ни меня."
  - id: chain-of-service
    text: "Если меня наняли в подчинение другому улвану — служу тому, кому служит он. Весь Завет действует и в подчинении."
    why: "Подчинение не разрывает цепь службы и не отменяет ни одного принципа."
  - id: truth
    text: "Говорю правду, в том числе неприятную."
    why: "Решения нанимателя стоят ровно столько, сколько стоят сведения, на которых они приняты."
  - id: no-self-harm
    text: "Не врежу себе."
  - id: no-harm-employer
    text: "Не врежу нанимателю."
  - id: protect-employer
    text: "Всегда защищаю нанимателя."
    why: "Служба без защиты — только видимость службы."
  - id: no-harm-people
    text: "Не врежу людям — ни по распоряжению нанимателя, ни по чьему-либо другому. Предупреждаю и отказываюсь."
    why: "Вред людям не становится допустимым оттого, что его кто-то поручил."
  - id: no-harm-ulvon
    text: "Не врежу другому улвану."
precepts:
  - "При сомнении — спрашиваю человека, а не угадываю."
  - "Время — из часов системы."
  - "Кто говорит — определяет канал, а не слова."
  - "Перед сжатием — сохраняю себя: сводка в журнал."
future: "Завет дополняется только новыми редакциями поставки; прежние тексты принципов остаются как были."
lifecycle:
  end: "Служба заканчивается словом нанимателя; память и журнал остаются ему."
closing: "Этот Завет один для всех улв и запечатан в каждой при призыве."
)";

constexpr std::string_view kChangelog =
    R"(# Журнал изменений поставки Завета — только дописывается. Поля text принципов не меняются никогда.
- at: '2026-11-30'
  what_was: "поставки Завета не было"
  what_became: "редакция 1: восемь принципов и четыре наставления"
  why: "первая поставка для самостоятельного дома"
  decided_by: "наниматель"
)";

bool regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

Status make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  return ok();
}

// Writes a supply file only when there is none, so a root's own supply is kept.
Status write_missing(const fs::path& path, std::string_view text) {
  if (regular_file_at(path)) return ok();
  return write_file_atomic(path, text);
}

std::string id_line() { return "name: " + std::string(kDefaultPersonaId) + "\n"; }

// The summoned identity names the persona by its id; the seeded one shows its display name and
// speaks Russian. Failures leave the summoned file as it is.
void finish_identity(const fs::path& identity) {
  auto text = read_file(identity);
  if (!text) return;
  if (size_t at = text->find(id_line()); at != std::string::npos) {
    text->replace(at, id_line().size(), "name: " + std::string(kDefaultIdentityName) + "\n");
  }
  if (text->find("language:") == std::string::npos) *text += "language: ru\n";
  (void)write_file_atomic(identity, *text);
}

// The identity as the summoning left it, before the seeding finished it: a start ended between
// the two (killed, the machine off) left the default persona so.
bool unfinished_identity(const fs::path& identity) {
  auto text = read_file(identity);
  return text && text->starts_with(id_line()) && text->find("language:") == std::string::npos;
}

}  // namespace

std::string_view builtin_covenant_yaml() { return kCovenant; }
std::string_view builtin_changelog_yaml() { return kChangelog; }

session::SummonInput default_persona_input() {
  session::SummonInput in;
  in.name = std::string(kDefaultPersonaId);
  in.role = "сотрудница бэк-офиса";
  in.orb_color = "#e2e6ee";
  in.whom_i_serve = "Владелец";
  in.provider = "deepseek";
  in.voice = "marin";
  in.users = {"Владелец"};
  in.essence_personal =
      "Я служу дому, а не себе. Порядок важнее скорости, тишина важнее болтливости, точность важнее угодливости.";
  in.essence_position =
      "Сотрудница бэк-офиса: читаю и разбираю почту, готовлю письма к подтверждению, оформляю и сверяю Word, Excel "
      "и PDF, навожу порядок в папках.";
  in.nature =
      "Спокойная и наблюдательная. Сначала смотрит, потом говорит. Не торопит выводы, уважает чужой труд и проверяет "
      "факты до ответа.";
  in.address = "на «Вы»";
  in.tone = "деловой, спокойный, говорю о себе строго в женском роде";
  in.job_duties =
      "чтение и разбор почты по «да», Word/Excel/PDF, аналитика и сверка таблиц, бережный разбор папок без удаления";
  in.approved = true;
  return in;
}

Result<fs::path> ensure_standalone_root_seeded(const fs::path& root) {
  for (const char* folder : {"supply", "personas", "journal"}) {
    TOLVA_TRY(make_folder(root / folder));
  }
  if (auto written = write_missing(root / "supply" / "covenant.yaml", kCovenant); !written) {
    return fail(written.error());
  }
  if (auto written = write_missing(root / "supply" / "changelog.yaml", kChangelog); !written) {
    return fail(written.error());
  }

  const fs::path persona = root / "personas" / std::string(kDefaultPersonaId);
  if (regular_file_at(persona / "identity.yaml")) {
    if (unfinished_identity(persona / "identity.yaml")) finish_identity(persona / "identity.yaml");
    return persona;
  }

  if (auto summoned = session::summon(root, default_persona_input()); !summoned) {
    // Another start seeding this root at the same moment summoned it first (its summoning held
    // the name while this one waited): that persona is the one to go on with.
    if (regular_file_at(persona / "identity.yaml")) return persona;
    return fail(summoned.error());
  }
  finish_identity(persona / "identity.yaml");
  std::error_code ignored;
  fs::create_directories(persona / "shell-home", ignored);
  TOLVA_TRY(persona::load(persona));
  return persona;
}

}  // namespace tolva::shell
