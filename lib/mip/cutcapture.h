#pragma once
// A test-only capture hook on the roads by which cuts leave the separators: every cut
// handed to the node's side-effect record (and, once built, to the global-cut and
// new-cut roads of the pool) is shown to the hook with its type, rank and row, and
// whether the search had an incumbent or a cutoff when it was made. The hook is not
// exported; unit tests of the core library install it. No hook: nothing happens.
struct MipState;

// The road a captured cut took.
enum class CutRoad : int { SideEffect = 0, GlobalCut = 1, NewCut = 2 };

struct CutCaptureEvent {
  CutRoad road;
  int type;
  int rank;
  int len;
  const int* ind;
  const double* val;
  char sense;
  double rhs;          // scaled like the row
  double scale;
  int had_incumbent;   // an incumbent or a cutoff existed when the cut was made
  // The objective (minimisation form of the searched model) a point must beat for the
  // cut to owe it validity: the smaller of incumbent and cutoff; 1e100 when neither.
  double cutoff;
  const MipState* state;  // the state that made it (its model is the space of ind)
};

using CutCaptureFn = void (*)(void* arg, const CutCaptureEvent* event);

// Installs fn (NULL removes the hook). Tests install before a solve and remove after.
void cutcapture_install(CutCaptureFn fn, void* arg);
// Shows a cut to the hook, when one is installed.
void cutcapture_report(const MipState* state, CutRoad road, int len, const int* ind, const double* val,
                       char sense, int type, int rank, double rhs, double scale);
