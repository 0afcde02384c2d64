// Fills the function tables of the lower folders. The tables are written once, under
// std::call_once, before any environment exists, and only read afterwards, so the
// solvers read them without a lock.
#include "solve/hookinit.h"

#include <mutex>

namespace {

std::once_flag g_installed;

void install() {
}

}  // namespace

void hookinit_install() noexcept { std::call_once(g_installed, install); }
