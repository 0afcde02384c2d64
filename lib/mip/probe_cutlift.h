#pragma once
// Lifting of the pool's '<' cuts while probing: a compact copy of the cuts, each with a
// few spare entries, whose coefficient on a probed binary is raised or lowered by what
// the two probing domains leave of the cut's slack. Changed cuts that the LP point
// violates go to the node.

struct MipState;
struct MipNode;
struct SolverEnv;

struct ProbeLiftCopy {
  SolverEnv* env = nullptr;
  int level = 0;         // 1: only cuts over marked columns, with occurrence lists; 2: every cut
  int count = 0;         // copied cuts
  int columns = 0;
  int* start = nullptr;  // per copied cut: first entry, entries in use, its capacity end
  int* end = nullptr;
  int* cap = nullptr;
  double* rhs = nullptr;
  int* type = nullptr;
  int* rank = nullptr;
  char* changed = nullptr;
  int* ind = nullptr;
  double* val = nullptr;
  int* occ_start = nullptr;  // level 1: per column (columns + 1) the copied cuts holding it
  int* occ_cut = nullptr;
  int lifted = 0;        // coefficients lifted
  int missed = 0;        // coefficients left out for want of a spare entry
  ~ProbeLiftCopy();
};

// Copies the '<' candidates of the state's pool: at level 2 all, at level 1 those holding
// a column with marked[j] nonzero. An empty copy turns lifting off. 0 or 10001.
[[nodiscard]] int probelift_copy_cuts(MipState* state, int level, const char* marked, ProbeLiftCopy* copy);
// Lifts the copied cuts on binary j (LP value x) with the bounds of the domain where
// j = 0 (lb0, ub0) and where j = 1 (lb1, ub1).
void probelift_lift_column(ProbeLiftCopy* copy, int j, double x, const double* lb0, const double* ub0,
                           const double* lb1, const double* ub1, double* work);
// Hands every changed cut that x violates by enough to the node. 0 or 10001.
[[nodiscard]] int probelift_add_changed(ProbeLiftCopy* copy, MipNode* node, const double* x, double* work);
