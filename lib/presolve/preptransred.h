#pragma once
// Transitive reduction of precedence rows. A '<' row x_a - x_b <= 0 over two columns
// with bounds exactly [0, 1] is the arc a -> b (a before b). Columns on a directed cycle
// must be equal and are merged into the cycle's root; a row whose arc a longer path
// implies is deleted.
#include <cstdint>

#include "presolve/prepwork.h"
#include "runtime/malloc.h"

struct WorkTimer;

// The precedence graph. Column j's predecessors (the a of each arc a -> j) are
// nbr[pred_start[j] .. pred_start[j] + in_deg[j]), its successors nbr[succ_start[j] ..
// succ_start[j] + out_deg[j]); row[] holds each entry's row. Both lists follow row order.
struct PrecedenceGraph {
  explicit PrecedenceGraph(SolverEnv* env)
      : in_deg(EnvAllocator<int>(env)), out_deg(EnvAllocator<int>(env)),
        pred_start(EnvAllocator<std::int64_t>(env)), succ_start(EnvAllocator<std::int64_t>(env)),
        nbr(EnvAllocator<int>(env)), row(EnvAllocator<int>(env)) {}
  EnvVector<int> in_deg, out_deg;
  EnvVector<std::int64_t> pred_start, succ_start;
  EnvVector<int> nbr, row;
  std::int64_t arcs = 0;
};

// Rebuilds g from the live precedence rows of w, charging timer (may be null). 0 or 10001.
[[nodiscard]] int preptransred_build_graph(SolverEnv* env, PresolveWork* w, PrecedenceGraph* g, WorkTimer* timer);

// Merges the columns of each directed cycle into the member reached first (columns with a
// nonzero flag word stay), then deletes the rows of arcs that a longer path implies.
// A cycle left after merging ends the pass quietly. 0, 10001 or the error of a
// substitution; merges and deletions made before an error stay.
[[nodiscard]] int preptransred_reduce(PresolveWork* w, SolverEnv* env);
