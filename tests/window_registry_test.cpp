// The in-process window registry: classes, creation and destruction through the window's
// procedure, z-order with its topmost band, and the state the message box relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/process.h"
#include "platform/window_system.h"

namespace {

// Every message RecordingProc received, in the order it received them; it is shared by all the
// tests, so each test clears it just before the step it checks.
std::vector<uint32_t> seen_messages;
intptr_t refuse_message = 0;  // a creation message the procedure refuses, or 0

// Refuses creation the way Win32 procedures do: 0 from WM_NCCREATE or -1 from WM_CREATE. It
// records every message first, so a refused message still shows up in seen_messages.
intptr_t PLATFORM_WINDOW_CALLBACK RecordingProc(WindowHandle window, uint32_t message,
                                                uintptr_t wparam, intptr_t lparam) {
  seen_messages.push_back(message);
  if (refuse_message == WM_NCCREATE && message == WM_NCCREATE) return 0;
  if (refuse_message == WM_CREATE && message == WM_CREATE) return -1;
  return PlatformDefaultWindowProc(window, message, wparam, lparam);
}

int32_t PLATFORM_WINDOW_CALLBACK Collect(WindowHandle window, intptr_t parameter) {
  reinterpret_cast<std::vector<WindowHandle>*>(parameter)->push_back(window);
  return 1;
}

class WindowRegistryTest : public ::testing::Test {
 protected:
  // Registers the class once for the whole suite; the return value is not checked.
  // AClassIsRegisteredOnceWhateverTheCaseOfItsName relies on this registration already being in
  // place.
  static void SetUpTestSuite() {
    PlatformWindowClass window_class{};
    window_class.size = sizeof(PlatformWindowClass);
    window_class.procedure = RecordingProc;
    window_class.background = PlatformBlackBrush();
    window_class.class_name = "Registry Test";
    PlatformRegisterClass(&window_class);
  }

  // Resets the refusal so it cannot carry over into the next test, then destroys every window Make
  // returned, including any the test itself has already closed.
  void TearDown() override {
    refuse_message = 0;
    for (WindowHandle window : windows_) PlatformDestroyWindow(window);
  }

  // Make uses the name "registry test" in lower case, while the class was registered as "Registry
  // Test", so class lookup must ignore case. Only non-null handles are kept for TearDown and
  // ZOrder.
  WindowHandle Make(uint32_t ex_style = 0, uint32_t style = WS_POPUP | WS_VISIBLE) {
    WindowHandle window = PlatformCreateWindow(ex_style, "registry test", "t", style, 0, 0, 5, 5,
                                               nullptr, nullptr, nullptr, nullptr);
    if (window != nullptr) windows_.push_back(window);
    return window;
  }

  // The test's own windows, in enumeration order.
  std::vector<WindowHandle> ZOrder() const {
    // Filters the enumeration down to the windows this test made, keeping the enumeration order,
    // so windows made by other tests or the system do not change the expected sequences.
    std::vector<WindowHandle> all, mine;
    PlatformEnumWindows(Collect, reinterpret_cast<intptr_t>(&all));
    for (WindowHandle window : all) {
      for (WindowHandle own : windows_) {
        if (window == own) mine.push_back(window);
      }
    }
    return mine;
  }

