// The message box and the suspension of the calling thread's windows around it. The
// box is replaced by a hook only where a test must look at the windows while it is open;
// the terminal and no-terminal boxes run for real in a child process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "runtime/private_heap.h"
#include "ui/message_box.h"
#include "ui/multimedia_window.h"

namespace {

constexpr char kTestClass[] = "Suspension Test Window";

// What the hook does while the box is "open".
std::function<int32_t(WindowHandle owner, const char* text, const char* title, uint32_t style)>
    while_open;

int32_t BoxHook(WindowHandle owner, const char* text, const char* title, uint32_t style) {
  return while_open ? while_open(owner, text, title, style) : IDOK;
}

std::vector<SuspendedWindow> RecordsOfThread(uint32_t thread_id) {
  std::vector<SuspendedWindow> records;
  for (BlockLink* block = suspended_windows.head; block != nullptr; block = block->next) {
    const auto* record = static_cast<const SuspendedWindow*>(BlockPayload(block));
    if (record->thread_id == thread_id) records.push_back(*record);
  }
  return records;
}

bool IsTopmost(WindowHandle window) { return (PlatformWindowExStyle(window) & WS_EX_TOPMOST) != 0; }

struct WindowState {
  bool enabled;
  bool topmost;
};

WindowState StateOf(WindowHandle window) {
  return {PlatformIsWindowEnabled(window), IsTopmost(window)};
}

class MessageBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
    PlatformWindowClass window_class{};
    window_class.size = sizeof(PlatformWindowClass);
    window_class.procedure = PlatformDefaultWindowProc;
    window_class.class_name = kTestClass;
    PlatformRegisterClass(&window_class);  // refused again when the suite runs twice
  }

  void SetUp() override { PlatformSetMessageBoxHook(BoxHook); }

  void TearDown() override {
    while_open = nullptr;
    PlatformSetMessageBoxHook(nullptr);
    PlatformSetForegroundWindow(nullptr);
    for (WindowHandle window : windows_) PlatformDestroyWindow(window);
  }

  WindowHandle MakeWindow(bool visible, bool topmost, bool disabled) {
    const uint32_t style = WS_POPUP | (visible ? WS_VISIBLE : 0u) | (disabled ? WS_DISABLED : 0u);
    WindowHandle window = PlatformCreateWindow(topmost ? WS_EX_TOPMOST : 0u, kTestClass, "test",
                                               style, 10, 10, 100, 100, nullptr, nullptr, nullptr,
                                               nullptr);
    EXPECT_NE(window, nullptr);
    windows_.push_back(window);
    return window;
  }

  // A window made on a thread of its own, which has ended by the time this returns.
  WindowHandle MakeWindowOnAnotherThread(bool visible, bool topmost) {
    WindowHandle window = nullptr;
    std::thread([&] { window = MakeWindow(visible, topmost, false); }).join();
    return window;
  }

  std::vector<WindowHandle> windows_;
};

struct SuspensionCase {
  const char* name;
  bool visible, topmost, disabled, foreground;
  // While the box is open.
  WindowState during;
  bool recorded;
  uint8_t was_topmost, was_disabled;
  bool owner;
  // After the box.
  WindowState after;
};

TEST_F(MessageBoxTest, SuspendsAndRestoresEachKindOfWindowOfTheCallingThread) {
  const SuspensionCase cases[] = {
      {"visible, enabled, topmost, in the background", true, true, false, false,
       {false, false}, true, 1, 1, false, {true, true}},
      {"visible, enabled, not topmost, in the background", true, false, false, false,
       {false, false}, true, 0, 1, false, {true, false}},
      {"the foreground window, topmost", true, true, false, true,
       {true, false}, true, 1, 0, true, {true, true}},
      {"already disabled", true, false, true, false,
       {false, false}, true, 0, 0, false, {false, false}},
      {"already disabled and topmost", true, true, true, false,
       {false, false}, true, 1, 0, false, {false, true}},
      {"hidden, enabled, topmost", false, true, false, false,
       {true, true}, false, 0, 0, false, {true, true}},
  };
  const uint32_t me = PlatformCurrentThreadId();
  for (const SuspensionCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHandle window = MakeWindow(c.visible, c.topmost, c.disabled);
    if (c.foreground) PlatformSetForegroundWindow(window);
    bool opened = false;
    while_open = [&](WindowHandle owner, const char*, const char*, uint32_t) {
      opened = true;
      const WindowState during = StateOf(window);
      EXPECT_EQ(during.enabled, c.during.enabled);
      EXPECT_EQ(during.topmost, c.during.topmost);
      EXPECT_EQ(owner, c.owner ? window : nullptr);
      const std::vector<SuspendedWindow> records = RecordsOfThread(me);
      if (c.recorded) {
        EXPECT_EQ(records.size(), 1u);
        if (!records.empty()) {
          EXPECT_EQ(records[0].window, window);
          EXPECT_EQ(records[0].was_topmost, c.was_topmost);
          EXPECT_EQ(records[0].was_disabled, c.was_disabled);
        }
      } else {
        EXPECT_TRUE(records.empty());
      }
      return 7;  // whatever the box answers is ShowMessage's result
    };
    EXPECT_EQ(ShowMessage("title", "text", MB_OK), 7);
    EXPECT_TRUE(opened);
    const WindowState after = StateOf(window);
    EXPECT_EQ(after.enabled, c.after.enabled);
    EXPECT_EQ(after.topmost, c.after.topmost);
    EXPECT_TRUE(RecordsOfThread(me).empty());
    PlatformSetForegroundWindow(nullptr);
    PlatformDestroyWindow(window);
  }
}

