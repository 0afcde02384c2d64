#pragma once
// The primal network simplex for LPs that are pure minimum-cost flow problems: every
// row an equality node (inflow - outflow = rhs), every column an arc with one -1 (its
// tail) and one +1 (its head). The run keeps a strongly feasible spanning tree over
// the nodes and an extra root joined to each node by an artificial arc; artificial
// arcs into demand nodes cost a big M. An optimal run hands its tree to the ordinary
// simplex as a basis.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;
struct WorkTimer;
struct SimplexWork;

// Answers of netopt_is_network.
enum NetworkCode : int {
  kNetPlain = 0,          // network, all column lower bounds 0
  kNetShifted = 1,        // network with some nonzero column lower bound
  kNetUnbalanced = 2,     // network whose supplies do not balance (infeasible)
  kNetInequality = 3,     // a row is not an equality
  kNetInfiniteLower = 4,  // a column has an infinite lower bound
  kNetColumnLength = 5,   // a column does not have exactly two entries
  kNetCoefficients = 6,   // a column's entries are not +1 and -1
  kNetNoDemand = 7,       // no row has a right-hand side above 1e-10
  kNetEmpty = 8,          // no rows, no columns, or too many entries
};

// Model kind word of data already known to be a network (the structure test is skipped).
inline constexpr int kModelKindNetwork = 8;

// Run state of one network simplex call; created and freed by netopt_network_simplex.
struct NetworkState {
  SolverEnv* env;
  SimplexWork* LogWork;       // carries the progress-log settings and values only
  WorkTimer* Timer;           // the caller's work and clock (may be null)
  SolverModel* Model;         // for the callback
  double FeasTol, OptTol;
  double IterLimit;           // IterationLimit
  int Nodes, Arcs;            // m, n
  int LowerShift;             // some arc had a nonzero lower bound
  double ObjConst;            // objective constant plus the cost of the shifted lower bounds
  int ObjSense;               // multiplies the logged objective
  int PathStart;              // the start tree came from the shortest-path start

  // Arcs 0..n-1 are the columns, n+i the artificial arc of node i; nodes 0..m-1 and
  // the root m.
  int* Tail;                  // n+m
  int* Head;                  // n+m
  double* Cap;                // n+m; upper minus lower bound, kNetInfinity when unbounded
  double* Cost;               // n+m
  double* Supply;             // m+1; b after the lower-bound shift
  int* Parent;                // m+1; -1 for the root
  int* FirstChild;            // m+1
  int* NextSibling;           // m+1
  int* PrevSibling;           // m+1
  int* SubtreeSize;           // m+1
  int* PredArc;               // m+1; tree arc to the parent
  signed char* PredDir;       // m+1; +1 the tree arc points from the node to its parent
  signed char* ArcState;      // n+m; 0 tree, 1 at lower (flow 0), -1 at upper (flow = Cap)
  int* CycleNodes;            // m+1; receiving side from the front, sending side from the back
  double* Flow;               // n+m
  double* Potential;          // m+1; only differences count (the root starts at 0)
  int* OutStart;              // m+2; incident arcs of node i: ArcList[OutStart[i] .. OutStart[i+1])
  int* InStart;               // m+1; its in-arcs start here
  int* ArcList;               // 2n
  int* Candidates;            // n+m
  double* CandRedCost;        // n+m
  int* Queue;                 // m+1

  // Pricing
  int CandEnd, BlockBase, Block, CandStart, FullSweeps;
  double DualInfeasEst, EstScale, EstDecay;

  // Progress
  double Iters;
  int Flips;
  double LastCheckIter, LastLogWork;
  double ObjValue;            // includes M times the artificial flow
  int ArtCount;               // artificial arcs of cost M that carry flow
  double ArtFlow;             // their total flow
  int ArtPhase;               // 1 after the path start, 2 once no M arc carries flow

  // The pivot in progress
  int EnterArc, Apex, EnterBlocks, FromNode, ToNode, BlockNode;
  double Theta, EnterRedCost;

  double BigM;
  double WorkFactor;
  int Status;                 // 1 running, 2 optimal, 3 infeasible, 5 unbounded, 7, or a limit's
};

// Capacity that stands for "no upper bound"; a step this large is unbounded.
inline constexpr double kNetInfinity = 1e30;

// Structure test of the model data (the NetworkCode above). Rows are examined first,
// then the columns one by one; the supply balance after all columns.
int netopt_is_network(const SolverModel* model);

// Runs the network simplex on the model's (unscaled) data. *status: 1 when the model
// is not a network (nothing done, no arrays), 3 when the supplies do not balance,
// else the run's status (2, 3, 5, 7, a limit), or 1 when artificial flow remains
// while some arc cost is negative (the ordinary simplex decides). basis (n+m ints,
// allocated here, owned by the caller, may be null): per column its basis position in
// index order over the tree arcs, -1 at lower, -2 at upper; per row the same for its
// artificial arc. values (n+m doubles, likewise): the flows plus the lower bounds,
// then the artificial flows. Outputs are produced whenever the run got past set-up.
// 0, 10001 (state and outputs freed, status untouched) or a callback's error.
[[nodiscard]] int netopt_network_simplex(SolverModel* model, WorkTimer* timer, int* status, int** basis,
                                         double** values);

// Pricing over the candidate list: 1 with EnterArc and EnterRedCost set, 0 when the
// scanned candidates hold no improving arc.
int netopt_price(NetworkState* s);

// Frees every array of the state and the state; clears *slot. Null ignored.
void netopt_free_state(SolverEnv* env, NetworkState** slot);
