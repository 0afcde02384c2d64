// The test-only cut capture hook (see cutcapture.h). The hook is one pointer pair read
// atomically: the solve threads only read it, tests set it between solves.
#include "mip/cutcapture.h"

#include <algorithm>
#include <atomic>

#include "mip/tree.h"

namespace {
std::atomic<CutCaptureFn> g_fn{nullptr};
std::atomic<void*> g_arg{nullptr};
}  // namespace

void cutcapture_install(CutCaptureFn fn, void* arg) {
  g_fn.store(nullptr);
  g_arg.store(arg);
  g_fn.store(fn);
}

void cutcapture_report(const MipState* state, CutRoad road, int len, const int* ind, const double* val,
                       char sense, int type, int rank, double rhs, double scale) {
  CutCaptureFn fn = g_fn.load();
  if (!fn) return;
  CutCaptureEvent e{};
  e.road = road;
  e.type = type;
  e.rank = rank;
  e.len = len;
  e.ind = ind;
  e.val = val;
  e.sense = sense;
  e.rhs = rhs;
  e.scale = scale;
  e.had_incumbent = state && (tree_solution_count(state) > 0 || tree_cutoff_value(state) < 1e100);
  e.cutoff = 1e100;
  e.state = state;
  if (state) {
    if (tree_solution_count(state) > 0) e.cutoff = std::min(e.cutoff, tree_incumbent_objective(state));
    e.cutoff = std::min(e.cutoff, tree_cutoff_value(state));
  }
  fn(g_arg.load(), &e);
}
