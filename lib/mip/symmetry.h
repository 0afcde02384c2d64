#pragma once
// Column symmetry of a MIP model: permutations of the columns (with a matching
// permutation of the rows) that map the model onto itself, found by colour refinement
// and an individualisation search on the bipartite graph of columns and rows; their
// generators and column orbits (the SymmetryStructure a MIP state keeps); and their use
// at nodes (orbital fixing by the full search or by combining stored generators).
//
// Symmetry-breaking fixings (orbital fixing, the root's orbit fixings) never go through
// boundset_tighten_bound, whose tightenings are imaged across orbits: an image of a
// fixing that breaks symmetry could remove every optimal point.
#include <cstdint>

struct SolverEnv;
struct MipState;
struct MipNode;
struct SymmetryRecordView;

// One permutation of a generator list. Kind 1 holds pairs (x, image) with x < image, each
// transposition once; kind 2 every moved x with its image. A structure re-labels kinds 3
// to 5 (see SymmetryStructure).
struct SymmetryGenerator {
  SymmetryGenerator* next;
  SymmetryGenerator* skip_a;
  SymmetryGenerator* skip_b;
  int kind;
  int col_pairs;
  int row_pairs;
  int* col_src;
  int* col_img;
  int* row_src;
  int* row_img;
};

// Generator kinds of a finished structure.
inline constexpr int kSymmInvolution = 1;      // involution, not row-disjoint
inline constexpr int kSymmCycles = 2;          // other permutation, stored as cycles
inline constexpr int kSymmDisjoint = 3;        // row-disjoint involution
inline constexpr int kSymmContDisjoint = 4;    // continuous columns only, row-disjoint involution
inline constexpr int kSymmContOther = 5;       // continuous columns only, other

// The result of a complete detection: its generators (kind 2 first as cycles, then 1 and
// 3, then 4 and 5 as pairs) and the column orbits as contiguous segments of an order.
struct SymmetryStructure {
  int gen_count;
  int gen_integer;        // generators of kinds 1 to 3 (stored first)
  int gen_cycles;         // kind-2 generators
  int moved_by_kind[3];   // columns moved by kinds 3, 4, 5 (each counted once)
  int* entries;
  int* kind;              // per generator
  int* gen_start;         // G + 1
  int* cycle_first;       // per kind-2 generator, + 1
  int* cycle_start;       // per cycle, + 1
  int* orbit_start;       // per column: position of its orbit's first column in order
  int* order;             // columns, each orbit contiguous
  int abandoned;
  int stop_status;
  int side;               // 1 node handling raises lower bounds, 0 lowers upper bounds
  int binary_orbits;      // 0, 1 or 2 (all binary in one orbit)
  int flag;               // set: the orbit row tightening leaves it alone
  double work;
  int n;
  int cycle_count;
};

// What a MIP state keeps of symmetry between calls.
struct SymmetryState {
  SymmetryStructure* structure;
  SymmetryGenerator* kept;      // raw permutations (with row pairs) of the last fresh detection
  int breaks;                   // global bound changes that break symmetry
  double gate;                  // nonzero: no support reduction or cycle splitting
  double work;                  // symmetry work of the search (deterministic units)
  int fixings;                  // global changes made by the root's orbit fixings
  int merged;                   // columns a restart presolve merged along the structure
  // The model's graph as the last fresh detection built it, with the data it was built
  // from; written by fresh detections only, read by the node searches. NULL: none.
  struct SymmetryGraphCache* graph;
};

// ---- Records ----

[[nodiscard]] SymmetryStructure* symmetry_new_structure(SolverEnv* env, int gens, int gens_integer, int gens_cycles,
                                                        int entries, int cycle_cap, int n);
void symmetry_free_orbits(SolverEnv* env, SymmetryStructure** slot);
[[nodiscard]] SymmetryGenerator* symmetry_new_generator(SolverEnv* env, int col_pairs, int row_pairs);
void symmetry_free_record_list(SolverEnv* env, SymmetryGenerator** head);
// The state's record (created on demand; NULL when out of memory) and its release.
SymmetryState* symmetry_state_of(MipState* state);
void symmetry_free_state(SolverEnv* env, SymmetryState** slot);
void symmetry_free_graph_cache(SolverEnv* env, SymmetryGraphCache** slot);
// The state's structure, NULL when none.
const SymmetryStructure* symmetry_structure_of(const MipState* state);
// The pair-stored generators of the state's structure for the restart presolve's merge
// of symmetric columns (presolve/prepops.h): 1 with *view filled when the structure
// moves columns by kinds 3 to 5, covers cols columns and no global change broke the
// symmetry; else 0.
int symmetry_record_view(MipState* state, int cols, SymmetryRecordView* view);

// Over the listed elements: moved count b; kind 1 when every moved x has perm(perm(x)) = x
// (count b / 2), else 2 (count b).
void symmetry_permutation_kind(const int* perm, int listed, const int* list, int* kind, int* count, double* work);
// Appends a generator of the permutation at the tail (kind -1: computed). Count 0 stores
// nothing. 0 or 10001.
[[nodiscard]] int symmetry_store_generator(SolverEnv* env, SymmetryGenerator** head, SymmetryGenerator** tail, int kind,
                                           int count, int row_pairs, const int* col_perm, int listed_cols,
                                           const int* cols, const int* row_perm, int listed_rows, const int* rows,
                                           double* work);
// Merges orbit labels under the pairs (images NULL: perm gives them). Labels relabel the
// larger to the smaller, scanning x's cell from its start in order.
void symmetry_merge_orbits(int n, int pairs, const int* src, const int* img, const int* perm, const int* cell_start,
                           int* labels, const int* order, double* work);