TEST_F(MessageBoxTest, WindowsOfOtherThreadsAreLeftAloneButAForegroundOneOwnsTheBox) {
  WindowHandle theirs = MakeWindowOnAnotherThread(true, true);
  WindowHandle their_foreground = MakeWindowOnAnotherThread(true, false);
  WindowHandle mine = MakeWindow(true, false, false);
  PlatformSetForegroundWindow(their_foreground);
  while_open = [&](WindowHandle owner, const char*, const char*, uint32_t) {
    EXPECT_TRUE(PlatformIsWindowEnabled(theirs));
    EXPECT_TRUE(IsTopmost(theirs));
    EXPECT_TRUE(PlatformIsWindowEnabled(their_foreground));
    EXPECT_FALSE(PlatformIsWindowEnabled(mine));
    // The foreground window is this process's, whichever thread made it.
    EXPECT_EQ(owner, their_foreground);
    const std::vector<SuspendedWindow> records = RecordsOfThread(PlatformCurrentThreadId());
    EXPECT_EQ(records.size(), 1u);
    return IDOK;
  };
  EXPECT_EQ(ShowMessage("title", "text", MB_OK), IDOK);
  EXPECT_TRUE(PlatformIsWindowEnabled(mine));
  EXPECT_TRUE(IsTopmost(theirs));
}

TEST_F(MessageBoxTest, RestoringLeavesTheRecordsOfAnotherThreadInTheList) {
  // Another thread suspends its own window and keeps it suspended while this thread shows
  // a box of its own.
  std::promise<void> suspended, box_done, restored;
  WindowHandle theirs = nullptr;
  uint32_t their_id = 0;
  std::thread other([&] {
    theirs = MakeWindow(true, true, false);
    their_id = PlatformCurrentThreadId();
    SuspendThreadWindows();
    suspended.set_value();
    box_done.get_future().wait();
    RestoreThreadWindows();
    restored.set_value();
  });
  suspended.get_future().wait();
  WindowHandle mine = MakeWindow(true, true, false);
  EXPECT_EQ(ShowMessage("title", "text", MB_OK), IDOK);
  EXPECT_TRUE(PlatformIsWindowEnabled(mine));
  EXPECT_TRUE(IsTopmost(mine));
  // Their window is still suspended and their record still stands.
  EXPECT_FALSE(PlatformIsWindowEnabled(theirs));
  EXPECT_FALSE(IsTopmost(theirs));
  EXPECT_EQ(RecordsOfThread(their_id).size(), 1u);
  box_done.set_value();
  restored.get_future().wait();
  other.join();
  EXPECT_TRUE(PlatformIsWindowEnabled(theirs));
  EXPECT_TRUE(IsTopmost(theirs));
  EXPECT_TRUE(RecordsOfThread(their_id).empty());
}

TEST_F(MessageBoxTest, AnInnerBoxGivesBackEveryWindowOfTheThreadWhenItCloses) {
  WindowHandle window = MakeWindow(true, true, false);
  const uint32_t me = PlatformCurrentThreadId();
  int depth = 0;
  while_open = [&](WindowHandle, const char*, const char*, uint32_t) {
    ++depth;
    EXPECT_FALSE(PlatformIsWindowEnabled(window));
    EXPECT_FALSE(IsTopmost(window));
    if (depth == 1) {
      EXPECT_EQ(RecordsOfThread(me).size(), 1u);
      EXPECT_EQ(ShowMessage("inner", "inner", MB_OK), IDOK);
      // Records belong to the thread, not to a box: the inner box restored and removed
      // the outer box's record too.
      EXPECT_TRUE(PlatformIsWindowEnabled(window));
      EXPECT_TRUE(IsTopmost(window));
      EXPECT_TRUE(RecordsOfThread(me).empty());
    } else {
      // The outer record, and the inner one made of the already suspended window.
      const std::vector<SuspendedWindow> records = RecordsOfThread(me);
      EXPECT_EQ(records.size(), 2u);
      if (records.size() == 2) {
        EXPECT_EQ(records[0].was_topmost, 0);  // newest first: the inner box's
        EXPECT_EQ(records[0].was_disabled, 0);
        EXPECT_EQ(records[1].was_topmost, 1);
        EXPECT_EQ(records[1].was_disabled, 1);
      }
    }
    return IDOK;
  };
  EXPECT_EQ(ShowMessage("outer", "outer", MB_OK), IDOK);
  EXPECT_EQ(depth, 2);
  EXPECT_TRUE(PlatformIsWindowEnabled(window));
  EXPECT_TRUE(IsTopmost(window));
  EXPECT_TRUE(RecordsOfThread(me).empty());
}

