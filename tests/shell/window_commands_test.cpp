// The shell contract byte for byte, and the window, mode and brief commands through the
// dispatcher over the headless window: width and zoom clamping, the mode names, the brief.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <semaphore>

#include "app/core_commands.h"
#include "app/shell_contract.h"
#include "app/shell_state.h"
#include "app/window_commands.h"
#include "platform/headless_window.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

// Silent voice, brief answers, plan mode: the four contract lines, then the mode prompt.
constexpr std::string_view kPlanContract =
    R"contract([Оболочка Tolva · экран поддерживает Markdown-таблицы и списки · голос: выкл (РЕЖИМ ТИШИНЫ — молча на экране), нативный режим голоса сейчас: БРИФ (вслух озвучиваются только первые 1–2 короткие живые фразы сути без таблиц, детали и таблицы выводи ниже на экран; можешь задать устную фразу явно тегом {"do":"say","text":"..."}). По любой просьбе нанимателя ты САМА управляешь всеми настройками оболочки, добавляя в конец ответа один или несколько тегов (например {"do":"cmd","text":"бриф вкл"}, {"do":"cmd","text":"бриф выкл"}, {"do":"cmd","text":"тишина вкл"}).)contract" "\n"
    R"contract(Доступные команды: "тишина вкл", "тишина выкл", "бриф вкл", "бриф выкл", "голос марин" | "голос сидар" | "голос маша" | "голос оникс" | "голос нова", "распознавание локально" | "распознавание облако", "режим общение" | "режим план" | "режим действие", "вид стандарт" | "вид профи", "мысли вкл" | "мысли выкл", "сторона слева" | "сторона справа", "тема по умолчанию" | "тема синеглазка" | "тема мягкая", "покраска монохром" | "покраска яркая" | "покраска цветная" | "покраска янтарь", "шар канон" | "шар ледяной" | "шар янтарь" | "шар роза" | "шар пион" | "шар сакура", "модель claude" | "модель codex" | "модель deepseek" | "модель agy" | "модель devin" | "модель память", "доктор", "настройки открой" | "настройки закрой", "команда открой", "обучалка".)contract" "\n"
    R"contract(Офис и рабочая почта (MCP `tolva-office` если доступен): `office_scan_folder`, `office_organize_folder` (только перенос/архив дублей с журналом отката, без удаления файлов), `office_read_document` (.docx/.xlsx/.csv/.pdf), `office_write_docx`, `office_write_xlsx`, `office_reconcile_tables`, `mail_status`, `mail_list_inbox`, `mail_read_message`, `mail_create_draft`. Прямой отправки писем нет: для подготовки письма используй `mail_create_draft` или тег {"do":"mail_draft","to":"...","subject":"...","body":"..."} — на экране появится карточка подтверждения с кнопкой «Отправить письмо (Да)». Для передачи файла владельцу в Telegram добавь тег {"do":"tg_send_file","path":"...","caption":"..."} (файл уйдёт только после его ответа «да»). Для запуска специализированного помощника-компаньона в фоне (`analyst`, `secretary`, `backoffice`) добавь тег {"do":"companion_task","to":"analyst","task":"..."}.)contract" "\n"
    R"contract(Никогда не говори, что ты не читаешь вслух или не можешь переключить свою настройку.])contract" "\n"
    R"contract([Режим: ПЛАН — предложи пошаговый план без необратимых действий])contract" "\n"
    R"contract(Как дела?)contract";

