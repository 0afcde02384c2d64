#pragma once
// Switched flow networks: arcs are flow columns x >= 0 with +1/-1 in two node rows
// and a switch row x - M y <= 0 whose binary y (its only entry) opens the arc.
//
// At a node, an arc a whose switch is still free is dominated when its two node rows
// are joined by a path of arcs whose switches are forced open, traversed forwards,
// whose capacities never bind and whose costs add up to at most a's: the flow of a
// can go along the path instead, and y_a = 0 loses no optimum. "Never binds" is argued
// for flows without cycles: with nonnegative arc costs, an optimum's flow cycles can
// be cancelled, after which no arc carries more than the total demand D of the node
// rows. So the rule needs every node row to be an equation over arcs alone (D is then
// a constant) and the path's arcs with model bound and M at least D. Arcs are
// continuous columns with model lower bound 0: the bounds a node holds on them beyond
// the model's are derived from the rows (and the cutoff), which the rerouted flow meets
// with the same net flow at every row and no larger cost. A dual reduction: it runs
// with DualReductions on only, and the other dominance rules at branching stay off on
// a state holding a network.
#include <cstdint>

struct MipNode;
struct MipState;
struct SolverEnv;

struct SwitchNetwork {
  int arcs;          // count of arcs
  int switches;      // count of switch columns
  int rows;          // rows of the model
  signed char* col_mark;  // per column: 1 switch, 2 arc, 3 arc whose capacity never binds, 0 other
  int* pair;         // per column: an arc's switch, a switch's arc, -1 other
  int* tail;         // per column (arcs): the node row the arc leaves, -1 other
  int* head;         // per column (arcs): the node row the arc enters
  double* cap;       // per column (arcs): M of the arc's switch row
  int* arc_list;     // the arcs, in column order
  double demand;     // D; negative when a node row is not an equation over arcs alone
};

// Recognises a switched network in the model of state (linear models only) and keeps
// it in state->switchnet (with state->switch_count) when its arcs whose capacity never
// binds are more than a tenth of the columns. 0 or 10001 (nothing kept).
[[nodiscard]] int switchnet_detect(MipState* state);

// Frees state->switchnet (NULL accepted).
void switchnet_free(SolverEnv* env, MipState* state);

// Fixes the switches of dominated arcs at the node through the node's bound-change
// list. *slot may be replaced as the list's application replaces nodes. 0 or an error
// code. Adds the work done to *work.
[[nodiscard]] int switchnet_node_fixing(MipNode** slot, double* work);
