#pragma once
// Work arrays kept from call to call by their one user (a worker context, or a
// relaxation, which only its worker's thread touches): grown when a call needs more,
// their contents not kept between calls, released with the owner. They spare the node
// path an allocation and a release per call. Each call site has a slot of its own, so
// two arrays live in one call chain never share a block.
#include <cstddef>
#include <cstring>

#include "runtime/malloc.h"

struct SolverEnv;

enum ScratchSlot : int {
  kScratchStagedCols,    // staged branching choice: candidate columns
  kScratchStagedSos,     // and violated SOS constraints
  kScratchFilterCols,    // staged filters: column scores
  kScratchFilterSos,     // and SOS scores
  kScratchBlockClasses,  // solved-block fixing: column classes
  kScratchBlockMarks,    // and entry marks
  kScratchProofRc,       // cutoff proof: reduced costs
  kScratchProofPi,       // duals
  kScratchProofRhs,      // right-hand sides
  kScratchProofSense,    // senses
  kScratchReliableCands, // reliability branching: candidates
  kScratchSlots
};

struct ScratchBlock {
  void* data;
  std::size_t bytes;
};
struct ScratchSet {
  ScratchBlock block[kScratchSlots];
};

// At least `bytes` bytes of the block (grown, contents lost, when smaller); NULL when
// memory runs out (the old block is released then).
void* scratch_reserve(SolverEnv* env, ScratchBlock* b, std::size_t bytes);
// Releases every block of the set (the set stays usable).
void scratch_release(SolverEnv* env, ScratchSet* set);

// One call's array of n elements of T, zeroed unless asked otherwise: the slot's kept
// block when the caller has a set (or an array of kept blocks), else a block of its own
// that goes with this object.
template <class T>
class ScratchArray {
 public:
  [[nodiscard]] bool get(SolverEnv* env, ScratchSet* set, int slot, std::size_t n) {
    return get(env, set ? set->block : nullptr, slot, n, true);
  }
  [[nodiscard]] bool get(SolverEnv* env, ScratchBlock* kept, int slot, std::size_t n, bool zeroed) {
    if (!kept) {
      if (!(zeroed ? own_.alloc_zeroed(env, n) : own_.alloc_unset(env, n))) return false;
      data_ = own_.data();
      return true;
    }
    data_ = static_cast<T*>(scratch_reserve(env, &kept[slot], sizeof(T) * (n > 0 ? n : 1)));
    if (!data_) return false;
    if (zeroed) std::memset(static_cast<void*>(data_), 0, sizeof(T) * n);
    return true;
  }
  T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  EnvBuffer<T> own_;
  T* data_ = nullptr;
};
