#pragma once
// The program's own module instance, taken by the player at start-up; the multimedia
// window's class and window are made with it.
extern void* instance_handle;
