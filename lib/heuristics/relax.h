#pragma once
// The relaxation heuristic (source 37): a copy of the searched model whose objective is
// the total violation of its '<' rows over continuous columns alone (one nonnegative
// violation column per such row), solved as a sub-MIP that stops once its bound shows
// no violation-free point exists. A point with no violation holds for the model.
struct MipNode;
struct WorkTimer;

// What one call did, for tests: the candidate rows (-1 when it ended before counting
// them) and whether the copy was solved.
struct RelaxTrace {
  int candidates;
  int solved;
};

// The share of rows the heuristic may relax after r restarts (r capped at 9).
double relax_row_limit(int restarts);

// The root loop's call: runs the heuristic when its gates hold (QUOR_PAR_RELAXHEUR 1,
// no lazy rows, no pool vector, not a root helper's copy or a sub-MIP, no quadratic
// rows, an optimal root relaxation, continuous columns), with budget 25 Heuristics x
// the root state's total work. 0, 10001 or the error of a step.
[[nodiscard]] int relax_root_call(MipNode* node, WorkTimer* work);

// The heuristic itself on the root node. QUOR_PAR_RELAXHEUR is 0 while it runs and 1
// after every exit. 0, 10001 or the error of a model call, the solve or the submission.
[[nodiscard]] int relax_heuristic(MipNode* node, WorkTimer* work, double budget, RelaxTrace* trace = nullptr);
