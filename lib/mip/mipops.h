#pragma once
// What the search runs of the layers above it: the cut separation pass and the primal
// heuristics, which build on the search's records. Filled at environment start
// (solve/hookinit.cpp); always set in a started environment. Each pointer has the
// contract of the function named beside it.
struct MipNode;
struct MipState;
struct SolverEnv;
struct Relaxation;
struct SolverModel;
struct WorkerContext;
struct WorkMeter;
struct WorkTimer;

struct MipOps {
  // cut_separation_pass (cuts/cut.h): one separation pass at node.
  int (*cut_separation_pass)(MipNode* node, Relaxation* rel, WorkerContext* worker, int pass, int* cut_count,
                             WorkMeter* meters, double* stats, WorkTimer* work);
  // heur_dispatch_node (heuristics/heur.h): the heuristics after a node's relaxation.
  int (*heur_dispatch_node)(MipNode* node, WorkerContext* worker, int final_root, WorkTimer* work);
  // heur_run_before_relaxation (heuristics/heur.h): the heuristics before the first
  // relaxation.
  int (*heur_run_before_relaxation)(MipNode* node, WorkerContext* worker, int binheur, WorkMeter* heur,
                                    double* stats, WorkTimer* work);
  // norel_root_step (heuristics/norel.h): cardinality 2-opt and NoRel before the first
  // root relaxation.
  int (*norel_root_step)(MipNode* node, WorkerContext* worker, WorkTimer* work);
  // heur_submit_repaired_vector (heuristics/heur.h): pushes, repairs and submits x.
  int (*heur_submit_repaired_vector)(SolverModel* model, MipState* state, MipNode* node, const double* x,
                                     WorkTimer* work);
  // improve_solution (heuristics/improve.h): improves and submits solution x.
  int (*improve_solution)(MipState* state, MipNode* node, WorkerContext* worker, const double* x, int source,
                          double* best, WorkTimer* work, double obj);
  // round_fix_and_complete (heuristics/round.h): fixings applied by propagation, the
  // rest completed.
  int (*fix_and_complete)(int source, MipNode* node, WorkerContext* worker, int K, int* cols, char* senses,
                          double* vals, int T, double b, double W, double f, int keep_prefix, double* best,
                          int* status, double* extra, WorkTimer* work);
  // improve_repair_solution (heuristics/improve.h): repairs x by a small sub-MIP.
  int (*improve_repair_solution)(MipState* state, double* x, double* obj, WorkTimer* work);
  // pairvars_setup and pairvars_free (cuts/pairvars.h): the pair-variable structure,
  // which the state holds untyped.
  int (*pairvars_setup)(MipState* state, double* work);
  void (*pairvars_free)(SolverEnv* env, void** slot);
  // iis_farkas_proof (analysis/mipiis.h): the proof row of an infeasible relaxation
  // (status 0 when made).
  int (*farkas_proof)(SolverModel* lp, MipState* state, const struct AdaptiveRowSet* adaptive_rows,
                      const struct AdaptiveRowState* adaptive_map, int* row, int* direction, double* rhs,
                      int* max_level, double tol, double* violation, double* multipliers, double* bound_values,
                      int rounds, int* status, double* work);
  // infeascut_separate (cuts/infeascut.h): cover and MIR cuts for node from the proof
  // row coef . x <= rhs of its infeasible relaxation.
  int (*infeascut_separate)(MipNode* node, const double* coef, double rhs, int rank, double* work);
  // binheur_free_work (heuristics/setpart.h): frees a worker's set-partitioning search.
  void (*setpart_free)(SolverEnv* env, struct SetPartitionSearch** slot);
  // relax_root_call (heuristics/relax.h): the relaxation heuristic after the first root LP.
  int (*relax_root_call)(MipNode* node, WorkTimer* work);
  // partition_run (heuristics/partition.h): the partition waves from node.
  int (*partition_run)(MipNode* node, double* best, WorkTimer* work);
  // partition_keep_relaxation and partition_after_search (heuristics/partition.h): the
  // waves after the search, from the root relaxation kept when the root ends.
  int (*partition_keep_relaxation)(MipState* state);
  int (*partition_after_search)(MipState* state, WorkTimer* work);
  // qcouter_separate (cuts/qcouter.h): outer-approximation cuts of the quadratic
  // constraints at x (mode 2 a point, 3 a direction), to the node or, without one, the
  // state's pool (local: type 17, the direct list).
  int (*qc_outer_cuts)(MipNode* node, MipState* state, const double* x, int mode, int local, int* cut_count,
                       double* work, double min_violation, double tol, double extra);
  // probecut_row_cut (cuts/probecut.h): the probing cut of one row for binary j.
  void (*probing_cut)(int j, const char* types, const double* x, const double* lb, const double* ub,
                      const double* const blb[2], const double* const bub[2], int len, const int* cols,
                      const double* vals, double rhs, double s, int* cut_len, int* cut_ind, double* cut_val,
                      double* cut_rhs);
  // submip_setup_env (heuristics/submip.h): the environment of a sub-model made a
  // sub-MIP environment of parent, for separators that solve sub-MIPs.
  void (*submip_setup_env)(SolverEnv* sub, SolverEnv* parent, int nested, const double* work, double node_limit,
                           double budget, double cutoff);
};

extern MipOps mip_ops;
