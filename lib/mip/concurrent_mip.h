#pragma once
// The shared record of a concurrent MIP run's searches (the run itself is the solve
// layer's concurrent optimizer): each search publishes its incumbent and bound, and
// reads the best of all in its termination test.
#include <atomic>

struct SolverModel;
struct SolverEnv;

// The most instances, and so searches, of one concurrent run.
inline constexpr int kConcurrentMaxInstances = 64;

// The searches of a concurrent MIP run, for each other's termination tests: every
// search publishes its incumbent and bound into its own slot, and the lead search (the
// concurrent-lead mark 1) judges the gap by the best of all. Values are in the
// searches' minimising form (the objective times the sense), so the best incumbent is
// the least and the best bound the greatest whatever the model's sense. The run fills
// the slots' owners before any search starts; afterwards only the values change.
struct ConcurrentMipSlot {
  const SolverModel* model;  // the instance model
  const SolverEnv* env;      // its environment, shared with its presolved model
  std::atomic<double> incumbent;
  std::atomic<double> bound;
};
struct ConcurrentMipList {
  int count;
  ConcurrentMipSlot slot[kConcurrentMaxInstances];
};

// The concurrent MIP run a model takes part in (NULL: none).
ConcurrentMipList* concurrent_mip_model_list(const SolverModel* m);

// Clears the list: no owners, every incumbent 1e100 and bound -1e100.
void concurrent_mip_list_reset(ConcurrentMipList* list);
// The list and slot of the search of model: the list on instance's root model when
// instance is one of its listed instance models. Binds the list to searched (the model
// the search works on) and returns 1; 0 and nothing bound otherwise.
int concurrent_mip_bind(SolverModel* instance, SolverModel* searched);
// The slot of env in list, NULL when it has none.
ConcurrentMipSlot* concurrent_mip_slot(ConcurrentMipList* list, const SolverEnv* env);
// Publishes a search's incumbent z and bound b (minimising form): the slot keeps the
// least incumbent and the greatest bound it was given.
void concurrent_mip_publish(ConcurrentMipSlot* slot, double z, double b);
// The least incumbent and greatest bound over all slots, starting from *z and *b.
void concurrent_mip_best(const ConcurrentMipList* list, double* z, double* b);
