#pragma once
// Multilevel vertex separator: splits a connected graph into two sides and a
// separator so that no edge joins the two sides. Used by nested dissection and by
// the dense-column detection.
#include <cstdint>

struct SolverEnv;
struct WorkTimer;

// Splits the n-node graph (starts: n + 1 offsets, neighbours: symmetric, no
// diagonal; read in place). flags[i] becomes 0 or 1 for the two sides, 2 for a
// separator node. wave is the ordering driver's wave (0 to 4); wave 3 matches each
// node with its first unmatched neighbour instead of its least-degree one, so the
// same random state gives a different coarsening. Tie-breaking shuffles and the
// balance bound come from rand_state. work may be NULL.
// Returns 0, or 10001 when memory runs out (flags undefined).
[[nodiscard]] int barorder_second_method(SolverEnv* env, int n, const std::int64_t* starts,
                                         const int* neighbours, int* flags, int wave,
                                         std::uint64_t* rand_state, WorkTimer* work);

// What one split did: the node count of every level of the hierarchy (level 0 the
// input), a fingerprint of the first coarsening's matching, and whether a node was
// pulled into the separator again after it had moved.
inline constexpr int kSeparatorMaxLevels = 20;  // the input level included

struct SeparatorTrace {
  int levels;
  int nodes[kSeparatorMaxLevels];
  std::uint64_t first_matching;
  int repulled;  // a sweep pulled more nodes into the separator than its level has
};

// barorder_second_method recording its path into trace (may be NULL).
[[nodiscard]] int barsep_split(SolverEnv* env, int n, const std::int64_t* starts,
                               const int* neighbours, int* flags, int wave,
                               std::uint64_t* rand_state, WorkTimer* work, SeparatorTrace* trace);
