// The message box with real top-level windows: while it is open, the thread's visible
// windows are disabled (all but the foreground window) and lose their always-on-top
// state; when it closes they get both back, and windows it must not touch keep theirs.
// A timer of the test's thread runs inside the box's modal loop: it looks at the windows
// while the box is open and then closes the box with the Return key.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "platform/process.h"
#include "runtime/instance_handle.h"
#include "runtime/private_heap.h"
#include "ui/message_box.h"

namespace {

constexpr char kClass[] = "LumrixTestWindow";

struct WindowState {
  bool enabled;
  bool topmost;
  bool visible;
  bool operator==(const WindowState& other) const {
    return enabled == other.enabled && topmost == other.topmost && visible == other.visible;
  }
};

WindowState StateOf(HWND window) {
  return {IsWindowEnabled(window) != FALSE,
          (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0,
          IsWindowVisible(window) != FALSE};
}

std::ostream& operator<<(std::ostream& out, const WindowState& state) {
  return out << (state.enabled ? "enabled" : "disabled") << ", "
             << (state.topmost ? "topmost" : "not topmost") << ", "
             << (state.visible ? "visible" : "hidden");
}

void RegisterTestClass() {
  static bool registered = [] {
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kClass;
    return RegisterClassExA(&window_class) != 0;
  }();
  ASSERT_TRUE(registered);
}

HWND MakeWindow(const char* title, bool visible, bool topmost, int x) {
  HWND window = CreateWindowExA(topmost ? WS_EX_TOPMOST : 0, kClass, title,
                                WS_POPUP | WS_BORDER | (visible ? WS_VISIBLE : 0), x, 40, 160, 90,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  EXPECT_NE(window, nullptr) << title;
  return window;
}

void PumpPending() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// What the timer saw while the box was open.
struct Observation {
  bool seen = false;
  HWND box = nullptr;
  HWND owner = nullptr;
  std::vector<WindowState> states;
  std::vector<SuspendedWindow> records;  // this thread's, newest first
};
Observation observed;
std::vector<HWND> watched;

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, "#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(parameter) = window;
    return FALSE;
  }
  return TRUE;
}

std::vector<SuspendedWindow> RecordsOfThisThread() {
  std::vector<SuspendedWindow> records;
  for (BlockLink* link = suspended_windows.head; link != nullptr; link = link->next) {
    auto* record = static_cast<SuspendedWindow*>(BlockPayload(link));
    if (record->thread_id == GetCurrentThreadId()) records.push_back(*record);
  }
  return records;
}

const SuspendedWindow* RecordOf(const std::vector<SuspendedWindow>& records, HWND window) {
  for (const SuspendedWindow& record : records) {
    if (record.window == window) return &record;
  }
  return nullptr;
}

void CALLBACK LookAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
  if (box == nullptr) return;  // not shown yet: the next tick looks again
  KillTimer(nullptr, timer);
  observed.seen = true;
  observed.box = box;
  observed.owner = GetWindow(box, GW_OWNER);
  for (HWND window : watched) observed.states.push_back(StateOf(window));
  observed.records = RecordsOfThisThread();
  // Return on the box's focused button closes it, as a user's key press would.
  HWND focus = GetFocus();
  HWND target = focus != nullptr ? focus : box;
  PostMessageA(target, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageA(target, WM_KEYUP, VK_RETURN, 0xC0000001);
}

// Shows the box with the timer running; returns its result.
int32_t ShowAndObserve() {
  observed = Observation{};
  SetTimer(nullptr, 0, 100, LookAndClose);
  return ShowMessage("Lumrix test box", "Closed by the test.", MB_OK | 0x60);
}

// A window of another thread, which pumps its messages until told to quit.
class ForeignWindow {
 public:
  ForeignWindow() {
    thread_ = std::thread([this] {
      thread_id_ = GetCurrentThreadId();
      window_ = MakeWindow("foreign", true, true, 620);
      ready_.store(true);
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      DestroyWindow(window_);
    });
    while (!ready_.load()) Sleep(1);
  }
  ~ForeignWindow() {
    PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
};

class Win32MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
    if (instance_handle == nullptr) instance_handle = PlatformModuleHandle();
    RegisterTestClass();
  }
  void TearDown() override {
    for (HWND window : made_) DestroyWindow(window);
    PumpPending();
    watched.clear();
  }
  HWND Make(const char* title, bool visible, bool topmost, int x) {
    made_.push_back(MakeWindow(title, visible, topmost, x));
    return made_.back();
  }
  std::vector<HWND> made_;
};

