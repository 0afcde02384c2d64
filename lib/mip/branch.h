#pragma once
// Branching: the choice of what a node is branched on, and its children.
//
// Until the staged filters exist the choice is, by VarBranch: pseudocost scores (-1,
// 0 and 1; a candidate without observations in a direction takes the average gain of
// the observed columns in that direction; 0 strong-branches the candidates whose
// pseudocosts are not reliable first, strongbranch_node.h), the most fractional
// candidate (2), or full strong branching (3, strongbranch_node.h; the most fractional
// candidate where it cannot run). A violated SOS constraint is branched first.
struct MipNode;
struct WorkerContext;

// Kinds of a branching choice.
inline constexpr int kBranchNone = -1;
inline constexpr int kBranchColumn = 0;
inline constexpr int kBranchSos1 = 1;
inline constexpr int kBranchSos2 = 2;

// Chooses for a node of status 2: *kind and *index (a column or an SOS). The node's
// candidate order is left as it was. Reads only data no other worker writes during a
// round. 0 or 10001.
[[nodiscard]] int branch_select_variable(MipNode* node, WorkerContext* worker, int* index, int* kind, double* work);
// With create set: creates the children of a node that needs branching into
// children[0..1] (a slot stays NULL when its child is not made; *count is the number
// made, packed to the front). A node that is not fractional is branched on its
// widest-open binary or narrowest general integer, or an unsatisfied SOS; with nothing
// open it is either submitted (status 1 kept, the caller installs it) or gets one
// plain copy child (status 10). 0 or an error code (children made before the error
// stay in the slots).
//
// With create 0 (probe only, for the root's branching tries) no child is made: the
// two sides of a few candidates of a fractional node are solved on the worker's
// relaxation, their gains enter the pseudocosts, and a side that is infeasible or
// cut off puts the other side's bound into the node's head (*slot may move). A node
// whose both sides fail becomes infeasible. The relaxation's bounds are no longer the
// node's afterwards. *count stays 0.
[[nodiscard]] int branch_node(MipNode** slot, WorkerContext* worker, MipNode** children, int* count, int create,
                              double* work);