TEST_F(MessageBoxTest, TheAboutBoxRecordsNothingAndTakesTitleAndTextInTheirPlaces) {
  ASSERT_EQ(MultimediaWindowCreate(), 1);
  bool opened = false;
  while_open = [&](WindowHandle owner, const char* text, const char* title, uint32_t style) {
    opened = true;
    EXPECT_EQ(owner, nullptr);
    EXPECT_STREQ(title, "Lumrix_180K Player");
    EXPECT_STREQ(text, "about");
    EXPECT_EQ(style, 0x60u);
    EXPECT_EQ(suspended_windows.head, nullptr);
    EXPECT_TRUE(PlatformIsWindowEnabled(multimedia_window));
    return IDOK;
  };
  EXPECT_EQ(ShowMessage("Lumrix_180K Player", "about", 0x60), IDOK);
  EXPECT_TRUE(opened);
}

TEST_F(MessageBoxTest, AWindowThatCannotBeRecordedIsLeftAsItIs) {
  WindowHandle window = MakeWindow(true, true, false);
  // A private heap with no room left for a record.
  HeapHandle saved = PrivateHeap;
  PrivateHeap = PlatformHeapCreate(4096, 4096);
  ASSERT_NE(PrivateHeap, nullptr);
  while (PlatformHeapAlloc(PrivateHeap, 16, false) != nullptr) {
  }
  while_open = [&](WindowHandle, const char*, const char*, uint32_t) {
    EXPECT_TRUE(PlatformIsWindowEnabled(window));
    EXPECT_TRUE(IsTopmost(window));
    return IDOK;
  };
  EXPECT_EQ(ShowMessage("title", "text", MB_OK), IDOK);
  EXPECT_EQ(suspended_windows.head, nullptr);
  PlatformHeapDestroy(PrivateHeap);
  PrivateHeap = saved;
  EXPECT_TRUE(PlatformIsWindowEnabled(window));
  EXPECT_TRUE(IsTopmost(window));
}

// ---- The real box, in a child process ----------------------------------------------------

// Starts a child whose stdin is `in` and whose stdout and stderr are `out`; it shows a
// box and exits with ShowMessage's result. Its display is `display` (none when null).
pid_t ShowMessageInChild(int in, int out, const char* display = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (display != nullptr) setenv("DISPLAY", display, 1);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    PlatformSetMessageBoxHook(nullptr);
    WindowingInit();
    _exit(ShowMessage("Box title", "Box text", 0x40));
  }
  return pid;
}

// Everything readable from fd until it ends or stays silent for timeout_ms.
std::string ReadUntil(int fd, const char* wanted, int timeout_ms) {
  std::string seen;
  while (wanted == nullptr || seen.find(wanted) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

// The child's exit code, or -1 when it did not end within 20 s (it is then killed, so a box
// that waits where it must not fails the test instead of hanging it).
int ExitCodeOf(pid_t pid) {
  int status = 0;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0) return -1;
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(MessageBoxRealTest, WithNeitherDisplayNorTerminalReturnsOkAtOnceSilently) {
  const std::pair<const char*, const char*> cases[] = {
      {"no display", nullptr},
      {"a display that cannot be reached", ":987"},
  };
  for (const auto& [name, display] : cases) {
    SCOPED_TRACE(name);
    const int null_in = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_in, 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = ShowMessageInChild(null_in, out[1], display);
    close(out[1]);
    close(null_in);
    const std::string output = ReadUntil(out[0], nullptr, 10000);
    const int code = ExitCodeOf(pid);
    close(out[0]);
    EXPECT_EQ(code, IDOK);  // -1 when it waited for an answer nobody can give
    EXPECT_EQ(output, "");
  }
}

TEST(MessageBoxRealTest, OnATerminalShowsTitleAndTextAndWaitsForEnter) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const pid_t pid = ShowMessageInChild(slave, slave);
  const std::string shown = ReadUntil(master, "Box text", 5000);
  EXPECT_NE(shown.find("Box title"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Box text"), std::string::npos) << shown;
  // The box stays open until Enter is pressed.
  usleep(200 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  ASSERT_EQ(write(master, "\n", 1), 1);
  EXPECT_EQ(ExitCodeOf(pid), IDOK);
  close(slave);
  close(master);
}

}  // namespace