// Runs of equal labels along the order: non-trivial orbits and the columns in them.
void symmetry_count_orbits(const int* order, const int* labels, int n, int* orbits, int* columns);
// Hands a verified permutation (marks: listed columns) to the generator list: merges
// orbits, keeps the raw one (with rows) when asked, splits cycle lengths that share no
// prime factor. 0 or 10001.
[[nodiscard]] int symmetry_add_permutation(SolverEnv* env, int n, double gate, SymmetryGenerator** head,
                                           SymmetryGenerator** tail, int keep_raw, SymmetryGenerator** kept_head,
                                           SymmetryGenerator** kept_tail, int kind, int* col_perm, int listed_cols,
                                           int* cols, const int* row_perm, int listed_rows, const int* rows,
                                           const int* cell_start, int* labels, const int* order, double* work);

// ---- Colour refinement helpers ----

// Type (unsigned), length, objective, lower, upper; doubles equal within 1e-9.
int symmetry_compare_columns(char type_a, int len_a, char type_b, int len_b, double obj_a, double lb_a, double ub_a,
                             double obj_b, double lb_b, double ub_b);
// Edge colours of values: descending, a new colour when a value falls more than 1e-9.
// colours[k] for values[k]. 0 or 10001.
[[nodiscard]] int symmetry_edge_colours(SolverEnv* env, std::int64_t count, const double* values, int* colours,
                                        double* work);
// The neighbourhood hash term of one entry (neighbour colour c, edge colour e).
std::uint32_t symmetry_hash_term(std::uint32_t c, std::uint32_t e);

// ---- Detection ----

// Stop statuses of a detection.
inline constexpr int kSymmRanToEnd = 0;
inline constexpr int kSymmIncomplete = 1;
inline constexpr int kSymmTooWide = 2;

struct SymmetryResult {
  int status;             // kSymmRanToEnd, kSymmIncomplete, kSymmTooWide
  int generators;
  int orbits;             // non-trivial
  int orbit_cols;         // columns in non-trivial orbits
};

// Finds column permutations of the state's model. lb/ub NULL: the model's bounds (the
// global ones once symmetry-breaking changes were made). fresh: from scratch, the state's
// structure and kept list are replaced when generators are found; else the structure's
// orbits split by lb (or ub) start the colouring and labels (n, may be NULL) receive the
// orbits. 0 or 10001; a failure leaves the state's records as they were.
[[nodiscard]] int symmetry_find_permutations(MipState* state, MipNode* node, const double* lb, const double* ub,
                                             int small_budget, int continuous_only, SymmetryResult* out,
                                             int* labels, int fresh, double* work);

// ---- Nodes ----

// Full search at nodes by the symmetry mode (see symmetry_node_orbit_fixing).
bool symmetry_use_full_search(const MipState* state, const MipNode* node);
// Sets the node's symmetry flag: 1, or 2 when orbits are large and symmetry work small.
void symmetry_update_node_flag(MipState* state, MipNode* node, int orbit_cols, double* work);
// Merges orbits under the stored generators' elements that keep the bound array
// (equal within 1e-10): generators and powers of cycle generators, and products of two
// involutions (or involutive powers) that each move columns onto unequal bounds.
// *count: permutations applied. 0 or 10001.
[[nodiscard]] int symmetry_cheap_search(SolverEnv* env, const SymmetryStructure* st, int n, int* labels,
                                        const double* bounds, const int* cell_start, const int* order, int* count,
                                        double* work);
// Orbital fixing at a node: orbits of the permutations that keep the node's branching
// and globally valid lower bounds; the smallest such upper bound of an orbit goes to all
// its non-continuous members (or the mirror image on side 1). *count -1 when nothing was
// done. 0 or an error code.
[[nodiscard]] int symmetry_node_orbit_fixing(MipNode** slot, int* labels, int* count, double* work);
// The node solve's call: orbital fixing when the state has a structure that moves a
// non-continuous column and the node's flag allows it. 0 or an error code.
[[nodiscard]] int symmetry_node_hook(MipNode** slot, double* work);
// Records how many of a fresh child's head changes came from branching (the rest break
// symmetry and are not read by the orbit aggregate).
void symmetry_note_branching(MipNode* child);

// ---- Root ----

// The root's symmetry search: fresh detection, node flag, orbit fixings, repeated once
// when the fixings released the structure. *done set once a search ran to its end.
[[nodiscard]] int symmetry_root_search(MipNode** slot, int small_budget, int* done, double* work);
// The root loop's symmetry step: at cut passes 1 and 3 (small budget while Symmetry is
// at most 1) and before the final root LP (final set), once no search ran to its end.
[[nodiscard]] int symmetry_root_step(MipNode** slot, int pass, int final, int* done, double* work);
// Before the first root LP of a top-level search on a mostly continuous model: a fresh
// detection that moves continuous columns only; when its orbits would shrink the model
// by more than a tenth, a restart is asked for (level 4), so that presolve can aggregate
// them. 0 or 10001.
[[nodiscard]] int symmetry_root_continuous_step(MipNode* node, double* work);
// Applies a valid global tightening of column j to its orbit mates (no propagation).
void symmetry_image_tightening(MipState* state, int j, char sense, double v, double* work);

// Tightenings at the root (their fixings break symmetry, never imaged).
void boundstr_symmetry_objective_fixing(MipNode* node, double* work);
[[nodiscard]] int boundstr_symmetry_row_tightening(MipNode* node, int mode, double* work);
