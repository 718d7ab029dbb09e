#pragma once
// The player's whole run: start-up, play the first argument or show the about box, shutdown.
[[noreturn]] void PlayerMain();