// The two flags are voice on and brief, in that order: false, true gives "голос: выкл" with БРИФ,
// while true, false gives "голос: вкл" with ПОЛНЫЙ. The padded Russian mode name must still select
// the ПЛАН line, so the mode is normalized before the instruction is chosen.
TEST(ShellContract, WrapsTheTextByteForByte) {
  EXPECT_EQ(format_shell_contract_prompt(" план ", false, true, "Как дела?"), kPlanContract);

  // The whole contract is compared only once, above. From here on just the parts that vary with
  // the arguments are checked: the voice wording at the start and the mode line at the end.
  const std::string spoken = format_shell_contract_prompt("chat", true, false, "Привет");
  EXPECT_TRUE(spoken.starts_with("[Оболочка Tolva · экран поддерживает Markdown-таблицы и списки · голос: вкл, "
                                 "нативный режим голоса сейчас: ПОЛНЫЙ (озвучивается весь текст ответа, кроме таблиц и "
                                 "блоков кода). По любой просьбе"))
      << spoken.substr(0, 300);
  EXPECT_TRUE(spoken.ends_with("переключить свою настройку.]\nПривет")) << "chat mode adds no instruction";
  const std::string act = format_shell_contract_prompt("act", true, false, "x");
  EXPECT_TRUE(act.ends_with("]\n[Режим: ДЕЙСТВИЕ — выполняй конкретно по задаче с проверкой]\nx"));

  // Plan mode would add an instruction line, yet blank input comes back with its own whitespace,
  // neither trimmed nor wrapped.
  for (const char* blank : {"", "   ", " \n\t "}) {
    EXPECT_EQ(format_shell_contract_prompt("plan", true, true, blank), blank) << "a blank text is left alone";
  }
}

TEST(WindowCommands, ClampsAndNames) {
  struct Width {
    double asked, set;
  };
  // The range is 360 to 2400 with both ends allowed: 100 and -1 rise to 360, 5000 drops to 2400.
  // 1200.5 comes back as it is, so widths are not rounded to whole pixels.
  for (const Width& w : {Width{100, 360}, Width{360, 360}, Width{1200.5, 1200.5}, Width{5000, 2400}, Width{-1, 360}}) {
    EXPECT_EQ(clamp_window_width(w.asked), w.set) << w.asked;
  }
  struct Zoom {
    double asked, applied;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Finite factors are held between 0.7 and 1.5, but a non-finite one resets to 1.0 instead of
  // going to the nearest bound: positive infinity gives 1.0, not 1.5. NaN needs its own handling
  // because every ordering comparison with it is false.
  for (const Zoom& z : {Zoom{2.0, 1.5}, Zoom{0.5, 0.7}, Zoom{1.25, 1.25}, Zoom{inf, 1.0}, Zoom{-inf, 1.0},
                        Zoom{std::nan(""), 1.0}}) {
    EXPECT_EQ(clamp_zoom(z.asked), z.applied) << z.asked;
  }
  struct Mode {
    const char* given;
    const char* stored;
  };
  // Surrounding spaces are dropped, but case counts: "Plan" and "ACT" match no name and fall back
  // to chat, as the empty string does.
  for (const Mode& m : {Mode{" план ", "plan"}, Mode{"plan", "plan"}, Mode{"Plan", "chat"}, Mode{"act", "act"},
                        Mode{"действие", "act"}, Mode{"", "chat"}, Mode{"chat", "chat"}, Mode{"ACT", "chat"}}) {
    EXPECT_EQ(normalize_mode(m.given), m.stored) << m.given;
  }
}

class WindowCommandTest : public ::testing::Test {
 protected:
  // Sends one command through a new dispatcher and returns its answer. State and window belong to
  // the fixture, so effects carry over from one call to the next within a test. The callback
  // writes to a local variable that is read as soon as dispatch returns, so this suits commands
  // that answer before then; otherwise the placeholder body is returned.
  Answer run(const std::string& name, const std::string& args) {
    auto node = jsonio::parse(args);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a parse failure is
    // recorded and the run goes on with an empty node.
    EXPECT_TRUE(node) << node.error();
    Dispatcher dispatcher(table_, CommandContext{&state_, &window_, &pool_});
    Answer answer{false, "<no answer>"};
    EXPECT_TRUE(dispatcher.dispatch(name, node.value_or(jsonio::Node{}), [&](const Answer& a) { answer = a; }));
    return answer;
  }

  // Members are initialized in declaration order, and the state's initializer reads the persona
  // from this root, so the root has to come first.
  testing::SeededRoot seeded_;
  ShellState state_ = make_shell_state(ShellStateInit{seeded_.persona()});
  HeadlessWindow window_;
  ThreadPool pool_{2};
  CommandTable table_ = shell_command_table();
};

TEST_F(WindowCommandTest, ResizeChangesOnlyTheWidth) {
  // The starting width of 900 differs from each expected result, so every pass has to show a real
  // change, and 611 is the height that must survive them all.
  ASSERT_TRUE(window_.set_inner_size(kMainWindow, 900, 611));
  for (const auto& [asked, set] : {std::pair{100.0, 360.0}, std::pair{5000.0, 2400.0}, std::pair{1000.0, 1000.0}}) {
    // to_string writes six decimals, so 100 is sent as 100.000000, a fractional JSON number.
    Answer answer = run("tolva_resize", R"({"width":)" + std::to_string(asked) + "}");
    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "null");
    auto size = window_.inner_size(kMainWindow);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, set);
    EXPECT_EQ(size->height, 611) << "the height stays";
  }
  Answer text = run("tolva_resize", R"({"width":"wide"})");
  EXPECT_FALSE(text.ok);
  EXPECT_NE(text.body.find("`width` for command `tolva_resize`"), std::string::npos) << text.body;

  // This comes last because the window is gone for the rest of the test.
  window_.remove_window(kMainWindow);
  EXPECT_EQ(run("tolva_resize", R"({"width":800})").body, kNoMainWindow);
}

