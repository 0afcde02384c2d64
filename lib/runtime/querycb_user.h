#pragma once
// Whether the user has a callback of their own: the library installs callbacks too (a
// progress-only one for an asynchronous solve, one writing solution files), and those
// must leave the solve's path as it is without a callback.
#include "runtime/env.h"

// env's user callback; NULL without one and when the installed one is the library's.
UserCallbackFn querycb_user_callback(const SolverEnv* env) noexcept;
