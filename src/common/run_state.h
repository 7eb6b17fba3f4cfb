// The run's own state, apart from its settings: the event queue, the handle
// on the system's process information, and how the run is to end. Start-up
// fills it; the event loop changes it.
#pragma once

#include "platform/platform.h"

struct run_state_record {
    int kq = -1;
    os::kvm_t *kd = nullptr;
    bool quit = false;
    int exit_status = 0; // the command's, once it has been reaped
};

extern run_state_record run_state;
