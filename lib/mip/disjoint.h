#pragma once
// Extra bound changes for the two children of a column branching, by dominance: when
// nothing but one row stops the branched column from moving towards the other child,
// the solutions of a child that could make that move within the node's bounds are
// matched by a solution of the other child that is no worse, so the child keeps only
// the solutions where the row is too tight for the move. Every change removes only
// such dominated solutions; the reductions are dual ones and run only with
// DualReductions on.
#include "runtime/malloc.h"

struct MipNode;
struct NodePropRows;
struct SolverEnv;

// One derived change: x_col <= value ('<') or x_col >= value ('>').
struct DisjointChange {
  int col;
  char sense;
  double value;
};

// What the integer rule decides for the children of column j branched at f (child 0:
// x_j <= f, child 1: x_j >= f + 1).
struct DisjointPlan {
  explicit DisjointPlan(SolverEnv* env) : changes(EnvAllocator<DisjointChange>(env)) {}
  int release = -1;  // the child that holds only dominated solutions, -1 none
  int child = -1;    // the child that gets changes, -1 none
  EnvVector<DisjointChange> changes;
};

// The column's view of the decision: the node's bounds, the rows in '<' or '=' form,
// the per-row slack types ('C' continuous) and the tolerances.
struct DisjointInputs {
  const NodePropRows* rows;
  const char* slack_types;  // per row, NULL: every slack continuous
  const double* lb;
  const double* ub;
  int col;
  double down;              // f: the down child's upper bound on the column
  double obj;               // the column's objective coefficient (minimisation)
  int col_rows;             // the rows of the column, with its coefficients
  const int* row_of;
  const double* coef_of;
  double feas_tol;
  double int_tol;
};

// The decision of the integer rule: a lock is the objective (counts twice) or a row
// whose largest activity over the node's bounds exceeds its right-hand side; with no
// lock upwards the down child is dominated, with one lock (a row) in a direction the
// child on the far side keeps only the solutions the row holds back. A row of sense
// '=' among the column's rows decides nothing. Adds 2 per row entry read to *work.
// 0 or 10001 (*plan then decides nothing).
[[nodiscard]] int disjoint_integer_plan(const DisjointInputs& in, DisjointPlan* plan, double* work);

// Applies the integer rule to the two children of node made by branching column j at
// f, when QUOR_PAR_DISJOINT and DualReductions are on and the model is linear without
// SOS, semi-continuous columns, general constraints or scenarios. A released child
// leaves its slot: children and *count are packed again. 0 or an error code (the
// children stay in their slots).
[[nodiscard]] int disjoint_integer_children(MipNode* node, int j, double f, MipNode** children, int* count,
                                            double* work);
