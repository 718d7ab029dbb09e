#pragma once
// The player's whole run: start-up, play the first argument or show the about box, shutdown.
#include <cstdint>

#include "runtime/instance_handle.h"
#include "runtime/string_buffer.h"

// The main flow's own values: the first argument and the two latest play positions.
extern StringVariable argument_path;
extern int32_t previous_position;
extern int32_t current_position;

[[noreturn]] void PlayerMain();
