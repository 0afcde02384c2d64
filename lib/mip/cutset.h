#pragma once
// The cut pool of a MIP state: cut records, cut lists with their duplicate test and
// column index, the four lists of the pool, the road by which a cut becomes a global
// cut, the flush of the direct list into the LP, and the flat export format.
//
// Every list but the active one owns its records; the active list borrows them from
// the candidates and the direct list. Pool cuts are '<' or '=' rows (a '>' cut handed
// to the global road is negated on entry), so "not '='" reads as '<' throughout.
#include <cstdint>

#include "mip/scratch.h"

struct SolverEnv;
struct SolverModel;
struct MipState;
struct PresolveState;
struct MipNode;
struct IdxHash;
struct Relaxation;
struct WorkTimer;

// Cut type codes (the summary names the ones it prints).
inline constexpr int kNumCutTypes = 34;
inline constexpr int kCutTypeUser = 0;
inline constexpr int kCutTypeLazy = 16;
inline constexpr int kCutTypeQuadPoint = 17;
inline constexpr int kCutTypeQuadLoop = 18;
inline constexpr int kCutTypeReceived = 19;
inline constexpr int kCutTypeLazyRow = 20;

// Types that skip normalisation and the duplicate path of cutset_list_add.
inline bool cutset_type_unchecked(int type) {
  return type == kCutTypeLazy || type == kCutTypeQuadPoint || type == kCutTypeReceived || type == kCutTypeLazyRow;
}

// No equality threshold.
inline constexpr double kCutNoThreshold = -1e100;

// One inequality sum(val[k] x[ind[k]]) sense rhs. Allocated zeroed; owns its arrays.
struct CutList;

struct CutRecord {
  int* ind;              // ascending after creation or normalisation
  double* val;
  int len;               // 0 allowed: no arrays then
  char sense;            // '<', '=' or '>'
  char kind;             // 'I' integral rhs, coefficients and columns; else 'C'
  double rhs;
  double eq_threshold;   // below this cutoff the cut row becomes an equation
  int lp_slot;           // position among the LP's cut rows, -1 when not in the LP
  int type;
  double scale;          // norm the cut was divided by (1 when unnormalised)
  int level;
  int lazy_level;
  int hits;              // times selection found it violated
  int slack_age;         // tree relaxation solves in a row with the row basic, while active
  // Selection's objective test depends only on the cut and the objective, so the list
  // that takes the record settles it once, against its objective (CutList::objective).
  const CutList* obj_list;  // the list whose objective along_obj was taken against; NULL: not taken
  bool along_obj;        // the normal lies too close to the objective direction for promotion
};

// The objective direction of the search's space (unscaled, minimisation form) as the
// pool was made, with its Euclidean norm; dir NULL when it is quadratic or empty.
struct CutObjective {
  double* dir;           // cols entries
  int cols;
  double norm;
};

// A growable array of records with a column index over its leading records and a
// duplicate table over the rest.
struct CutList {
  int count;
  int capacity;          // record slots; the array holds one more (probe slot)
  std::int64_t nonzeros;
  int start;             // first position selection and flushing consider
  CutRecord** records;
  int version;           // column-index rebuilds
  int indexed;           // leading records covered by the column index
  int columns;           // width of the column index
  std::int64_t* col_start;  // columns + 1
  int* col_cut;          // list positions, per column
  double* col_val;       // matching coefficients
  IdxHash* dup;          // over positions indexed .. count-1, built lazily
  const CutObjective* objective;  // borrowed; records appended take their objective test against it (NULL: none)
};

// Work arrays of one cut selection.
inline constexpr int kCutSelectArrays = 13;

struct CutPool {
  int calls;             // promotions into the LP
  int columns;
  int row_limit;
  std::int64_t nz_limit;
  CutList candidates;    // owns its records
  CutList active;        // the LP's cut rows in row order (borrowed records)
  CutList direct;        // owns: lazy constraints and point cuts that skip selection
  CutList lazy;          // owns: lazy rows held out of the LP
  void* lift;            // CutLiftWork (mip/cutlift.h), made on first use
  CutObjective objective;  // the candidates' objective (owned)
  // The promotion's selection arrays, kept from node to node (one block per array).
  ScratchBlock select_work[kCutSelectArrays];
};

// Cuts handed over by another solve, kept in the model (flat format).
struct ModelCuts {
  int count;
  int* starts;           // count + 1
  int* ind;
  double* val;
  char* sense;
  double* rhs;
  int* type;
  int* level;
  int into_lp;
};

// The cuts a model keeps for later solves (NULL: none).
ModelCuts* cutset_model_cuts(const SolverModel* m);

// ---- Records ----

// *out = a new record: coefficients val*scale, rhs rhs*scale, entries sorted by column,
// lp slot -1, kind 'C', no threshold, scale 1, lazy level 0, hits 0. work += 2 len.
// 0 or 10001 (nothing allocated).
[[nodiscard]] int cutset_create_cut(MipState* state, CutRecord** out, int len, const int* ind, const double* val,
                                    char sense, int type, int level, double rhs, double scale, double* work);
