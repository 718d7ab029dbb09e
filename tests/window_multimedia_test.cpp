// The hidden multimedia window: made once, inert, and its message table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/window_system.h"
#include "ui/multimedia_window.h"

namespace {

// Used as the callback of PlatformEnumWindows, where `parameter` carries the address of a
// std::vector<WindowHandle>; it appends each window it is given and returns 1 every time, so it
// never asks the enumeration to stop early.
int32_t PLATFORM_WINDOW_CALLBACK CollectWindow(WindowHandle window, intptr_t parameter) {
  reinterpret_cast<std::vector<WindowHandle>*>(parameter)->push_back(window);
  return 1;
}

// Gathers every enumerated window first and only then filters, keeping those whose class name
// equals `class_name` exactly, since strcmp is case-sensitive. The name buffer is zeroed before
// each read, so a window whose name cannot be read compares as an empty string.
std::vector<WindowHandle> WindowsOfClass(const char* class_name) {
  std::vector<WindowHandle> all;
  PlatformEnumWindows(CollectWindow, reinterpret_cast<intptr_t>(&all));
  std::vector<WindowHandle> matching;
  for (WindowHandle window : all) {
    char name[64] = {};
    PlatformGetClassName(window, name, sizeof name);
    if (std::strcmp(name, class_name) == 0) matching.push_back(window);
  }
  return matching;
}

TEST(MultimediaWindowTest, IsMadeOnceHiddenUntitledOneByOneAtTheOrigin) {
  ASSERT_EQ(MultimediaWindowCreate(), 1);
  WindowHandle window = multimedia_window;
  ASSERT_NE(window, nullptr);

  // A second call finds the window made and neither registers nor creates anything.
  EXPECT_EQ(MultimediaWindowCreate(), 1);
  EXPECT_EQ(multimedia_window, window);
  // Comparing with a one-element vector shows that the second create call made no second window of
  // the class.
  EXPECT_EQ(WindowsOfClass("MultimediaBase Class"), std::vector<WindowHandle>{window});

  EXPECT_FALSE(PlatformIsWindowVisible(window));
  EXPECT_EQ(PlatformWindowStyle(window), WS_POPUP);
  EXPECT_EQ(PlatformWindowExStyle(window), 0u);
  // The title buffer starts out non-empty, so the check below proves the call wrote an empty
  // string rather than leaving the buffer as it was.
  char title[32] = "not cleared";
  EXPECT_EQ(PlatformGetWindowText(window, title, sizeof title), 0);
  EXPECT_STREQ(title, "");
  // Every field starts at -1, so a call that reported success without filling the rect fails the
  // checks below.
  PlatformRect rect{-1, -1, -1, -1};
  ASSERT_TRUE(PlatformGetWindowRect(window, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right - rect.left, 1);
  EXPECT_EQ(rect.bottom - rect.top, 1);
  EXPECT_EQ(PlatformWindowThreadProcessId(window, nullptr), PlatformCurrentThreadId());
}

// One row of the message table: `result` is what the send must return, and `to_default_procedure`
// says whether the message must reach the default procedure, which the checks below detect by its
// counter going up by one.
struct MessageCase {
  const char* name;
  uint32_t message;
  uintptr_t wparam;
  intptr_t result;
  bool to_default_procedure;
};

TEST(MultimediaWindowTest, AnswersItsMessageTableAndHandsTheRestToTheDefaultProcedure) {
  ASSERT_EQ(MultimediaWindowCreate(), 1);
  WindowHandle window = multimedia_window;
  const MessageCase cases[] = {
      {"close request", WM_CLOSE, 0, 0, false},
      {"erase background", WM_ERASEBKGND, 0, 1, false},
      {"paint", WM_PAINT, 0, 1, false},
      {"deactivate", WM_ACTIVATE, 0, 0, false},
      {"activate", WM_ACTIVATE, 1, 0, false},
      {"tab released", WM_KEYUP, VK_TAB, 0, false},
      {"alt released", WM_KEYUP, VK_MENU, 0, false},
      {"system alt released", WM_SYSKEYUP, VK_MENU, 0, false},
      {"system return released", WM_SYSKEYUP, VK_RETURN, 0, false},
      {"left button down", WM_LBUTTONDOWN, 0, 0, false},
      {"left button up", WM_LBUTTONUP, 0, 0, false},
      {"right button down", WM_RBUTTONDOWN, 0, 0, false},
      {"right button up", WM_RBUTTONUP, 0, 0, false},
      {"left double click", WM_LBUTTONDBLCLK, 0, 0, true},
      {"right double click", WM_RBUTTONDBLCLK, 0, 0, true},
      {"mouse move", WM_MOUSEMOVE, 0, 0, true},
      {"key down", WM_KEYDOWN, VK_MENU, 0, true},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is read again for each row, so each row checks only the change its own message
    // made.
    const uint32_t before = PlatformDefaultProcCount(window);
    EXPECT_EQ(PlatformSendMessage(window, c.message, c.wparam, 0), c.result);
    // The window stays whatever it was sent, a close request included.
    ASSERT_TRUE(PlatformIsWindow(window));
    if (c.to_default_procedure) {
      EXPECT_EQ(PlatformDefaultProcCount(window), before + 1);
      EXPECT_EQ(PlatformLastDefaultMessage(window), c.message);
    } else {
      EXPECT_EQ(PlatformDefaultProcCount(window), before);
    }
  }
  // After every row, a close request included, the window is still hidden.
  EXPECT_FALSE(PlatformIsWindowVisible(window));
}

}  // namespace
