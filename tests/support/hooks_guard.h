#pragma once
// Saves both hook tables (the platform's and the cycle's) and puts every entry back when it
// goes, so a test or a fake swaps entries freely and restores none by hand:
//
//     hooks_guard hooks;
//     platform::hooks.sleep_ms = recorded_sleep;
//
// Guards nest as scopes do: each one restores what the table held when it was made.

#include "agent/cycle.h"
#include "platform/hooks.h"

class hooks_guard {
public:
    hooks_guard() : platform_(platform::hooks), cycle_(cycle_calls) {}
    ~hooks_guard() {
        platform::hooks = platform_;
        cycle_calls = cycle_;
    }
    hooks_guard(const hooks_guard&) = delete;
    hooks_guard& operator=(const hooks_guard&) = delete;

private:
    const platform::platform_hooks platform_;
    const cycle_hooks cycle_;
};
