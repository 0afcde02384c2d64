#pragma once
// What presolve needs of the layers above it: the convexity test and the cone
// conversion of the barrier, and the fields it reads and marks on the MIP state of a
// restarting search. Filled at environment start (solve/hookinit.cpp); always set in a
// started environment. A state is the search's MipState, passed through untyped.
struct SolverEnv;
struct SolverModel;
struct SymmetryRecordView;
struct WorkMeter;
struct WorkTimer;

struct PrepOps {
  // barqp_check_objective_psd (barrier/barqp.h) without report mode or a kept
  // factor: the convexity test of the model's objective, a small shift applied with
  // *changed set. 0, 10020, 10001 or a model call's error.
  int (*check_objective_psd)(SolverModel* model, int binary_aware, int* changed, WorkTimer* timer);
  // qcpconvert_to_cones (barrier/qcpconvert.h): the presolved model's quadratic
  // constraints converted into cones. 0 or an error code.
  int (*qcpconvert_to_cones)(SolverModel* model, int mode, WorkMeter* meter);

  // The refusal (10020, 10021) the rebuild of the presolved model's quadratic parts
  // would give, the model left as it is; 0 when none.
  int (*qconstr_rebuild_refusal)(SolverModel* presolved, int effort);
  // The user model's presolved quadratic constraints put in the search's form, or the
  // rebuild's refusal. 0 or an error code.
  int (*qconstr_reformulate)(SolverModel* model, int effort);
  // The restart count of the state's root state.
  int (*restart_count)(const void* state);
  // The state's search status.
  int (*search_status)(const void* state);
  // The state's solution-reduction level (its cut settings).
  int (*solution_reduction)(const void* state);
  // The work of the state's root state at its last summing.
  double (*summed_work)(const void* state);
  // The symmetry-transformation mark of the state's root state, which presolve sets.
  int* (*symmtrans_mark)(void* state);
  // The generators of the state's symmetry record that are stored as column pairs, when
  // the record may be merged on a model of cols columns (see SymmetryRecordView): 1 with
  // *view filled, else 0.
  int (*symmetry_record)(void* state, int cols, SymmetryRecordView* view);
  // stronger_strengthen_row (mip/stronger.h): single-row strengthening of a '<' row in
  // place over the bounds and types. 0 or 10001.
  int (*strengthen_row)(SolverEnv* env, int* n, int* idx, double* coef, double* b, const double* lb,
                        const double* ub, const char* vtypes, int cover_rule, int mode, int* changed,
                        double* work);

  // The dense equality-system search's view of the state: nodes explored so far, the
  // solution-reduction level set, the best bound raised to x, and the termination test
  // with a progress line (ceil(nodes) more nodes): 1 once the search must stop.
  double (*explored_nodes)(const void* state);
  void (*set_solution_reduction)(void* state, int level);
  void (*raise_best_bound)(void* state, double x);
  int (*enumeration_progress)(void* state, int depth, WorkTimer* work, double nodes);

  // The nested solves of the small-model passes: submip_setup_env (heuristics/submip.h)
  // with no nesting and no cutoff; the library's solve of a private model (timer may be
  // NULL); quality_round_integral_solution (analysis/quality.h), 0 or 10001.
  void (*setup_submip_env)(SolverEnv* sub, SolverEnv* parent, const double* work, double node_limit,
                           double budget);
  int (*solve_model)(SolverModel* model, WorkTimer* timer);
  int (*round_integral_solution)(SolverModel* model);

  // transform_pwlobj_mip_copy (analysis/transform_pwlobj.h): a copy of the model whose
  // piecewise-linear objective became columns, rows and SOS1 pairs (*out null when it
  // has none). 0 or an error code.
  int (*pwlobj_to_sos)(SolverModel* model, SolverModel** out);

  // transform_linearize_qobj (analysis/transform_linearize.h): a copy of the model
  // whose objective products with a binary factor became columns and rows, in mode 1,
  // 2 or the automatic -1 and -2 (*out null when it decides not to). 0 or an error code.
  int (*linearize_qobj)(SolverModel* model, SolverModel** out, int mode);

  // bilinear_add_linearizations (mip/bilinear.h): the envelope rows of the model's
  // bilinear constraints. 0, 10001 or a building call's error.
  int (*bilinear_linearize)(SolverModel* model, double* work);
};

// A view of the pair-stored generators of a search's symmetry record: group k holds
// the column pairs entries[start[k]] .. entries[start[k + 1] - 1] (two ints a pair) and
// kind[k] is the record's own kind word (the merge writes 0 there for a group it drops).
// Offered only while no global change broke the symmetry: a merge forces a copy onto
// its image, which a fixing that kept one member of an orbit would make wrong.
struct SymmetryRecordView {
  int groups;
  int* kind;
  const int* start;
  int* entries;
  int* merged;  // the record's count of columns merged along it, raised by the merge
};

extern PrepOps prep_ops;