// Decides the kind (with types; none: 'C'), sorts the entries and divides by the
// Euclidean norm (norm <= 1e-6 empties the cut). Returns the normalised rhs (1 when
// the norm was 0 or the cut emptied).
double cutset_normalize_cut(CutRecord* c, const char* types);
// Multiplies back by the scale; scale 1.
void cutset_unscale_cut(CutRecord* c);
[[nodiscard]] int cutset_copy_cut(SolverEnv* env, const CutRecord* c, CutRecord** out);
void cutset_free_cut(SolverEnv* env, CutRecord** slot);
// Same length, columns, coefficients and rhs within 1e-10 (senses not compared).
bool cutset_cuts_equal(const CutRecord* a, const CutRecord* b);
std::uint32_t cutset_hash_cut(const CutList* list, int position);
// 0 when the records at p and q are equal.
int cutset_hash_equal(const CutList* list, int p, int q);

// ---- Lists ----

// *dup = 1 when c duplicates a record of list (or is trivially satisfied). 0 or 10001.
[[nodiscard]] int cutset_is_duplicate(SolverEnv* env, CutList* list, CutRecord* c, int* dup);
// Appends c unless check is set and c is a duplicate (*dup = 1, c not taken).
// 0 or 10001 (c not taken, the list as it was).
[[nodiscard]] int cutset_list_add(SolverEnv* env, CutList* list, CutRecord* c, int check, int* dup);
// Create, normalise with the state's column types and append without test.
[[nodiscard]] int cutset_add_new_cut(MipState* state, int len, const int* ind, const double* val, char sense, int type,
                                     int level, CutList* list, double rhs, double scale, double* work);
// Empties the fields (frees nothing).
void cutset_clear_list(CutList* list);
// Frees every record and the index; count and nonzeros 0.
void cutset_free_list_cuts(SolverEnv* env, CutList* list);
// Frees the record array, index and table (not the records).
void cutset_free_list(SolverEnv* env, CutList* list);
void cutset_free_list_index(SolverEnv* env, CutList* list);
// Rebuilds the column index of list (for the active list also the state's row senses
// and slack types of the cut rows). 0 or 10001.
[[nodiscard]] int cutset_index_cut_columns(MipState* state, CutList* list);

// ---- Pool ----

// The state's pool (limits from cut_pool_limits). 0 or 10001.
[[nodiscard]] int cutset_create_pool(MipState* state);
void cutset_free_pool(SolverEnv* env, CutPool** slot);
// counts[k] = active cuts of type k.
void cutset_count_active(const CutPool* pool, int counts[kNumCutTypes]);
// Stores a cut as a global cut: '>' negated, fixed columns out of '='-rows, tiny
// coefficients dropped, normalised, then filed by type (duplicates, trivial cuts and
// an overflowing candidate list discard it). *bound_changes = bounds derived. 0 or 10001.
[[nodiscard]] int cutset_add_global_cut(MipState* state, int len, const int* ind, const double* val, char sense,
                                        int type, int level, int lazy_level, double rhs, int* bound_changes,
                                        double* work);
// cutset_add_global_cut for each record of list; stops at the first error.
[[nodiscard]] int cutset_readd_list(MipState* state, const CutList* list, double* work);
// A user cut (type 0) or lazy constraint (16) in the user's space, crushed into the
// search's space. Without a state the saved-solution record's status word becomes 3.
// 0, 10001 or 20000 (no presolve result to crush through).
[[nodiscard]] int cutset_add_user_cut(SolverModel* model, MipState* state, const double* stamp, int type, int len,
                                      const int* ind, const double* val, char sense, double rhs, double* work);
// *out = c mapped through the presolve levels from `first_level` on, as a '<' or '='
// row; presolve: the presolve result to map through, NULL for the search's own.
// 20000 without a presolve result or for a row it cannot map; 10001.
[[nodiscard]] int cutset_crush_cut(MipState* state, PresolveState* presolve, const CutRecord* c, CutRecord** out,
                                   int first_level);
// Candidates from position `from` on enter the LP wholesale. 0 or 10001.
[[nodiscard]] int cutset_activate_candidates(SolverEnv* env, CutPool* pool, int from);
// Direct-list records not in the LP enter it; *moved = their number. 0 or 10001.
[[nodiscard]] int cutset_flush_candidates(MipState* state, int* moved, double* work);
// The received cuts of the state's model enter the pool as type 19 (set-up). 0, 10001,
// or 10019 (nothing added) for a cut with a column outside the state's model.
[[nodiscard]] int cutset_add_received_cuts(MipState* state, double* work);

// ---- Flat format ----

