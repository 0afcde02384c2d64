#pragma once
// Stand-ins for the two entries of the search's side-effect record that heuristics
// use, until that record is built: the submission of a heuristic's solution and the
// fingerprint of a sub-MIP's fixings. A solution submitted inside a synchronised round
// of workers waits on the worker for the merge (mip/sideeffect.h).
struct SolverEnv;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct FixingPrints;

// Hands x (one value per column of the node's state) with objective obj (minimisation
// terms; the gate recomputes it) to the search's incumbent gate, without force, under
// the heuristic's source id. A refused vector is not an error. *accepted (may be null)
// is 1 when it was installed (never inside a round, where it is queued). 0, 10001, or the MIPSOL callback's nonzero result.
[[nodiscard]] int sideeffect_submit_heuristic_solution(MipNode* node, WorkerContext* worker, const double* x,
                                                       double obj, int source, int* accepted, WorkTimer* work);

// Records the fingerprint of the fixings of box lb, ub (columns with ub - lb <= 1e-10)
// in the node's MIP state, or in a round in the node's record (the state's prints are
// then only read). *fresh is 1 when neither held it before. 0 or 10001.
[[nodiscard]] int sideeffect_new_fixing_fingerprint(MipNode* node, const double* lb, const double* ub, int* fresh);
// Moves the fingerprints the node's record holds into its MIP state's store (at the
// merge). 0 or 10001.
[[nodiscard]] int sideeffect_keep_fixing_prints(MipNode* node);

// Frees a state's fingerprint store; clears the slot. NULL accepted.
void heursubmit_free_fingerprints(SolverEnv* env, FixingPrints** slot);