TEST_F(Win32MessageBoxTest, WindowsAreSuspendedWhileTheBoxIsOpenAndRestoredWhenItCloses) {
  HWND topmost = Make("topmost", true, true, 20);
  HWND plain = Make("plain", true, false, 200);
  HWND hidden = Make("hidden", false, true, 380);
  HWND disabled = Make("disabled", true, false, 20);
  EnableWindow(disabled, FALSE);
  HWND foreground = Make("foreground", true, true, 440);
  ForeignWindow foreign;
  PumpPending();
  SetForegroundWindow(foreground);
  PumpPending();
  ASSERT_EQ(GetForegroundWindow(), foreground) << "the test could not pick the foreground";

  watched = {topmost, plain, hidden, disabled, foreground, foreign.window()};
  std::vector<WindowState> before;
  for (HWND window : watched) before.push_back(StateOf(window));

  EXPECT_EQ(ShowAndObserve(), IDOK);
  ASSERT_TRUE(observed.seen) << "the box never appeared";

  // While open. The box disables its owner itself, as every modal box does; the
  // suspension leaves the foreground window enabled (its record says so).
  const std::vector<WindowState> open = {
      {false, false, true},  // topmost: disabled, no longer on top
      {false, false, true},  // plain: disabled
      {true, true, false},   // hidden: untouched
      {false, false, true},  // already disabled: stays so
      {false, false, true},  // foreground: the box's owner, no longer on top
      {true, true, true},    // another thread's: untouched
  };
  EXPECT_EQ(observed.states, open);
  EXPECT_EQ(observed.owner, foreground) << "the foreground window owns the box";
  ASSERT_EQ(observed.records.size(), 4u) << "one record per visible window of the thread";
  struct Expected {
    HWND window;
    uint8_t was_topmost;
    uint8_t was_disabled;
  };
  for (const Expected& e : {Expected{topmost, 1, 1}, Expected{plain, 0, 1},
                            Expected{disabled, 0, 0}, Expected{foreground, 1, 0}}) {
    const SuspendedWindow* record = RecordOf(observed.records, e.window);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->was_topmost, e.was_topmost);
    EXPECT_EQ(record->was_disabled, e.was_disabled);
  }
  EXPECT_EQ(RecordOf(observed.records, hidden), nullptr);
  EXPECT_EQ(RecordOf(observed.records, foreign.window()), nullptr);

  // Closed: everything as before, no record of this thread left.
  for (size_t i = 0; i < watched.size(); ++i) {
    EXPECT_EQ(StateOf(watched[i]), before[i]) << "window " << i;
  }
  EXPECT_TRUE(RecordsOfThisThread().empty());
}

TEST_F(Win32MessageBoxTest, WithOnlyTheHiddenMultimediaWindowNothingIsTouched) {
  // The player's about box: its only window is hidden, and no window of this process
  // is in the foreground, so the box has no owner.
  HWND hidden = Make("hidden", false, false, 20);
  PumpPending();
  watched = {hidden};
  const WindowState before = StateOf(hidden);
  EXPECT_EQ(ShowAndObserve(), IDOK);
  ASSERT_TRUE(observed.seen);
  EXPECT_TRUE(observed.records.empty());
  EXPECT_EQ(observed.states, std::vector<WindowState>{before});
  EXPECT_EQ(StateOf(hidden), before);
  EXPECT_EQ(observed.owner, nullptr);
}

TEST_F(Win32MessageBoxTest, NestedSuspensionsAreAllRestoredByTheInnerRestore) {
  HWND window = Make("window", true, true, 20);
  HWND foreground = Make("foreground", true, false, 300);
  PumpPending();
  SetForegroundWindow(foreground);
  PumpPending();
  SuspendThreadWindows();
  EXPECT_EQ(StateOf(window), (WindowState{false, false, true}));
  SuspendThreadWindows();  // records the windows again, in their suspended state
  EXPECT_EQ(RecordsOfThisThread().size(), 4u);
  RestoreThreadWindows();
  EXPECT_TRUE(RecordsOfThisThread().empty());
  EXPECT_EQ(StateOf(window), (WindowState{true, true, true}));
}

}  // namespace