// The active list (active 1) or the candidates of the current level of model's kept search (or of state
// when model is NULL), unnormalised. 0, 10001 or 10005 (no search or pool). Outputs
// are allocated with env; levels optional.
[[nodiscard]] int cutset_export_cuts(SolverEnv* env, SolverModel* model, MipState* state, int active, int* count,
                                     int** starts, int** ind, double** val, char** sense, double** rhs, int** type,
                                     int** level);
// Replaces the model's received cuts by copies of these arrays. 0 or 10001.
[[nodiscard]] int cutset_store_model_cuts(SolverModel* model, int count, const int* starts, const int* ind,
                                          const double* val, const char* sense, const double* rhs, const int* type,
                                          const int* level, int into_lp);
void cutset_free_model_cuts(SolverModel* model);

// ---- Evaluation ----

// '=': |a.x - rhs|; otherwise max(a.x - rhs, 0).
double cutset_cut_violation(const CutRecord* c, const double* x);
// 1 when some record (LP rows skipped with skip_lp) is violated by more than tol.
bool cutset_list_violated(const CutList* list, int skip_lp, const double* x, double tol);
// The largest violation over the list's records in the scale they were produced in
// (violation x scale); 0 for an empty list.
double cutset_list_max_violation(const CutList* list, const double* x);
// The candidate list has outgrown its limits by far: the cut loop stops.
bool cutset_pool_overflow(const CutPool* pool);

// ---- Selection and upkeep ----

// coefficient > 0 and x_j > lb_j + 1e-6, or coefficient < 0 and x_j < ub_j - 1e-6.
bool cutset_column_can_move(const double* lb, const double* ub, const double* x, int column, double coefficient);
// True when some candidate cannot be met in the box [lb, ub] (its minimum activity
// exceeds rhs + 1e-6).
bool cutset_cut_infeasible_in_box(const MipState* state, const double* lb, const double* ub, double* work);
// Chooses cuts of `from` (from its start position, skipping the excluded positions:
// ascending, relative to the start) into `to`: violated cuts scored by efficacy (times
// 100 when tight at y), dense ones last, greedily taken unless nearly parallel to a
// chosen one (threshold t), within the row and nonzero limits and budgets. -1 for a
// limit or budget and 0 for t or dfac mean the defaults. *added grows by the cuts
// appended; *largest (may be NULL) takes the largest violation of type-18 cuts. kept
// (kCutSelectArrays blocks, may be NULL) keeps the work arrays between calls.
// 0 or 10001 (nothing appended).
[[nodiscard]] int cutset_select_cuts(MipNode* node, CutList* from, CutList* to, const double* x, const double* y,
                                     int min_hits, int row_limit, std::int64_t nz_limit, double t, double dfac,
                                     int budget, std::int64_t nz_budget, int excl_count, const int* excl, int* added,
                                     double* largest, double* work, ScratchBlock* kept = nullptr);
// Selection from the candidates into the active list at the node's relaxation point.
// 0 or 10001.
[[nodiscard]] int cutset_promote_pool_cuts(MipNode* node, int excl_count, const int* excl, int* added,
                                           double* largest, double* work);
// Frees the candidates not in the LP with the fewest hits (then the longest) until the
// list is within the pool's limits; nothing while it is within twice them. 0 or 10001.
[[nodiscard]] int cutset_clean_pool(SolverEnv* env, MipState* state, double* work);
// At the root: takes the cuts whose rows are basic with a slack above 1e-5 in the
// node's last relaxation solution out of the active list and the relaxation model
// (they stay candidates, except user, lazy and received cuts and point
// approximations, which stay in the LP), then solves the relaxation again. Nothing
// when the relaxation holds no cut rows or its last solve was not optimal.
// 0 or an error code.
[[nodiscard]] int cutset_drop_slack_root_cuts(MipNode* node, Relaxation* rel, WorkTimer* work);
// In the tree: counts, for every active cut, the relaxation solves in a row whose basis
// has its row basic (col_basis over the model's rows, then the cut rows in active order).
// Nothing unless the LP holds exactly the active cuts.
void cutset_age_active_cuts(MipState* state, const int* row_basis, int rows, double* work);
// In the tree: when many active cuts have been basic for a long run of solves, takes
// them out of the active list and their rows out of the relaxation (they stay
// candidates, and promotion may bring them back). The relaxation's basis keeps the other
// rows; node bases stored before it no longer match (the state's cut epoch moves on).
// 0 or an error code.
[[nodiscard]] int cutset_drop_aged_cuts(MipState* state, Relaxation* rel, double* work);
// Takes the quadratic-approximation cuts (types 17, 18) out of the active list.
// 0 or 10001.
[[nodiscard]] int cutset_drop_qc_cuts(MipState* state, double* work);
// The relaxation's growth over the model: (N'+1000)/(N+1000) + (R'+100)/(R+100) - 2.
double cutset_relaxation_growth(const MipState* state, const SolverModel* relaxation);
// The same growth for a relaxation that holds the state's active cuts as rows (the
// model's rows and nonzeros plus the active list's); 0 without a pool.
double cutset_active_growth(const MipState* state);
