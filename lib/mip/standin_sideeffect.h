#pragma once
// Stand-in for the cut part of a node's side-effect record until the MIP search builds
// it: a plain list of cut records (the fields a cut record carries: row, sense,
// right-hand side, type, rank, scale) that the node points to while it is processed.
// Whoever processes the node creates the list and frees it; a node without a list
// drops the cuts handed to it (they are still shown to the capture hook), which only
// weakens a relaxation.
struct SolverEnv;
struct MipNode;

struct SideCut {
  int len;
  int* ind;
  double* val;           // times the scale given
  char sense;            // '<' or '='
  double rhs;            // times the scale given
  int type;
  int rank;
  double scale;
  int lazy_level;        // -1 for cuts
};

struct SideEffectCuts {
  SolverEnv* env;
  int count;
  int cap;
  SideCut* cuts;
  // Pool candidates the node's kept-cut test found slack: their positions after the
  // candidates' start, ascending. The node's promotion passes them over.
  int nslack;
  int* slack;
};

// An empty list on env. 0 or 10001.
[[nodiscard]] int sideeffect_create_cuts(SolverEnv* env, SideEffectCuts** out);
// Frees the list, its cuts and its slack positions; clears the slot. NULL accepted.
void sideeffect_free_cuts(SideEffectCuts** slot);
// Frees the cuts of the list and empties it.
void sideeffect_clear_cuts(SideEffectCuts* list);
// Adds the row (coefficients and right-hand side times scale) as a cut of the given
// type and rank to the node's list; a cut equal to one already there is dropped
// (types 16, 17, 19 and 20 are never compared). 0 or 10001.
[[nodiscard]] int sideeffect_add_cut(MipNode* node, int len, const int* ind, const double* val, char sense,
                                     int type, int rank, double* work, double rhs, double scale);
