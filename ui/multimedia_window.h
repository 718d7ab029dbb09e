#pragma once
// The hidden 1x1 popup window the audio device cooperates with.
#include <cstdint>
#include "platform/window_system.h"

extern WindowHandle multimedia_window;
int32_t MultimediaWindowCreate();
intptr_t PLATFORM_WINDOW_CALLBACK MultimediaWindowProc(WindowHandle window, uint32_t message,
                                                      uintptr_t wparam, intptr_t lparam);
