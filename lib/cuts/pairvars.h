#pragma once
// Pair variables: relations between two columns that the model states through short
// rows. Columns that must differ by at least a gap form groups; binary switches that
// force two columns equal or complementary, or bound their difference, are indexed by
// column. Built at the search's set-up, where it fixes switches and tightens the ranges
// of the groups; the pair cuts separate group, conflict-path and difference cuts from it.
//
// Literals: for n columns, literal j < n is column j and literal n + j is 1 - x_j.
#include <cstdint>

struct MipNode;
struct MipState;
struct SolverEnv;

struct PairStructure {
  int n;
  // Difference groups: every two members differ by at least the group's gap.
  int group_count;
  std::int64_t* group_start;  // group_count + 1
  int* group_member;
  double* group_gap;
  // Switched equalities: at column a, s = v implies x_a = x_partner (NULL when none).
  int* eq_start;  // n + 1
  int* eq_partner;
  int* eq_switch;
  int* eq_value;
  // Switched complements: s = v implies x_a = 1 - x_partner; both ends entered.
  int comp_count;
  int* comp_start;  // n + 1
  int* comp_self;
  int* comp_partner;
  int* comp_switch;
  int* comp_value;
  // Switched differences: s = v implies x_key - x_other >= bound.
  int diff_count;
  int* diff_key;
  int* diff_other;
  int* diff_switch;
  int* diff_value;
  double* diff_bound;
  int* diff_key_start;    // n + 1; records by key, each range by other
  int* diff_by_other;     // record positions by other, each range by key
  int* diff_other_start;  // n + 1
};

// Detects the structure of the state's model and keeps it in the state when it holds a
// group, an equality or a complement; fixes the switches that cannot take a value.
// 0 or 10001 (nothing kept then).
[[nodiscard]] int pairvars_detect(MipState* state, double* work);
// Tightens the member bounds of every group in lb/ub (the state's global domain) so that
// the group can fit; *feasible becomes 0 when one cannot. Returns 0.
int pairvars_group_ranges(MipState* state, const double* lb, const double* ub, int* feasible, double* work);
// Detection and ranges as the set-up runs them: status 3 on the state when a group
// cannot fit. Nothing inside a sub-MIP or with QUOR_PAR_PAIRVARS 0. 0 or 10001.
[[nodiscard]] int pairvars_setup(MipState* state, double* work);
// Frees the structure; *slot becomes NULL. NULL accepted.
void pairvars_free(SolverEnv* env, PairStructure** slot);

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int pairvars_separate(MipNode* node, const double* x, int* cut_count, double* work);
