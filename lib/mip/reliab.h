#pragma once
// Throttles and learning of reliability strong branching at tree nodes.
//
// Strong branching costs one or two LP solves per candidate side, so its volume is held
// three ways: the working reliability count (an automatic count, negative in the table,
// is capped by the ratio of all simplex iterations to strong-branching iterations), the
// look-ahead of at most kLookAhead candidates that only runs while strong branching has
// used less than kLookAheadShare of all iterations, and an iteration limit per side.
//
// The pseudocost table keeps what these need: its reliability count (the root's, from
// the root's iteration effort and fractional count; its threshold when the root set none
// or a restart made the count automatic), its threshold (the working count while a step
// runs), its total the strong-branching iterations (merged by increments after each
// round), its maximum the default gain of a failed side (merged by the maximum).
struct MipState;
struct MipNode;
struct PseudocostTable;
struct WorkerContext;

// Candidates a look-ahead strong-branches at most.
inline constexpr int kLookAhead = 20;
// Share of all simplex iterations below which the look-ahead runs.
inline constexpr double kLookAheadShare = 0.01;

// The table's reliability count r: a negative threshold (automatic, set by a restart),
// else the count the root worked out when it did, else the threshold.
int reliab_table_count(const PseudocostTable* table);

// The table's counts as the tree search starts: the threshold 1, and a count the root
// set above one observation a side lowered to 1 (it sized the root's own branching
// tries; the tree would strong-branch every candidate that many times). An automatic
// count stays, and with it the look-ahead.
void reliab_enter_tree(PseudocostTable* table);

// The working reliability count of a step: the table's count r when not negative,
// else min(k, -r) with k = search_iters / strong-branching iterations (2e9 before any
// strong branching), at least 1.
int reliab_working_count(double search_iters, const PseudocostTable* table);

// Installs the working count as the table's threshold for one reliability step and
// puts the table's own count back on every path.
class ReliabilityScope {
 public:
  ReliabilityScope(PseudocostTable* table, double search_iters);
  ~ReliabilityScope();
  ReliabilityScope(const ReliabilityScope&) = delete;
  ReliabilityScope& operator=(const ReliabilityScope&) = delete;
  // The table's reliability count the step started from (reliab_table_count).
  int count() const { return count_; }

 private:
  PseudocostTable* table_;
  int saved_;
  int count_;
};

// Whether the look-ahead widens the range of `unreliable` candidates: fewer than
// kLookAhead, an automatic count and little strong branching so far. count: the table's
// own reliability count (ReliabilityScope::count() while a scope has installed the
// working count, which is never negative).
bool reliab_lookahead_due(double search_iters, const PseudocostTable* table, int count, int unreliable);

// Widens list[0..*range) to the look-ahead set: every candidate when num is at most
// kLookAhead; else, up to kLookAhead, the remaining candidates without a valid cache
// entry, fewest observations first (the smaller of the two sides), ties to the larger
// pseudocost score, then to the list order. x: the node's relaxation values. Work: 6 per
// candidate examined.
void reliab_fill_lookahead(const WorkerContext* worker, const PseudocostTable* table, const double* x, int* list,
                           int num, int* range, double* work);

// Iteration limit of one strong-branching side: twice the mean simplex iterations of a
// node solve (half the root's before any node), within [kSideLimitMin, kSideLimitMax].
inline constexpr double kSideLimitMin = 25.0;
inline constexpr double kSideLimitMax = 500.0;
double reliab_side_limit(const MipState* state, const PseudocostTable* table);

// The weight of a node's strong-branching gains: (1 / (depth + 1))^0.1 with a cutoff,
// (1 / (depth + 1))^0.2 without.
double reliab_gain_weight(int depth, bool has_cutoff);

// Sets the table's default gain once: cutoff - z with a cutoff, else the larger of
// twice the largest finite child gain and the sum of |objective coefficients|; 1 when
// that is not positive. down/up: child objectives of num candidates.
void reliab_default_gain(const MipState* state, PseudocostTable* table, double z, double cutoff, const double* down,
                         const double* up, int num);

// Learns one strong-branched candidate j at value x (integer) from child objectives
// down and up over the parent objective z: sides below the cutoff record their weighted
// gain, failed sides the default gain (cutoff - z with a cutoff) times the weight; both
// below the cutoff are cached first. 0 or 10001.
[[nodiscard]] int reliab_learn(const WorkerContext* worker, PseudocostTable* table, int j, double x, double z,
                               double down, double up, double cutoff, double weight);
