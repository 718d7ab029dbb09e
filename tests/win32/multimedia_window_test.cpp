// The hidden multimedia window as the window manager sees it: made once, never shown,
// 1x1 at the origin, and inert towards the messages its procedure answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/window_system.h"
#include "runtime/instance_handle.h"
#include "ui/multimedia_window.h"

namespace {

// Enumeration callback that appends each top-level window to the vector passed as parameter,
// returning TRUE so enumeration goes on.
BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
  return TRUE;
}

std::vector<HWND> WindowsOfClass(const char* class_name) {
  std::vector<HWND> all;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  std::vector<HWND> matching;
  for (HWND window : all) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::strcmp(name, class_name) == 0 &&
        GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
      matching.push_back(window);
    }
  }
  return matching;
}

class Win32MultimediaWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (instance_handle == nullptr) instance_handle = PlatformModuleHandle();
    // SetUp calls this before every test, so the window may already exist; the first test checks
    // that a repeat call still answers 1 and keeps the same handle.
    ASSERT_EQ(MultimediaWindowCreate(), 1);
    window_ = static_cast<HWND>(multimedia_window);
    ASSERT_NE(window_, nullptr);
  }
  HWND window_ = nullptr;
};

TEST_F(Win32MultimediaWindowTest, IsMadeOnceHiddenUntitledOneByOneAtTheOrigin) {
  EXPECT_EQ(MultimediaWindowCreate(), 1);
  EXPECT_EQ(static_cast<HWND>(multimedia_window), window_);
  // Exactly one window of the class on this thread, so the repeat creation made no second one.
  EXPECT_EQ(WindowsOfClass("MultimediaBase Class"), std::vector<HWND>{window_});
  EXPECT_FALSE(IsWindowVisible(window_));
  const LONG style = GetWindowLongA(window_, GWL_STYLE);
  EXPECT_NE(style & WS_POPUP, 0);
  EXPECT_EQ(style & (WS_VISIBLE | WS_CHILD | WS_CAPTION), 0);
  EXPECT_EQ(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(GetWindowTextLengthA(window_), 0);
  // Filled with -1 so that a call which wrote nothing cannot pass as an origin at 0,0.
  RECT rect{-1, -1, -1, -1};
  ASSERT_TRUE(GetWindowRect(window_, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  // For a 1x1 window at the origin the rect is 0,0,1,1: right minus left and bottom minus top are
  // both 1.
  EXPECT_EQ(rect.right - rect.left, 1);
  EXPECT_EQ(rect.bottom - rect.top, 1);
  EXPECT_EQ(GetWindowThreadProcessId(window_, nullptr), GetCurrentThreadId());
  EXPECT_EQ(GetParent(window_), nullptr);

  // The class: double clicks, the black stock brush, the program's instance.
  EXPECT_NE(GetClassLongPtrA(window_, GCL_STYLE) & CS_DBLCLKS, 0u);
  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(GetClassLongPtrA(window_, GCLP_HBRBACKGROUND)),
            GetStockObject(BLACK_BRUSH));
  EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE)),
            static_cast<HINSTANCE>(instance_handle));
}

TEST_F(Win32MultimediaWindowTest, AnswersItsMessagesAndLeavesTheRestToTheSystem) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wparam;
    LRESULT result;
  };
  // Each message is sent synchronously with lParam 0; WM_ERASEBKGND is the only one expected to
  // answer 1.
  const Case cases[] = {
      {"close request", WM_CLOSE, 0, 0},
      {"erase background", WM_ERASEBKGND, 0, 1},
      {"deactivate", WM_ACTIVATE, WA_INACTIVE, 0},
      {"activate", WM_ACTIVATE, WA_ACTIVE, 0},
      {"tab released", WM_KEYUP, VK_TAB, 0},
      {"system alt released", WM_SYSKEYUP, VK_MENU, 0},
      {"left button down", WM_LBUTTONDOWN, 0, 0},
      {"left button up", WM_LBUTTONUP, 0, 0},
      {"right button down", WM_RBUTTONDOWN, 0, 0},
      {"right button up", WM_RBUTTONUP, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendMessageA(window_, c.message, c.wparam, 0), c.result);
    // ASSERT ends the loop at once if a message such as WM_CLOSE destroyed the window, since later
    // sends would go to a dead handle.
    ASSERT_TRUE(IsWindow(window_)) << "the window stays whatever it was sent";
    EXPECT_FALSE(IsWindowVisible(window_));
  }

  // Painting draws nothing and answers 1 (a hidden window has no update region).
  EXPECT_EQ(SendMessageA(window_, WM_PAINT, 0, 0), 1);

  // Text messages are the default procedure's: it stores and reports the text.
  ASSERT_TRUE(SetWindowTextA(window_, "abc"));
  EXPECT_EQ(SendMessageA(window_, WM_GETTEXTLENGTH, 0, 0), 3);
  // Setting the text back to empty leaves the shared window untitled again for any test that runs
  // later.
  ASSERT_TRUE(SetWindowTextA(window_, ""));
  EXPECT_EQ(GetWindowTextLengthA(window_), 0);
}

}  // namespace
