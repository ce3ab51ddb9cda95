/*
 * Tests plan_restore, which turns an optional saved WindowState and the connected monitor
 * rectangles into a RestorePlan, and the store/load pair that keeps a named map of states in a
 * JSON file. Restore cases run from one table and compare whole plans, so every RestorePlan field
 * is checked in each case. File tests each get a fresh temporary folder from the fixture, removed
 * again afterwards.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace shell {
namespace {

// Size 1024x768 and the pre-maximize position (40, 50) stay fixed, so only x, y and the two flags
// vary between cases.
WindowState saved(std::int32_t x, std::int32_t y, bool maximized = false, bool visible = true) {
  WindowState s;
  s.width = 1024;
  s.height = 768;
  s.x = x;
  s.y = y;
  s.prev_x = 40;
  s.prev_y = 50;
  s.maximized = maximized;
  s.visible = visible;
  s.decorated = true;
  return s;
}

const std::vector<Rect> one_monitor{Rect{Point{0, 0}, Size{1280, 800}}};

struct RestoreCase {
  const char* name;
  std::optional<WindowState> state;
  std::vector<Rect> monitors;
  RestorePlan expected;
};

// Size, frame and fullscreen of a used state always come from saved(); only position, maximize and
// showing vary.
RestorePlan applied(std::optional<Point> position, bool maximize, bool show) {
  RestorePlan p;
  p.decorated = true;
  p.position = position;
  p.size = Size{1024, 768};
  p.maximize = maximize;
  p.fullscreen = false;
  p.show_and_focus = show;
  return p;
}

TEST(WindowStateRestore, DecisionTable) {
  // With nothing usable saved, the plan only records the current window and shows it.
  RestorePlan first;
  first.record_current = true;
  first.show_and_focus = true;
  // The single 1280x800 monitor spans x 0 to 1279, so (1200, 700) is kept although the window runs
  // past the edge, while (1280, 0) falls just outside and leaves placement to the system, still
  // with the saved size.
  const std::vector<RestoreCase> cases{
      {"nothing saved: record and show", std::nullopt, one_monitor, first},
      {"all-default state counts as nothing saved", WindowState{}, one_monitor, first},
      {"on a connected monitor", saved(100, 80), one_monitor, applied(Point{100, 80}, false, true)},
      {"overlapping the monitor's edge", saved(1200, 700), one_monitor, applied(Point{1200, 700}, false, true)},
      {"on a monitor no longer connected: system placement", saved(3000, 80), one_monitor,
       applied(std::nullopt, false, true)},
      {"just beyond the right edge", saved(1280, 0), one_monitor, applied(std::nullopt, false, true)},
      {"second monitor",
       saved(1400, 10),
       {one_monitor[0], Rect{Point{1280, 0}, Size{1920, 1080}}},
       applied(Point{1400, 10}, false, true)},
      {"saved hidden stays hidden", saved(100, 80, false, false), one_monitor, applied(Point{100, 80}, false, false)},
      {"maximized uses the position before maximizing", saved(0, 0, true), one_monitor,
       applied(Point{40, 50}, true, true)},
      {"no monitors at all", saved(100, 80), {}, applied(std::nullopt, false, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_restore(c.state, c.monitors), c.expected) << c.name;
  }
}

TEST(WindowStateRestore, FullscreenAndFrameComeFromTheSavedState) {
  WindowState s = saved(10, 10);
  s.fullscreen = true;
  s.decorated = false;
  const RestorePlan plan = plan_restore(s, one_monitor);
  EXPECT_EQ(plan.fullscreen, std::optional<bool>(true));
  EXPECT_EQ(plan.decorated, std::optional<bool>(false));
}

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the Xs in place and returns the same buffer, so dir_ copies it before
    // pattern goes out of scope.
    char pattern[] = "/tmp/window-state-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WindowStateFile, WritesPrettyJsonWithMembersInOrder) {
  WindowState s = saved(-5, 7);
  s.prev_x = -5;
  s.prev_y = 7;
  // The sub folder does not exist yet, so storing must create it.
  const auto file = dir_ / "sub" / ".window-state.json";
  store_window_states(file, {{"main", s}});
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Two-space indentation, members in declaration order and no trailing newline; the negative
  // coordinates must also survive the round trip checked below.
  EXPECT_EQ(text.str(),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1024,\n"
            "    \"height\": 768,\n"
            "    \"x\": -5,\n"
            "    \"y\": 7,\n"
            "    \"prev_x\": -5,\n"
            "    \"prev_y\": 7,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_window_states(file), (WindowStates{{"main", s}}));
}

TEST_F(WindowStateFile, DamagedOrMissingFilesGiveNoState) {
  EXPECT_TRUE(load_window_states(dir_ / "missing.json").empty());
  // Each pair is file text and the number of states loaded: unparsable text, a top-level array, a
  // state missing members or with a negative width give nothing, while a non-object member is
  // dropped and its valid sibling kept.
  const std::vector<std::pair<const char*, std::size_t>> cases{
      {"not json", 0},
      {"[1,2]", 0},
      {R"({"main": {"width": 1}})", 0},
      {R"({"main": {"width":-1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
       0},
      {R"({"main": {"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}, "other": 5})",
       1},
  };
  for (const auto& [text, count] : cases) {
    const auto file = dir_ / "state.json";
    std::ofstream(file) << text;
    EXPECT_EQ(load_window_states(file).size(), count) << text;
  }
}

TEST_F(WindowStateFile, AFolderInPlaceOfTheFileGivesNoState) {
  const auto file = dir_ / ".window-state.json";
  std::filesystem::create_directories(file / "inside");
  EXPECT_TRUE(load_window_states(file).empty());
}

TEST_F(WindowStateFile, UnwritableFolderThrows) {
  const auto blocker = dir_ / "blocker";
  // A plain file stands where the store needs a folder, so the write is expected to throw
  // std::system_error.
  std::ofstream(blocker) << "a file where the folder should be";
  EXPECT_THROW(store_window_states(blocker / ".window-state.json", {{"main", saved(0, 0)}}), std::system_error);
}

}  // namespace
}  // namespace shell
