#pragma once
// Pseudocost tables: per slot (columns, then one per row of the state's model) the
// number of branching observations and the summed gain per unit of bound change, down
// and up; a strong-branching cache per column; the slots touched since tracking was
// reset, so that worker copies merge back in time proportional to what they changed.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct MipState;
struct MipNode;
struct WorkerContext;

struct PseudocostTable {
  int n;                 // columns
  int slots;             // columns + rows
  int* count[2];         // [0] down, [1] up: observations per slot
  double* sum[2];        // summed per-unit gains per slot
  // Strong-branching cache per column, created on first use (serial -1: none).
  int* cache_serial;     // the worker's pick number when cached
  double* cache_work;    // the worker's work total when cached
  double* cache_value;
  double* cache_gain[2]; // per-unit down and up gains
  // Slots changed since the tracking was reset (position -1: not listed).
  int* touched;
  int touched_count;
  int* touched_pos;
  int threshold;         // reliability threshold: fewer observations are unreliable
  int reliability;       // the root's reliability count (0 until computed, -1 none)
  double total;          // running statistic, merged by adding increments
  double maximum;        // statistic merged by the maximum
  MipState* owner;
  int copy;              // 1 for a worker's copy
};

// A zeroed table of state. With an older table and a column map (old column per new
// column, ending at the first negative entry) each mapped column's sums start at the
// older averages with counts 0, and a positive maximum is taken over. 0 or 10001.
[[nodiscard]] int pcostset_create(MipState* state, const PseudocostTable* older, const int* colmap,
                                  PseudocostTable** out);
// A full copy of table with the copy flag set. 0 or 10001 (*out NULL).
[[nodiscard]] int pcostset_copy(MipState* state, const PseudocostTable* table, PseudocostTable** out);
void pcostset_free(SolverEnv* env, PseudocostTable** slot);

// ---- Touched-slot tracking and merges ----

// Empties the touched list (creating it when it was freed). 0 or 10001.
[[nodiscard]] int pcostset_reset_tracking(PseudocostTable* table);
void pcostset_free_tracking(PseudocostTable* table);
void pcostset_mark_touched(PseudocostTable* table, int slot);
// Copies the touched slots' counts and sums of source, its total and its maximum.
void pcostset_copy_touched(PseudocostTable* dest, const PseudocostTable* source);
// Adds what worker observed since snapshot (its copy at the start of the round) to
// main: per touched slot and side the count and sum differences; the total's increment;
// the larger maximum.
void pcostset_merge(PseudocostTable* main, const PseudocostTable* snapshot, const PseudocostTable* worker);

// ---- Observations and estimates ----

// One branching observation on slot j: bound change `change` (sign gives the side; 0
// records nothing) and objective gain `gain` (raised to 1e-10), stored per unit as
// gain / (|change| + 0.001).
void pcostset_update(PseudocostTable* table, int j, double change, double gain);
// Down and up estimates of branching column j at value: the strong-branching cache
// when valid for worker, else the averages (with second's observations added when
// given), else 1e-6; per-unit gains at least 1e-6, times f and 1 - f.
void pcostset_estimate(const WorkerContext* worker, const PseudocostTable* table, const PseudocostTable* second, int j,
                       double* down, double* up, double value);
bool pcostset_has_both_sides(const PseudocostTable* table, int j);
// Reliable at the state's root with one observation each way, or with a valid cache at
// the node's relaxation value; otherwise unreliable below the threshold on either side.
bool pcostset_is_unreliable(const WorkerContext* worker, const MipNode* node, const PseudocostTable* table, int j);
void pcostset_set_threshold(PseudocostTable* table, int value);
// The root's reliability count from the iteration effort, the row count and the
// number of candidates; stored in the table and returned (-1: none, 1: one observation).
int pcostset_reliability_count(const MipState* state, PseudocostTable* table, int effort, int rows, int candidates);

// ---- Strong-branching cache ----

// Caches a strong-branching result of column j at value for worker. 0 or 10001.
[[nodiscard]] int pcostset_cache_strong_branch(SolverEnv* env, const WorkerContext* worker, PseudocostTable* table,
                                               int j, double value, double down_change, double down_gain,
                                               double up_change, double up_gain);
// The cache of j was made at the worker's current pick, at most 100 work units ago and
// within 0.01 of value.
bool pcostset_cache_valid(const WorkerContext* worker, const PseudocostTable* table, int j, double value);

// ---- Path decay ----

// What the decay reads of a node's relaxation record: its status (6: infeasible or
// unbounded), the marker (negative: no scaled proof), the integer scale of the proof
// and its two vectors over the columns (NULL when absent).
struct PcostPathProof {
  int status;
  int marker;
  double scale;
  const double* first;
  const double* second;
};
// After a branch that cut off, infeasibly ended or raised node's bound: the ancestors'
// branchings whose proof entry, signed by their side (down +, up -), is not negative
// (the proof does not rest on their bound) lose part of their side's sum and cached
// gain, the more the nearer they are; walked until the weight halves to 0.001 or the
// root. Nothing without the proof vector the record calls for.
void pcostset_decay_path(const MipNode* node, PseudocostTable* table, const PcostPathProof* proof);

// ---- Transfer ----

// The first table of model's kept search (in its current level's columns; a remote
// model's from its server): counts (down then up) and sums (down then up), one entry
// per column, into arrays of 2 columns entries each. 0, or 10005 without a search or
// when the table's column count is not columns (nothing written).
[[nodiscard]] int pcostset_export(SolverModel* model, int columns, int* threshold, int* reliability, double* total,
                                  double* maximum, int* counts, double* sums);
// Replaces the first table's column entries; 10005 without a search or when the
// column count differs. 0.
[[nodiscard]] int pcostset_import(SolverModel* model, int columns, int threshold, int reliability, const int* counts,
                                  const double* sums, double total, double maximum);
