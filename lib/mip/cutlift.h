#pragma once
// Lifting and sparsification of global cuts. Lifting adds binary literals that conflict
// with a '<' cut's terms (through the two clique tables and the implied-bound list),
// which makes the cut tighter; sparsification adds multiples of the model's equality
// rows that cancel more entries than they create, which makes it shorter. Literal j is
// (x_j = 1), literal n + j is (x_j = 0).

struct SolverEnv;
struct MipState;

// The cut pool's workspace, created on first use; the weights, marks, counts and the
// dense vector are zero between calls.
struct CutLiftWork {
  int columns;
  double* range;         // per column
  double* lit_weight;    // 2n
  double* lit_score;     // 2n
  int* lit_mark;         // 2n: the column + 1 of the term that credited the literal last, -1 filtered
  int* touched;          // 2n
  int* clique_mark;      // both tables' cliques, the search table's first
  int clique_cap;
  // The model's equality rows, read at the first sparsification (eq_ready 1).
  int eq_ready;
  int eq_count;
  int* eq_col_start;     // n + 1: per column the equality rows holding it
  int* eq_col_rows;
  int* eq_start;         // eq_count + 1
  int* eq_ind;
  double* eq_val;
  double* eq_rhs;
  double* eq_min;        // smallest and largest coefficient magnitude
  double* eq_max;
  int* eq_flags;         // kEqHasGeneralInt, kEqHasContinuous
  int* eq_hits;          // per equality row, zero between calls
  int* eq_listed;        // per equality row: 1 hit, 2 candidate; zero between calls
  int* eq_list;          // rows hit by the cut being sparsified
  int* eq_cand;          // the candidate rows among them
  double* dense;         // per column, zero between calls
  int* in_cut;           // per column, zero between calls
  int* cut_cols;         // the columns of the cut being sparsified (n)
  double* mults;         // per column: multipliers of one row
};

inline constexpr int kEqHasGeneralInt = 0x20;
inline constexpr int kEqHasContinuous = 0x40;

// A zeroed workspace for n columns. 0 or 10001.
[[nodiscard]] int cutlift_create_work(SolverEnv* env, int n, CutLiftWork** out);
void cutlift_free_work(SolverEnv* env, CutLiftWork** slot);

// Lifts the '<' cut sum val[k] x_ind[k] <= *rhs: terms 0 .. c-1 are candidates, c .. *len-1
// relaxed (held at the bound that minimises them). Literal values come from smallest and
// largest (per column, the relaxation values seen; NULL: none known); with filter set a
// literal whose column never left its losing value there is not lifted. With grow the
// arrays are reallocated to hold the added entries, else they must have room for *len +
// 1000 entries. *lifted (may be NULL) receives the literals added. 0 (the cut rewritten
// or left as it was) or 10001 (the cut as it was).
[[nodiscard]] int cutset_lift_cut(SolverEnv* env, MipState* state, CutLiftWork* w, const double* smallest,
                                  const double* largest, int filter, int grow, int c, int* len, int** ind, double** val,
                                  double* rhs, int* lifted, double* work);

// Adds multiples of the state's equality rows to the cut (any sense) when that leaves it
// with fewer entries; never more entries, never a wider magnitude ratio than
// max(10 max|a| / min|a|, 1e4). The arrays keep their size. 0 or 10001 (the cut as it was).
[[nodiscard]] int cutset_sparsify_cut(MipState* state, CutLiftWork* w, int* len, int* ind, double* val, double* rhs,
                                      double* work);