TEST_F(WindowCommandTest, ZoomAnswersTheFactorApplied) {
  struct Case {
    const char* zoom;
    double applied;
  };
  // The factors are spliced in as raw JSON, which covers both the integer form 1 and fractional
  // forms.
  for (const Case& c : {Case{"2.0", 1.5}, Case{"0.5", 0.7}, Case{"1", 1.0}, Case{"1.1", 1.1}}) {
    Answer answer = run("tolva_set_zoom", std::string(R"({"zoom":)") + c.zoom + "}");
    ASSERT_TRUE(answer.ok) << answer.body;
    // The comparison is exact, so the answer must carry enough digits for 1.1 to parse back to the
    // same double.
    EXPECT_EQ(std::stod(answer.body), c.applied) << c.zoom;
    EXPECT_EQ(window_.zoom(kMainWindow), c.applied);
  }
  window_.remove_window(kMainWindow);
  Answer gone = run("tolva_set_zoom", R"({"zoom":1.2})");
  EXPECT_FALSE(gone.ok);
  EXPECT_TRUE(gone.body.starts_with("масштаб окна: ")) << gone.body;
}

TEST_F(WindowCommandTest, ModePrivacyAndBrief) {
  EXPECT_EQ(run("tolva_set_mode", R"({"mode":" план "})").body, "null");
  EXPECT_EQ(state_.mode->get(), "plan");
  // An unknown mode is not refused: the command still answers null, and the stored plan is
  // replaced by chat.
  EXPECT_EQ(run("tolva_set_mode", R"({"mode":"Plan"})").body, "null");
  EXPECT_EQ(state_.mode->get(), "chat");

  for (const char* kind : {"mic", "Mic", "files"}) {
    Answer answer = run("tolva_open_privacy", std::string(R"({"kind":")") + kind + R"("})");
    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "null");
  }

  Answer brief = run("tolva_brief", "{}");
  EXPECT_TRUE(brief.ok) << brief.body;
  // The same state object serves both calls, so the second brief must follow the changed folder
  // and not repeat the first result.
  state_.persona_dir->set(seeded_.root() / "personas" / "nobody");
  EXPECT_FALSE(run("tolva_brief", "{}").ok) << "the loader's error for a folder without a persona";
}

}  // namespace
}  // namespace tolva::shell
