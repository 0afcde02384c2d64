#pragma once
// The root of a MIP search: the root loop (first relaxation, cut passes with their stall
// rule and pool promotion, the final root LP, the closing bookkeeping) and the root LP
// step that every root relaxation solve goes through (global bounds, the solve, reduced-
// cost fixing and re-solves while bounds change, root bounds, callbacks, the node line).
//
// The root node leaves the loop in its slot as a new node: the tree search solves it
// once more on a worker's relaxation (which holds the cut rows the root added) and
// branches on it.
struct MipNode;
struct MipState;
struct Relaxation;
struct WorkTimer;

// Called by the state's set-up: marks the root as processed there. The set-up is also a
// plain constructor (the stores are tested on states it makes), so the root loop itself
// runs from the solve entry, once the node processor and the workers are in place
// (root_solve_root). 0.
[[nodiscard]] int root_process_root(MipNode** slot, WorkTimer* work);
// One root relaxation solve for the root loop (see the file comment). pass: the root
// pass (0 for the first call of a state); final set on the loop's last call. 0 or an
// error code.
[[nodiscard]] int root_solve_root_lp(MipNode* node, Relaxation* rel, int degen_moves, int pass, int final,
                                     int helper, int slack_countdown, WorkTimer* work);
// Calls the user callback for the root: where MIP, and with node_cb in a top-level
// solve where MIPNODE too. The callback's error or 0.
[[nodiscard]] int root_report_root_node(MipState* state, int node_cb, WorkTimer* work);
// Threads the state can spare for root helpers: threads - 1, never below 0 (no helper
// runs yet).
int root_spare_helper_threads(const MipState* state, int method);
// Runs the root loop on a new root state (nothing when its root was solved or the state
// has no root node or workers), then gives the workers' relaxations the root's cut
// rows. The root leaves as a new node for the search; search status 4 for an
// infeasible-or-unbounded root. 0 or an error code; the search's outcome is the root
// state's status word.
[[nodiscard]] int root_solve_root(MipState* state, WorkTimer* work);

// The stall rule of the cut loop: whether a pass made good progress, and the running
// counts it keeps. Kept apart so that a test can drive it pass by pass.
struct RootStall {
  double w;              // progress weight
  double f;              // growth factor
  double first_bound;    // the state's first root bound
  double prior_bound;    // bound known before this root (-1e100)
  int frac_ref;          // fractional reference (columns + 1 until the first pass)
  int stall;             // passes in a row with little progress
  int restarts;          // the root state's restart count
  bool fresh_tree;       // no in-tree restart made: any improvement keeps the loop going
  // After a restart: the root state's accumulated restart gain (a pass must gain a
  // share of it), the bound root helpers proved (a pass whose LP stays below it is no
  // progress; -1e100 none), and whether the root follows a restart with a first root
  // bound (its window rule applies and its gain is checked after the loop).
  double restart_gain = 0.0;
  double ref_bound = -1e100;
  bool watch = false;
  // Tail-off: the objectives of the last passes (a ring, oldest at `tail_next` once
  // full) and the cut loop's simplex iterations as a multiple of the first root LP's.
  static constexpr int kTailPasses = 5;
  double tail_obj[kTailPasses] = {};
  int tail_count = 0;
  int tail_next = 0;
  double lp_share = 0.0;
};
// The stall-rule constants of a root after a restart (st's w, f, prior bound and watch
// flag), from what the search knew when it restarted: prior the search's best bound,
// delta what the first root's cuts gained, gain the restarted state's accumulated
// restart gain, parent_orbits whether that state holds a symmetry structure, obj_step
// the objective step, tree_restarted whether a restart was made in the tree. The less
// the tree gained against the first root's cuts, the smaller w and f: the new root
// cuts on for longer, since its cuts are what moves the bound.
void root_stall_after_restart(RootStall* st, double prior, double delta, double gain, bool parent_orbits,
                              double obj_step, bool tree_restarted);
// The stall-rule constants of the state's root (see root_stall_after_restart; a fresh
// search, or a restart whose first root gave no bound, keeps the fresh weight).
void root_stall_constants(const MipState* state, RootStall* st);
// After a restart: whether this root's cuts gained less than half of what the search
// had gained beyond the first root (prior less root_latest, the first root's bound):
// the tree then separates little.
bool root_cuts_gained_little(double first, double latest, double prior, double root_latest);
// One pass of the stall rule: objective before and after the pass, the fractional
// count after it, the relaxation growth G (before the factor f), the pass number and
// the minimum passes. A pass below the progress thresholds still resets the stall
// count on a fresh tree when its relative improvement exceeds 1e-13, unless the loop
// tails off (root_tailing_off). Progress also needs a gain above 0.05 of the restart
// gain and an LP not below the helpers' bound (st's restart_gain, ref_bound); after a
// restart (st's watch flag) no pass counts as progress once the last five passes
// together moved the bound by under 5% of the loop's movement. Returns 1 when the
// loop stops.
int root_stall_step(RootStall* st, double prev_obj, double obj, int frac, double growth, int pass, int min_passes);
// Whether the cut loop tails off: it has cost many times the first root LP's simplex
// iterations and its last passes together moved the bound by only a small share of
// what the loop has moved it since the first root LP. Reads the ring that
// root_stall_step keeps, with obj the objective after the current pass.
bool root_tailing_off(const RootStall* st, double obj);
// The slack-cut countdown after a pass with the given relative improvement (while it
// is nonzero the root LP drops slack cut rows): 3 after progress; without progress 0
// (keep them) when the objective moves in integral steps, else one less, and 1 again
// after 0.
int root_slack_countdown(int countdown, double improvement, double obj_step);
// Whether the state's model is a pure set-partitioning model (every column binary,
// every row an equation with right-hand side 1 and coefficients 1) whose incumbent
// lies one objective step above root_bound, or that has no objective: 1 or 0.
int root_set_partitioning_flag(const MipState* state, double root_bound);
// Whether a restart would let presolve remove enough of the state's columns: the
// columns the global domain has fixed, the column links probing stored and, when
// Aggregate is on, the columns the symmetry structure's generators of kinds 3 to 5
// move (presolve merges them) exceed columns / 5 + 10.
bool root_restart_pays_off(const MipState* state);
// Switches the root from outer approximation of the quadratic constraints to the QCP
// relaxation: the state's MIQCP mode 0 and its status in progress, the quadratic cuts
// out of the pool, the relaxation model built again with the quadratic constraints and
// solved by the barrier from now on. 0 or an error code.
[[nodiscard]] int root_rebuild_relaxation(MipState* state, Relaxation* rel, WorkTimer* work);
