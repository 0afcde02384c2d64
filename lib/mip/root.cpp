// The root loop, which for now only marks the root finished (see root.h).
#include "mip/root.h"

#include "mip/node.h"
#include "mip/tree.h"
#include "runtime/timer.h"

int root_process_root(MipNode** slot, WorkTimer* work) {
  MipState* s = (*slot)->owner;
  s->root_finished = 1;
  s->iters_at_root_end = s->simplex_iters;
  s->work_at_root_end = work ? work->work : 0.0;
  return 0;
}