  std::vector<WindowHandle> windows_;
};

// Registering again under another case of the same name returns 0, and so does registering with an
// empty name.
TEST_F(WindowRegistryTest, AClassIsRegisteredOnceWhateverTheCaseOfItsName) {
  PlatformWindowClass window_class{};
  window_class.size = sizeof(PlatformWindowClass);
  window_class.procedure = RecordingProc;
  window_class.class_name = "REGISTRY TEST";
  EXPECT_EQ(PlatformRegisterClass(&window_class), 0);
  window_class.class_name = "";
  EXPECT_EQ(PlatformRegisterClass(&window_class), 0);
  EXPECT_EQ(PlatformCreateWindow(0, "No Such Class", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr),
            nullptr);
}

TEST_F(WindowRegistryTest, TheProcedureSeesCreationAndMayRefuseIt) {
  seen_messages.clear();
  WindowHandle window = Make();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(seen_messages, (std::vector<uint32_t>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(PlatformWindowThreadProcessId(window, nullptr), PlatformCurrentThreadId());

  // For each refused creation message, the window list is the same before and after the attempt,
  // so a refused window leaves nothing behind in the registry.
  for (intptr_t refused : {static_cast<intptr_t>(WM_NCCREATE), static_cast<intptr_t>(WM_CREATE)}) {
    SCOPED_TRACE(refused);
    refuse_message = refused;
    std::vector<WindowHandle> before;
    PlatformEnumWindows(Collect, reinterpret_cast<intptr_t>(&before));
    EXPECT_EQ(Make(), nullptr);
    std::vector<WindowHandle> after;
    PlatformEnumWindows(Collect, reinterpret_cast<intptr_t>(&after));
    EXPECT_EQ(after, before);
  }
}

TEST_F(WindowRegistryTest, TheDefaultProcedureClosesAWindowAndAGoneWindowAnswersNothing) {
  WindowHandle window = Make();
  ASSERT_NE(window, nullptr);
  PlatformSetForegroundWindow(window);
  seen_messages.clear();
  // With RecordingProc passing WM_CLOSE on, the default procedure destroys the window: WM_CLOSE,
  // WM_DESTROY and WM_NCDESTROY arrive in that order, and the foreground window is cleared.
  EXPECT_EQ(PlatformSendMessage(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(seen_messages, (std::vector<uint32_t>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(PlatformIsWindow(window));
  EXPECT_EQ(PlatformForegroundWindow(), nullptr);
  seen_messages.clear();
  EXPECT_EQ(PlatformSendMessage(window, WM_PAINT, 0, 0), 0);
  EXPECT_TRUE(seen_messages.empty());
  EXPECT_FALSE(PlatformIsWindowVisible(window));
  EXPECT_FALSE(PlatformIsWindowEnabled(window));
  EXPECT_EQ(PlatformWindowThreadProcessId(window, nullptr), 0u);
  EXPECT_FALSE(PlatformSetForegroundWindow(window));
}

// Windows are made in the order a, b, t, c. New windows go on top of their band, and the topmost
// band comes first, giving t, c, b, a. Making a topmost puts it at the top of that band: a, t, c,
// b. When t leaves the band it lands just below a, so the order stays the same.
TEST_F(WindowRegistryTest, TopmostWindowsComeFirstAndPlacementMovesAWindowToTheTopOfItsBand) {
  WindowHandle a = Make();
  WindowHandle b = Make();
  WindowHandle t = Make(WS_EX_TOPMOST);
  WindowHandle c = Make();
  EXPECT_EQ(ZOrder(), (std::vector<WindowHandle>{t, c, b, a}));

  EXPECT_TRUE(PlatformSetWindowTopmost(a, true));
  EXPECT_EQ(ZOrder(), (std::vector<WindowHandle>{a, t, c, b}));
  // Made non-topmost, a window goes right below the topmost band...
  EXPECT_TRUE(PlatformSetWindowTopmost(t, false));
  EXPECT_EQ(PlatformWindowExStyle(t) & WS_EX_TOPMOST, 0u);
  EXPECT_EQ(ZOrder(), (std::vector<WindowHandle>{a, t, c, b}));
  // ...and one that is not topmost stays where it is.
  EXPECT_TRUE(PlatformSetWindowTopmost(b, false));
  EXPECT_EQ(ZOrder(), (std::vector<WindowHandle>{a, t, c, b}));
  EXPECT_TRUE(PlatformSetWindowTopmost(b, true));
  EXPECT_EQ(ZOrder(), (std::vector<WindowHandle>{b, a, t, c}));
}

// Both calls return the state from before the change. ShowWindow returns whether the window was
// visible, and EnableWindow returns whether it was disabled: enabled to disabled gives false,
// disabled to disabled gives true, disabled to enabled gives true.
TEST_F(WindowRegistryTest, EnablingAndShowingReportTheStateBefore) {
  WindowHandle window = Make(0, WS_POPUP);
  EXPECT_FALSE(PlatformIsWindowVisible(window));
  EXPECT_FALSE(PlatformShowWindow(window, SW_SHOW));
  EXPECT_TRUE(PlatformIsWindowVisible(window));
  EXPECT_TRUE(PlatformShowWindow(window, SW_HIDE));
  EXPECT_FALSE(PlatformIsWindowVisible(window));

  EXPECT_TRUE(PlatformIsWindowEnabled(window));
  EXPECT_FALSE(PlatformEnableWindow(window, false));
  EXPECT_FALSE(PlatformIsWindowEnabled(window));
  EXPECT_TRUE(PlatformEnableWindow(window, false));
  EXPECT_TRUE(PlatformEnableWindow(window, true));
  EXPECT_TRUE(PlatformIsWindowEnabled(window));
}

}  // namespace
