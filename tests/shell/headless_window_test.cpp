// The headless window's own rules, which the command and tray tests lean on: every change of a
// window that is not there fails with its name and changes nothing, hiding or minimising the
// focused window takes the focus away, and the readers answer nothing for a missing window.
#include <functional>

#include <gtest/gtest.h>

#include "platform/headless_window.h"

namespace tolva::shell {
namespace {

// Both tests drive a HeadlessWindow through tables of lambdas, so one loop body holds different
// operations to the same rules. The first table takes the window label as a parameter, and its
// test gives each row a new window and a label that does not exist. The second binds kMainWindow
// and pairs each change with its opposite; its rows share one window, so each row must undo itself
// before the next begins. Size and zoom have no opposite and are checked afterwards on that same
// window.
struct Change {
  const char* name;
  std::function<Status(HeadlessWindow&, std::string_view)> apply;
};

const Change kChanges[] = {
    {"show", [](HeadlessWindow& w, std::string_view l) { return w.show_window(l); }},
    {"hide", [](HeadlessWindow& w, std::string_view l) { return w.hide_window(l); }},
    {"focus", [](HeadlessWindow& w, std::string_view l) { return w.focus_window(l); }},
    {"minimize", [](HeadlessWindow& w, std::string_view l) { return w.minimize_window(l); }},
    {"unminimize", [](HeadlessWindow& w, std::string_view l) { return w.unminimize_window(l); }},
    {"size", [](HeadlessWindow& w, std::string_view l) { return w.set_inner_size(l, 800, 600); }},
    {"zoom", [](HeadlessWindow& w, std::string_view l) { return w.set_zoom(l, 1.2); }},
};

TEST(HeadlessWindowTest, AChangeOfAMissingWindowFailsWithItsNameAndChangesNothing) {
  for (const Change& c : kChanges) {
    HeadlessWindow window;
    // Focus is given first so that a hide or minimise that hit the main window by mistake would be
    // seen to clear it.
    ASSERT_TRUE(window.focus_window(kMainWindow));
    const Status done = c.apply(window, "other");
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), "window `other` not found") << c.name;
    EXPECT_EQ(window.visible(kMainWindow), true) << c.name;
    EXPECT_EQ(window.minimized(kMainWindow), false) << c.name;
    EXPECT_EQ(window.zoom(kMainWindow), 1.0) << c.name;
    EXPECT_EQ(window.focused(), std::string(kMainWindow)) << c.name;
    EXPECT_TRUE(window.size_requests().empty()) << c.name;
    // An empty optional also shows that the failed call did not create a window under the unknown
    // label.
    EXPECT_EQ(window.visible("other"), std::nullopt) << c.name;
    EXPECT_EQ(window.minimized("other"), std::nullopt) << c.name;
    EXPECT_EQ(window.zoom("other"), std::nullopt) << c.name;
  }
}

// A switch of the window away (hide, minimise) and back, with the flag it turns.
struct Toggle {
  const char* name;
  std::function<Status(HeadlessWindow&)> away;
  std::function<Status(HeadlessWindow&)> back;
  std::function<std::optional<bool>(const HeadlessWindow&)> flag;
  // The flags run in opposite senses: hiding turns visible to false, minimising turns minimized to
  // true. After the way back the test expects the negation.
  bool flag_when_away;
};

TEST(HeadlessWindowTest, ChangesOfTheMainWindowAndTheFocusTheyTakeAway) {
  const Toggle toggles[] = {
      {"hide", [](HeadlessWindow& w) { return w.hide_window(kMainWindow); },
       [](HeadlessWindow& w) { return w.show_window(kMainWindow); },
       [](const HeadlessWindow& w) { return w.visible(kMainWindow); }, false},
      {"minimize", [](HeadlessWindow& w) { return w.minimize_window(kMainWindow); },
       [](HeadlessWindow& w) { return w.unminimize_window(kMainWindow); },
       [](const HeadlessWindow& w) { return w.minimized(kMainWindow); }, true},
  };
  HeadlessWindow window;
  for (const Toggle& t : toggles) {
    // Focus is taken anew for each row; without it the check for no focus could pass although the
    // change away took nothing.
    ASSERT_TRUE(window.focus_window(kMainWindow));
    ASSERT_TRUE(t.away(window)) << t.name;
    // The flag is an optional, and an empty one equals neither true nor false, so a lost window
    // fails here and after the way back.
    EXPECT_EQ(t.flag(window), t.flag_when_away) << t.name;
    EXPECT_EQ(window.focused(), std::nullopt) << t.name;
    ASSERT_TRUE(t.back(window)) << t.name;
    EXPECT_EQ(t.flag(window), !t.flag_when_away) << t.name;
  }

  // Two sizes tell the current size from the record of requests: inner_size gives the later 900 by
  // 650, while size_requests keeps both, 800 first.
  ASSERT_TRUE(window.set_inner_size(kMainWindow, 800, 600));
  ASSERT_TRUE(window.set_inner_size(kMainWindow, 900, 650));
  const auto size = window.inner_size(kMainWindow);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 900);
  EXPECT_EQ(size->height, 650);
  ASSERT_EQ(window.size_requests().size(), 2u);
  EXPECT_EQ(window.size_requests()[0].width, 800);
  ASSERT_TRUE(window.set_zoom(kMainWindow, 1.3));
  EXPECT_EQ(window.zoom(kMainWindow), 1.3);
}

}  // namespace
}  // namespace tolva::shell
