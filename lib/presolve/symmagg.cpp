// The colour refinement of rows and columns, and the symmetric aggregation pass built
// on it.
//
// The loop, in order: first classes of equal keys (columns: objective and bounds; rows:
// right-hand side and sense), the row-wise copy and the integer codes, one random hash
// per class number, line signatures, then rounds of class splits (columns, then rows)
// until both work stacks are empty or the round limit is reached, the renumbering and
// the exact check. Signatures change by hash differences when a line moves, and only
// classes whose partners moved are examined again. Every array is tracked and owned by
// the call until handed to the caller.
#include "presolve/symmagg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "presolve/preplog.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil_rows.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Finds rows and columns of a linear model that play the same role, and merges such columns into
// one. symmagg_refine_partition builds both partitions, and symmagg_aggregate_classes feeds it the
// working model and turns the classes into substitutions and row removals. In a partition, order
// holds the lines class by class, cls maps a line to its class and cstart maps a class to its
// first position, so a split only reorders one run. Signatures are only a filter: equal hashes
// suggest equal lines, and the exact check on the real coefficients decides the verdict.
constexpr int kParPreSymmPasses = param_row("QUOR_PAR_PRESYMMPASSES");
// The generator behind the class hashes starts here on every call: same input, same run.
constexpr std::uint64_t kHashSeed = 20090626;
// Scale of non-integral coefficients without a common divisor: 48 bits of the largest.
constexpr double kCodeScale = 281474976710656.0;  // 2^48
// More distinct magnitudes than this are not searched for a common divisor.
constexpr std::int64_t kMaxDivisorValues = 99999;
// Entries into singleton classes are dropped once they exceed this share of the entries.
constexpr double kDropShare = 0.2;
// A partition failing the exact check still passes as an approximation when each side
// keeps at most this many classes and a twentieth of its lines.
constexpr int kApproxMaxClasses = 100;
constexpr int kApproxLineShare = 20;
// A coarse partition keeps fewer classes than a fifth of the lines on both sides.
constexpr int kCoarseShare = 5;

// The counter is null when the caller passed no timer, so work is charged through this test and
// not added directly.
void add_work(double* work, double w) {
  if (work) *work += w;
}

// llround has no defined result outside the 64-bit range, so large products are clamped first. The
// bound 9.2e18 lies just below 2^63, about 9.223e18, which leaves room for the rounding of the
// double.
std::int64_t saturated_round(double v) {
  constexpr double kMax = 9.2e18;
  if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return std::llround(v);
}

// Equal within the refinement's tolerance, relative for large values (where the order
// of a summation alone moves the last bits).
bool same_value(double a, double b) { return std::fabs(a - b) <= kSymmTol * std::max(1.0, std::fabs(a)); }

// The tracked arrays of one partition, freed on every path unless handed out.
struct PartitionOwner {
  SolverEnv* env = nullptr;
  // While splitting goes on, the members of class c stand together in order from cstart[c], and
  // the run ends where cls changes. count is both the number of classes and the next free class
  // number.
  SymmPartition p{nullptr, nullptr, nullptr, 0};
  ~PartitionOwner() {
    malloc_free(env, p.cls);
    malloc_free(env, p.order);
    malloc_free(env, p.cstart);
  }
  // env is stored before the first allocation, so the destructor can release whatever was obtained
  // when a later one fails. cstart gets one slot more than the others because it also holds the
  // end position behind the last class.
  bool alloc(SolverEnv* e, int n) {
    env = e;
    const auto u = static_cast<std::size_t>(n) + 1;
    p.cls = static_cast<int*>(malloc_calloc(e, u, sizeof(int)));
    p.order = static_cast<int*>(malloc_calloc(e, u, sizeof(int)));
    p.cstart = static_cast<int*>(malloc_calloc(e, u + 1, sizeof(int)));
    return p.cls && p.order && p.cstart;
  }
};

struct StackOwner {
  SolverEnv* env = nullptr;
  IntStack* s = nullptr;
  ~StackOwner() { intstack_free(env, &s); }
};

// Only the three copies belong to this owner. The view in_use may point at them or at arrays owned
// by the refinement's buffers, so it is not freed here.
struct WorkingOwner {
  SolverEnv* env = nullptr;
  SymmWorkingAdjacency a{{nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr, nullptr};
  ~WorkingOwner() {
    malloc_free(env, a.start_copy);
    malloc_free(env, a.index_copy);
    malloc_free(env, a.code_copy);
  }
};

// Splits every class of the side by one real key: members sorted by key (ties by
// index), cut into runs whose keys stay within the tolerance of the run's first key.
// The first run keeps the class number; further runs take new numbers. Runs of one
// member are counted and marked on the side's stack.
void split_by_key(int n, const double* key, SymmPartition* p, IntStack* stack, int* singletons, double* work) {
  int* order = p->order;
  for (int s = 0; s < n;) {
    const int c = p->cls[order[s]];
    int e = s + 1;
    // One pass finds the end of the run and whether any key leaves the tolerance. A class that
    // stays whole is neither sorted nor renumbered, and a class of one always takes that way, so
    // its singleton is not counted again.
    bool differ = false;
    while (e < n && p->cls[order[e]] == c) {
      differ = differ || std::fabs(key[order[e]] - key[order[s]]) > kSymmTol;
      ++e;
    }
    add_work(work, 3.0 * (e - s));
    if (!differ) {
      s = e;
      continue;
    }
    // The tie by index makes the order, and with it the numbers of the new classes, independent of
    // how the sort treats equal keys. Sorting stays inside [s, e), so the runs of the other
    // classes keep their places.
    std::sort(order + s, order + e, [&](int x, int y) { return key[x] < key[y] || (key[x] == key[y] && x < y); });
    for (int r = s; r < e;) {
      int t = r + 1;
      while (t < e && key[order[t]] - key[order[r]] <= kSymmTol) ++t;
      add_work(work, 2.0 * (t - r - 1));
      // With count 4, a class 0 holding the keys 5, 1, 1, 3 sorts to 1, 1, 3, 5: the two members
      // with key 1 stay class 0, key 3 becomes class 4 and key 5 class 5.
      const int id = r == s ? c : p->count++;
      p->cstart[id] = r;
      if (id != c) {
        for (int q = r; q < t; ++q) p->cls[order[q]] = id;
        add_work(work, 2.0 * (t - r));
      }
      if (t - r == 1) {
        ++*singletons;
        intstack_mark(stack, id);
      }
      r = t;
    }
    s = e;
  }
  p->cstart[p->count] = n;
}

}  // namespace

// a and b must hold the same values in two orders, here column-wise and row-wise. The scale and
// the shift are taken from a alone and applied to both, so an entry gets the same code in either
// array.
int symmagg_integer_coefficients(SolverEnv* env, std::int64_t n, const double* a, const double* b,
                                 std::int64_t* code_a, std::int64_t* code_b, double* work) {
  // Starting at the tolerance and not at zero keeps the later division by big defined when every
  // coefficient is zero.
  double big = kSymmTol;
  bool integral = true;
  for (std::int64_t k = 0; k < n; ++k) {
    const double v = std::fabs(a[k]);
    big = std::max(big, v);
    // Adding the tolerance before the floor lets a value just below an integer pass: for 3 minus a
    // tiny error the floor is 3 and the difference negative. A value just above 3 leaves a
    // remainder below the tolerance and passes as well.
    if (v - std::floor(v + kSymmTol) >= kSymmTol) integral = false;
  }
  add_work(work, 2.0 * static_cast<double>(n));
  double scale = 1.0;
  if (!integral) {
    EnvBuffer<double> mags;
    if (!mags.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    for (std::int64_t k = 0; k < n; ++k) mags[static_cast<std::size_t>(k)] = std::fabs(a[k]);
    // Descending order lets the next loop drop duplicates in place: a magnitude is kept only if it
    // lies more than the tolerance below the last one kept, so kept never runs ahead of k.
    std::sort(mags.data(), mags.data() + n, [](double x, double y) { return x > y; });
    std::int64_t kept = 0;
    for (std::int64_t k = 0; k < n; ++k)
      if (kept == 0 || mags[static_cast<std::size_t>(k)] < mags[static_cast<std::size_t>(kept - 1)] - kSymmTol)
        mags[static_cast<std::size_t>(kept++)] = mags[static_cast<std::size_t>(k)];
    add_work(work, 2.0 * static_cast<double>(n));
    // This fallback maps the largest magnitude to 2^48; with a largest value of 8 the scale is
    // 2^45. A common divisor replaces it when one is found: with divisor 0.5 the values 0.5, 1.5
    // and 2 become the codes 1, 3 and 4.
    scale = kCodeScale / big;
    if (kept <= kMaxDivisorValues)
      if (const double d = misc_common_divisor(static_cast<int>(kept), mags.data()); d != 0) scale = 1.0 / d;
  }
  // The OR of all codes has as many trailing zero bits as the code with the fewest, which is the
  // largest power of two dividing them all. Negative codes fit in, since a number and its negative
  // have the same trailing zeros.
  std::uint64_t bits = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    code_a[k] = saturated_round(scale * a[k]);
    code_b[k] = saturated_round(scale * b[k]);
    bits |= static_cast<std::uint64_t>(code_a[k]);
  }
  add_work(work, 4.0 * static_cast<double>(n));
  // A common factor of two would waste hash bits, because products modulo 2^64 lose the top bits
  // of the hash for each trailing zero of the code. Codes 4, 12 and 8 give the OR 12, shift 2 and
  // the codes 1, 3 and 2. All-zero codes skip this, as a shift by 64 is undefined.
  if (bits != 0) {
    const int shift = std::countr_zero(bits);
    if (shift > 0) {
      for (std::int64_t k = 0; k < n; ++k) {
        code_a[k] >>= shift;
        code_b[k] >>= shift;
      }
      add_work(work, 2.0 * static_cast<double>(n));
    }
  }
  return 0;
}

// The signature is the sum of code times partner-class hash, modulo 2^64, so the order of the
// entries does not matter. A line with codes 2 and 3 into class 0 and a line with the single code
// 5 into class 0 both get 5 * hash[0], as the refinement wants: only the total per partner class
// counts.
std::uint64_t symmagg_line_signature(const SymmAdjacency& adj, const std::uint64_t* hash, const int* partner_cls,
                                     int line, double* work) {
  std::uint64_t sig = 0;
  const std::int64_t b = adj.start[line], e = adj.start[line + 1];
  for (std::int64_t k = b; k < e; ++k)
    sig += static_cast<std::uint64_t>(adj.code[k]) * hash[partner_cls[adj.index[k]]];
  add_work(work, 4.0 * static_cast<double>(e - b));
  return sig;
}

// Works until the side's stack is empty. sig must be up to date for this side on entry; while
// classes split, the partner side's signatures are corrected and its touched classes pushed, which
// prepares the call for the other side.
void symmagg_split_classes(int nlines, const SymmAdjacency& adj, const std::uint64_t* sig, SymmPartition* part,
                           IntStack* stack, int* singletons, std::int64_t* singleton_entries, const SymmPartner& partner,
                           const std::uint64_t* hash, int* scratch, double* work) {
  auto degree = [&](int l) { return adj.start[l + 1] - adj.start[l]; };
  for (int c = intstack_pop(stack); c != kIntStackEmpty; c = intstack_pop(stack)) {
    int* order = part->order;
    const int b = part->cstart[c];
    // The end of the class is found by scanning cls and not read from cstart[c + 1], because
    // classes are not numbered in the order of their positions once splits have taken new numbers.
    int e = b;
    bool equal = true;
    while (e < nlines && part->cls[order[e]] == c) {
      equal = equal && sig[order[e]] == sig[order[b]];
      ++e;
    }
    add_work(work, 3.0 * (e - b));
    if (equal) continue;
    std::sort(order + b, order + e, [&](int x, int y) { return sig[x] < sig[y] || (sig[x] == sig[y] && x < y); });
    // Runs of equal signature; the first run of largest degree sum keeps the number.
    int nruns = 0, keep = -1;
    // Starting below zero lets a run without any entries be chosen too, so keep is set for every
    // class that gets here. Leaving the run with the most entries in place saves the most work,
    // since only runs that change number walk their entries below.
    std::int64_t best = -1;
    for (int s = b; s < e;) {
      int t = s + 1;
      while (t < e && sig[order[t]] == sig[order[s]]) ++t;
      std::int64_t deg = 0;
      for (int q = s; q < t; ++q) deg += degree(order[q]);
      if (deg > best) best = deg, keep = s;
      scratch[nruns++] = s;
      s = t;
    }
    add_work(work, 4.0 * (e - b));
    for (int r = 0; r < nruns; ++r) {
      // scratch holds only where the runs start, so a run ends at the next start and the last one
      // at e. It must have room for one start per member of the class.
      const int s = scratch[r], t = r + 1 < nruns ? scratch[r + 1] : e;
      const int id = s == keep ? c : part->count++;
      part->cstart[id] = s;
      // A lone line cannot be split again. Its degree is the number of entries the other side
      // holds into this class, the amount symmagg_drop_marked_entries weighs before it thins the
      // other side's adjacency.
      if (t - s == 1) {
        ++*singletons;
        *singleton_entries += degree(order[s]);
        intstack_mark(stack, id);
      }
      if (id == c) continue;
      // A partner's signature already contains code * hash[c] for this line; adding code *
      // (hash[id] - hash[c]) turns that into code * hash[id] without a new sum. Unsigned
      // wrap-around makes this exact even when the difference is negative.
      const std::uint64_t delta = hash[id] - hash[c];
      for (int q = s; q < t; ++q) {
        const int l = order[q];
        for (std::int64_t k = adj.start[l]; k < adj.start[l + 1]; ++k) {
          const int p = adj.index[k];
          partner.sig[p] += delta * static_cast<std::uint64_t>(adj.code[k]);
          // The partner's signature has changed, so its class may now hold unequal lines and has
          // to be examined when the other side is split.
          intstack_push(partner.stack, partner.cls[p]);
        }
        add_work(work, 4.0 * static_cast<double>(degree(l)) + 3.0);
        part->cls[l] = id;
      }
    }
    part->cstart[part->count] = nlines;
  }
}

// An entry into a singleton class only serves to correct the signature of a line that is alone
// already and is no longer compared, so the split can do without it. Signatures built earlier keep
// their share of such entries, as they change by differences only.
int symmagg_drop_marked_entries(SolverEnv* env, int nlines, SymmWorkingAdjacency* adj, const int* partner_cls,
                                const IntStack* marks, std::int64_t* marked_entries, double* work) {
  // The view is copied by value because adj->in_use is replaced at the end while its old arrays
  // are still the source of the loop.
  const SymmAdjacency in = adj->in_use;
  const std::int64_t entries = in.start[nlines] - in.start[0];
  // Rewriting the adjacency costs a pass over all entries, so it waits until enough can go: with
  // 1000 entries, 200 marked ones are left in place and 201 start the copy.
  if (static_cast<double>(*marked_entries) <= kDropShare * static_cast<double>(entries)) return 0;
  // The copies are sized at the first drop, when the full adjacency is still in use. Later drops
  // need no more room, not even after a redraw has put the full vectors back, so they are
  // allocated once.
  if (!adj->start_copy) {
    const auto un = static_cast<std::size_t>(nlines) + 1, ue = static_cast<std::size_t>(entries) + 1;
    adj->start_copy = static_cast<std::int64_t*>(malloc_calloc(env, un, sizeof(std::int64_t)));
    adj->index_copy = static_cast<int*>(malloc_calloc(env, ue, sizeof(int)));
    adj->code_copy = static_cast<std::int64_t*>(malloc_calloc(env, ue, sizeof(std::int64_t)));
    // All three are released and cleared together, so that the owner's destructor finds no stale
    // pointer and a later call would not take a partial set for a complete one.
    if (!adj->start_copy || !adj->index_copy || !adj->code_copy) {
      malloc_free(env, adj->start_copy);
      malloc_free(env, adj->index_copy);
      malloc_free(env, adj->code_copy);
      adj->start_copy = nullptr;
      adj->index_copy = nullptr;
      adj->code_copy = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  // Writing never overtakes reading, so the copy may also be the adjacency in use.
  std::int64_t w = 0, from = in.start[0];
  for (int l = 0; l < nlines; ++l) {
    const std::int64_t to = in.start[l + 1];
    adj->start_copy[l] = w;
    for (std::int64_t k = from; k < to; ++k) {
      if (intstack_is_marked(marks, partner_cls[in.index[k]])) continue;
      adj->index_copy[w] = in.index[k];
      adj->code_copy[w] = in.code[k];
      ++w;
    }
    from = to;
  }
  adj->start_copy[nlines] = w;
  add_work(work, 3.0 * static_cast<double>(entries) + nlines);
  // The thinned view has no real values: splitting needs the codes only, and the exact check reads
  // the full adjacencies.
  adj->in_use = {adj->start_copy, adj->index_copy, adj->code_copy, nullptr};
  *marked_entries = 0;
  return 0;
}

// Numbers classes by the first line that belongs to them. Classes {2, 0, 2, 1} become {0, 1, 0, 2}
// with the order {0, 2, 1, 3}, so the first line in each run is the one with the lowest index.
int symmagg_renumber_classes(SolverEnv* env, int nlines, SymmPartition* part, double* work) {
  const auto u = static_cast<std::size_t>(nlines) + 1;
  EnvBuffer<int> map, fill;
  int* cls = static_cast<int*>(malloc_calloc(env, u, sizeof(int)));
  int* order = static_cast<int*>(malloc_calloc(env, u, sizeof(int)));
  if (!cls || !order || !map.alloc_zeroed(env, static_cast<std::size_t>(part->count) + 1) ||
      !fill.alloc_zeroed(env, static_cast<std::size_t>(part->count) + 2)) {
    malloc_free(env, cls);
    malloc_free(env, order);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (int c = 0; c < part->count; ++c) map[static_cast<std::size_t>(c)] = -1;
  int next = 0;
  for (int l = 0; l < nlines; ++l) {
    int& m = map[static_cast<std::size_t>(part->cls[l])];
    if (m < 0) m = next++;
    cls[l] = m;
    // Counting one slot to the right makes the running sum below turn fill[c] into the first
    // position of class c, which then serves as its write cursor.
    ++fill[static_cast<std::size_t>(m) + 1];
  }
  for (int c = 0; c < next; ++c) fill[static_cast<std::size_t>(c) + 1] += fill[static_cast<std::size_t>(c)];
  // Lines in index order land in index order inside their class's run.
  for (int l = 0; l < nlines; ++l) order[fill[static_cast<std::size_t>(cls[l])]++] = l;
  add_work(work, 5.0 * nlines);
  // The old arrays go only after the new ones are complete, so running out of memory leaves the
  // partition as it was. cstart is not rebuilt; a renumbered partition can be read through cls and
  // order but not split further.
  malloc_free(env, part->cls);
  malloc_free(env, part->order);
  malloc_free(env, part->cstart);
  part->cls = cls;
  part->order = order;
  part->cstart = nullptr;
  part->count = next;
  return 0;
}

// Compares every member of a class with the class's first member: attributes, the sense character,
// and the coefficient sums per partner class. Entries may sit in different partners as long as the
// sums agree. slot must be -1 throughout on entry and is so again on return, which lets the two
// sides share the buffers.
void symmagg_check_classes(int nlines, const SymmAdjacency& adj, const double* const attr[3], const char* chr,
                           const int* partner_cls, int npartner_classes, const SymmPartition& part, double* sums,
                           int* slot, int* used, int* differ, double* work) {
  *differ = 0;
  double* ref = sums;
  double* cur = sums + npartner_classes;
  int nused = 0;
  // Registers a partner class the first time it is met, so clearing and comparing touch only the
  // classes in use and not all of them. Setting ref to 0 as well makes a class met only by a later
  // member compare against zero and show as a difference.
  auto take = [&](int k) {
    if (slot[k] >= 0) return;
    slot[k] = nused;
    used[nused++] = k;
    ref[k] = cur[k] = 0;
  };
  for (int s = 0; s < nlines && !*differ;) {
    const int first = part.order[s];
    const int c = part.cls[first];
    int e = s + 1;
    while (e < nlines && part.cls[part.order[e]] == c) ++e;
    add_work(work, 2.0 * (e - s));
    if (e - s >= 2) {
      nused = 0;
      for (std::int64_t k = adj.start[first]; k < adj.start[first + 1]; ++k) {
        const int pc = partner_cls[adj.index[k]];
        take(pc);
        ref[pc] += adj.value[k];
      }
      add_work(work, 7.0 * static_cast<double>(adj.start[first + 1] - adj.start[first]));
      for (int q = s + 1; q < e && !*differ; ++q) {
        const int l = part.order[q];
        for (int a = 0; a < 3; ++a)
          if (attr[a] && !same_value(attr[a][first], attr[a][l])) *differ = 1;
        if (chr && chr[first] != chr[l]) *differ = 1;
        // cur is cleared for every registered class, also those this member does not touch, so a
        // coefficient sum only the first member has is compared with 0.
        for (int t = 0; t < nused; ++t) cur[used[t]] = 0;
        for (std::int64_t k = adj.start[l]; k < adj.start[l + 1]; ++k) {
          const int pc = partner_cls[adj.index[k]];
          take(pc);
          cur[pc] += adj.value[k];
        }
        for (int t = 0; t < nused; ++t)
          if (!same_value(ref[used[t]], cur[used[t]])) *differ = 1;
        add_work(work, 5.0 * static_cast<double>(adj.start[l + 1] - adj.start[l]) + 2.0 * nused + 5.0);
      }
      // Only the registered slots are reset, which keeps the cost tied to the entries read and not
      // to the number of partner classes.
      for (int t = 0; t < nused; ++t) slot[used[t]] = -1;
      add_work(work, 2.0 * nused);
    }
    s = e;
  }
}

int symmagg_verify_partition(SolverEnv* env, int nrows, int ncols, int row_base, int col_base,
                             const SymmAdjacency& rows, const SymmAdjacency& cols, const double* const row_attr[3],
                             const char* row_chr, const double* const col_attr[3], const char* col_chr,
                             const SymmPartition& row_part, const SymmPartition& col_part, double* work,
                             int* result) {
  *result = 0;
  // The same buffers serve rows against column classes and columns against row classes, so they
  // are sized by the larger class count; sums holds two values per class, one for the first member
  // and one for the member compared.
  const int most = std::max(row_part.count, col_part.count);
  EnvBuffer<double> sums;
  EnvBuffer<int> slot, used;
  if (!sums.alloc_zeroed(env, 2 * static_cast<std::size_t>(most) + 2) ||
      !slot.alloc_zeroed(env, static_cast<std::size_t>(most) + 1) ||
      !used.alloc_zeroed(env, static_cast<std::size_t>(most) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(slot.data(), slot.data() + most + 1, -1);
  int differ = 0;
  symmagg_check_classes(nrows, rows, row_attr, row_chr, col_part.cls, col_part.count, row_part, sums.data(),
                        slot.data(), used.data(), &differ, work);
  if (!differ)
    symmagg_check_classes(ncols, cols, col_attr, col_chr, row_part.cls, row_part.count, col_part, sums.data(),
                          slot.data(), used.data(), &differ, work);
  if (!differ) {
    *result = 1;
    return 0;
  }
  // The lines counted in the bases each form a class of their own and are taken out on both sides
  // of the test. With 1000 columns left, at most 50 classes pass, since 50 * 20 = 1000; from 2000
  // columns on, the cap of 100 classes binds. A positive parameter accepts the failed partition
  // without these limits.
  const int dc = col_part.count - col_base, dr = row_part.count - row_base;
  if (param_int<kParPreSymmPasses>(env) > 0 ||
      (dc * kApproxLineShare <= ncols - col_base && dr * kApproxLineShare <= nrows - row_base &&
       dc <= kApproxMaxClasses && dr <= kApproxMaxClasses))
    *result = -1;
  return 0;
}

namespace {

// The state of one refinement call: both partitions, their stacks, the hashes and the
// working adjacencies, all released on every return unless handed to the caller.
struct Refinement {
  SolverEnv* env = nullptr;
  WorkTimer* timer = nullptr;
  double* work = nullptr;
  int ncols = 0, nrows = 0;
  int removed_cols = 0, removed_rows = 0, excluded_cols = 0;
  int eligible_cols = 0, live_rows = 0;
  double ratio = 1.0;
  PartitionOwner cols, rows;
  StackOwner cstack, rstack;
  int col_single = 0, row_single = 0;
  std::int64_t col_single_entries = 0, row_single_entries = 0;
  // These are the full adjacencies with real values, kept for the exact check and for the second
  // redraw. The working views below start as the same arrays and may be thinned during the rounds.
  SymmAdjacency cadj{}, radj{};
  WorkingOwner cwork, rwork;
  EnvBuffer<std::uint64_t> weight, csig, rsig;
  EnvBuffer<int> scratch;
  // The generator state lives here and is not reset between draws, so a redraw gets new weights
  // while the whole call stays repeatable.
  std::uint64_t state = kHashSeed;

  // The classes of live rows and eligible columns together must stay below those
  // elements over the ratio for the refinement to be worth going on. Both sides count:
  // a reduction that keeps every row but merges the columns (or the reverse) still
  // shrinks the model.
  bool pays() const {
    // With 10 live rows, 10 eligible columns and a ratio of 2, 9 classes go on because 18 < 20,
    // while 10 classes stop because 20 is not below 20. Lines that were removed or excluded at the
    // start are alone in their classes and are not counted.
    const int classes = (rows.p.count - removed_rows) + (cols.p.count - removed_cols - excluded_cols);
    return classes * ratio < live_rows + eligible_cols;
  }

  // Fresh class weights (continuing the generator), every hash from the current
  // classes, every class of two or more on its stack, and the singleton entries counted.
  int draw() {
    const int ids = std::max(ncols, nrows) + 1;
    for (int c = 0; c < ids; ++c) {
      // The two halves of a weight are drawn in separate statements, which fixes which call of the
      // generator comes first.
      const auto hi = static_cast<std::uint64_t>(misc_rand_next(&state));
      weight[static_cast<std::size_t>(c)] = (hi << 32) + static_cast<std::uint64_t>(misc_rand_next(&state));
    }
    add_work(work, ids);
    const SymmAdjacency& ca = cwork.a.in_use;
    const SymmAdjacency& ra = rwork.a.in_use;
    // Both loops must run after the weights are complete and before any split, because
    // symmagg_split_classes only corrects signatures and relies on their starting value matching
    // weight and the current classes.
    for (int j = 0; j < ncols; ++j)
      csig[static_cast<std::size_t>(j)] = symmagg_line_signature(ca, weight.data(), rows.p.cls, j, work);
    for (int i = 0; i < nrows; ++i)
      rsig[static_cast<std::size_t>(i)] = symmagg_line_signature(ra, weight.data(), cols.p.cls, i, work);
    add_work(work, ncols + nrows);
    if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
    seed(cols.p, ncols, ca, cstack.s, col_single, removed_cols + excluded_cols, &col_single_entries);
    seed(rows.p, nrows, ra, rstack.s, row_single, removed_rows, &row_single_entries);
    return 0;
  }

  // Static because it serves both sides with the arguments swapped. Only classes of two or more
  // are pushed, as a single line has nothing to be separated from.
  static void seed(const SymmPartition& p, int n, const SymmAdjacency& adj, IntStack* st, int singles, int removed,
                   std::int64_t* entries) {
    for (int s = 0; s < n;) {
      const int c = p.cls[p.order[s]];
      int e = s + 1;
      while (e < n && p.cls[p.order[e]] == c) ++e;
      if (e - s >= 2) intstack_push(st, c);
      s = e;
    }
    // singles counts the lines set apart at the start too; when no others are alone, the walk over
    // the classes is skipped and the entry total stays as it is.
    if (singles <= removed) return;
    for (int s = 0; s < n;) {
      const int c = p.cls[p.order[s]];
      int e = s + 1;
      while (e < n && p.cls[p.order[e]] == c) ++e;
      if (e - s == 1) *entries += adj.start[p.order[s] + 1] - adj.start[p.order[s]];
      s = e;
    }
  }

  // The exact check of the current partition (classes need not be renumbered).
  int check(int* verdict) {
    // Rows are compared by right-hand side and sense, columns by objective and both bounds; a null
    // attribute slot is skipped. The full adjacencies are used here, so entries dropped from the
    // working views still count.
    const double* const col_attr[3] = {obj, lb, ub};
    const double* const row_attr[3] = {rhs, nullptr, nullptr};
    return symmagg_verify_partition(env, nrows, ncols, removed_rows, removed_cols, radj, cadj, row_attr, sense,
                                    col_attr, nullptr, rows.p, cols.p, work, verdict);
  }

  // Borrowed from the caller for the length of the call and not released here.
  const double *obj = nullptr, *lb = nullptr, *ub = nullptr, *rhs = nullptr;
  const char* sense = nullptr;
};

}  // namespace

// Ends early with kSymmNone and cleared outputs when too few lines can merge or the classes no
// longer pay. Otherwise status tells whether the partition is exact, coarse, approximate or
// failed, and only a partition that did not fail hands out arrays, which the caller then has to
// free.
int symmagg_refine_partition(SolverEnv* env, int ncols, int nrows, const std::int64_t* col_start, const int* col_len,
                             const int* row_index, const double* value, const double* obj, double ratio,
                             double work_limit, const double* lb, const double* ub, const double* rhs,
                             const char* sense, const int* col_status, const int* row_status, const char* col_type,
                             const unsigned* col_flags, int max_rounds, int check_round, int* out_ncol_classes,
                             int** out_col_class, int** out_col_order, int* out_nrow_classes, int** out_row_class,
                             int** out_row_order, int* status, WorkTimer* timer) {
  if (out_ncol_classes) *out_ncol_classes = 0;
  if (out_nrow_classes) *out_nrow_classes = 0;
  for (int** o : {out_col_class, out_col_order, out_row_class, out_row_order})
    if (o) *o = nullptr;
  *status = kSymmNone;
  if (ncols <= 0 || nrows <= 0) return 0;
  Refinement R;
  R.env = env, R.timer = timer, R.work = timer ? &timer->work : nullptr;
  R.ncols = ncols, R.nrows = nrows, R.ratio = ratio;
  R.obj = obj, R.lb = lb, R.ub = ub, R.rhs = rhs, R.sense = sense;
  // Every owner gets its environment before anything is allocated, so any of the returns below can
  // release through it.
  R.cols.env = R.rows.env = R.cstack.env = R.rstack.env = R.cwork.env = R.rwork.env = env;
  double* work = R.work;
  const double work0 = timer ? timer->work : 0.0;
  if (!R.cols.alloc(env, ncols) || !R.rows.alloc(env, nrows)) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = intstack_create(env, 0, ncols + 1, &R.cstack.s, work); rc != 0) return rc;
  if (int rc = intstack_create(env, 0, nrows + 1, &R.rstack.s, work); rc != 0) return rc;

  // Rows: the live equations, the other live rows, then every removed row alone.
  SymmPartition& rp = R.rows.p;
  // k is the next free position in the row order, shared by both passes and the loop over removed
  // rows, so the three groups lie one behind the other. With all rows live, 3 equations and 4
  // inequalities give class 0 at position 0 and class 1 at position 3.
  int k = 0;
  rp.count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int first = k;
    for (int i = 0; i < nrows; ++i)
      if ((!row_status || row_status[i] >= 0) && (sense[i] == '=') == (pass == 0)) rp.order[k++] = i;
    add_work(work, 3.0 * nrows);
    // An empty group takes no class number, so numbers stay dense and no class is without members.
    if (k == first) continue;
    rp.cstart[rp.count] = first;
    for (int q = first; q < k; ++q) rp.cls[rp.order[q]] = rp.count;
    if (k - first == 1) ++R.row_single, intstack_mark(R.rstack.s, rp.count);
    ++rp.count;
  }
  R.live_rows = k;
  for (int i = 0; i < nrows; ++i)
    if (row_status && row_status[i] < 0) {
      rp.order[k] = i;
      rp.cstart[rp.count] = k++;
      rp.cls[i] = rp.count;
      intstack_mark(R.rstack.s, rp.count++);
      ++R.row_single, ++R.removed_rows;
    }
  rp.cstart[rp.count] = nrows;
  // Without a live row there is nothing to refine by, and the status stays kSymmNone.
  if (R.live_rows == 0) return 0;
  split_by_key(nrows, rhs, &rp, R.rstack.s, &R.row_single, work);
  if (int rc = misc_check_limits(env, timer); rc != 0) return rc;

  // Columns: the eligible ones in class 0; removed and excluded ones from the end of the
  // order, each alone.
  SymmPartition& cp = R.cols.p;
  // Eligible columns fill the order from the front, the others from the back. For five columns
  // with column 1 removed and column 3 integer, the order becomes 0, 2, 4, 3, 1; column 1 is then
  // class 1 and column 3 class 2.
  int front = 0, back = ncols;
  cp.count = 1;
  for (int j = 0; j < ncols; ++j) {
    const bool removed = col_status && col_status[j] < 0;
    const bool excluded = !removed && ((col_type && col_type[j] != 'C') || (col_flags && col_flags[j] != 0));
    if (!removed && !excluded) {
      cp.order[front++] = j;
      cp.cls[j] = 0;
      continue;
    }
    R.removed_cols += removed;
    R.excluded_cols += excluded;
    cp.order[--back] = j;
  }
  add_work(work, 4.0 * ncols);
  R.eligible_cols = front;
  if (R.eligible_cols < 2) return 0;
  cp.cstart[0] = 0;
  for (int q = ncols - 1; q >= front; --q) {
    cp.cstart[cp.count] = q;
    cp.cls[cp.order[q]] = cp.count;
    intstack_mark(R.cstack.s, cp.count++);
    ++R.col_single;
  }
  cp.cstart[cp.count] = ncols;
  // Each key can only add classes, so the test after each one stops the call before the matrix is
  // copied when the bounds or costs alone already separate too much.
  for (const double* key : {obj, lb, ub}) {
    split_by_key(ncols, key, &cp, R.cstack.s, &R.col_single, work);
    if (!R.pays()) return 0;
  }
  if (int rc = misc_check_limits(env, timer); rc != 0) return rc;

  // The column-wise matrix (a compact copy when the columns have gaps), its row-wise
  // copy and the integer codes of both.
  const auto un = static_cast<std::size_t>(ncols) + 1, um = static_cast<std::size_t>(nrows) + 1;
  EnvBuffer<std::int64_t> cbeg, rbeg, ccode, rcode;
  EnvBuffer<int> cind, rind, rfill;
  EnvBuffer<double> cval, rval;
  if (!cbeg.alloc_zeroed(env, un)) return QRX_ERROR_OUT_OF_MEMORY;
  const int* mind = row_index;
  const double* mval = value;
  int gap = -1;
  // Looks for the first column whose end is not the start of the next. Without a gap the caller's
  // index and value arrays are used as they are, which spares copying them.
  if (col_len) {
    for (int j = 0; j + 1 < ncols && gap < 0; ++j)
      if (col_start[j] + col_len[j] != col_start[j + 1]) gap = j;
    add_work(work, 2.0 * (gap < 0 ? ncols : gap + 1));
  }
  std::int64_t nnz = 0;
  if (gap >= 0) {
    for (int j = 0; j < ncols; ++j) nnz += col_len[j];
    if (!cind.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1) ||
        !cval.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::int64_t q = 0;
    for (int j = 0; j < ncols; ++j) {
      cbeg[static_cast<std::size_t>(j)] = q;
      for (std::int64_t t = col_start[j]; t < col_start[j] + col_len[j]; ++t, ++q) {
        cind[static_cast<std::size_t>(q)] = row_index[t];
        cval[static_cast<std::size_t>(q)] = value[t];
      }
    }
    cbeg[static_cast<std::size_t>(ncols)] = q;
    add_work(work, 2.0 * static_cast<double>(nnz) + 3.0 * ncols);
    mind = cind.data();
    mval = cval.data();
  } else {
    for (int j = 0; j < ncols; ++j) cbeg[static_cast<std::size_t>(j)] = col_start[j];
    // The end of the last column comes from its length when lengths are given; only without them
    // is col_start[ncols] read, so a caller without lengths must supply that extra start.
    cbeg[static_cast<std::size_t>(ncols)] = col_len ? col_start[ncols - 1] + col_len[ncols - 1] : col_start[ncols];
    nnz = cbeg[static_cast<std::size_t>(ncols)] - cbeg[0];
  }
  if (nnz == 0) return 0;
  // Entries used in place need not begin at position 0. The column codes are allocated for base +
  // nnz so that one index addresses index, value and code of the same entry.
  const std::int64_t base = cbeg[0];
  const auto ue = static_cast<std::size_t>(nnz) + 1;
  if (!rind.alloc_zeroed(env, ue) || !rval.alloc_zeroed(env, ue) || !rbeg.alloc_zeroed(env, um) ||
      !rfill.alloc_zeroed(env, um) || !ccode.alloc_zeroed(env, static_cast<std::size_t>(base + nnz) + 1) ||
      !rcode.alloc_zeroed(env, ue))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Counting each row one slot to the right and summing gives the row starts. rfill is a separate
  // set of cursors, so rbeg still holds the starts after the entries are placed; walking the
  // columns in order leaves each row sorted by column.
  for (std::int64_t t = base; t < base + nnz; ++t) ++rbeg[static_cast<std::size_t>(mind[t]) + 1];
  for (int i = 0; i < nrows; ++i) rbeg[static_cast<std::size_t>(i) + 1] += rbeg[static_cast<std::size_t>(i)];
  for (int i = 0; i < nrows; ++i) rfill[static_cast<std::size_t>(i)] = static_cast<int>(rbeg[static_cast<std::size_t>(i)]);
  for (int j = 0; j < ncols; ++j)
    for (std::int64_t t = cbeg[static_cast<std::size_t>(j)]; t < cbeg[static_cast<std::size_t>(j) + 1]; ++t) {
      const auto dst = static_cast<std::size_t>(rfill[static_cast<std::size_t>(mind[t])]++);
      rind[dst] = j;
      rval[dst] = mval[t];
    }
  add_work(work, 4.0 * static_cast<double>(nnz) + ncols + nrows);
  if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
  // Codes of the column-wise entries sit at the entries' own positions.
  if (int rc = symmagg_integer_coefficients(env, nnz, mval + base, rval.data(), ccode.data() + base, rcode.data(),
                                            work);
      rc != 0)
    return rc;
  R.cadj = {cbeg.data(), mind, ccode.data(), mval};
  R.radj = {rbeg.data(), rind.data(), rcode.data(), rval.data()};
  // Both working views begin as the full adjacencies. Replacing a view later leaves cadj and radj
  // untouched.
  R.cwork.a.in_use = R.cadj;
  R.rwork.a.in_use = R.radj;

  // Rounds of splits, with at most two redraws of the weights when the partition settles
  // but fails the exact check (a hash collision kept two lines together).
  const int ids = std::max(ncols, nrows) + 1;
  if (!R.weight.alloc_zeroed(env, static_cast<std::size_t>(ids)) || !R.csig.alloc_zeroed(env, un) ||
      !R.rsig.alloc_zeroed(env, um) || !R.scratch.alloc_zeroed(env, std::max(un, um)))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = R.draw(); rc != 0) return rc;
  int round = 0, redraws = 0, verdict = 0;
  bool early = false;
  // round is not reset by a redraw, so max_rounds limits the rounds over all draws together.
  for (;;) {
    bool settled = false;
    for (; round < max_rounds; ++round) {
      const int counts = cp.count + rp.count;
      if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
      // The row stack's marks tell which row classes are single, so the columns lose their entries
      // into those rows before they are split. The row half below does the same with the marks of
      // the columns.
      if (int rc = symmagg_drop_marked_entries(env, ncols, &R.cwork.a, rp.cls, R.rstack.s, &R.row_single_entries,
                                               work);
          rc != 0)
        return rc;
      symmagg_split_classes(ncols, R.cwork.a.in_use, R.csig.data(), &cp, R.cstack.s, &R.col_single,
                            &R.col_single_entries, {R.rsig.data(), rp.cls, R.rstack.s}, R.weight.data(),
                            R.scratch.data(), work);
      // Before any redraw, too many classes simply means no result. After a redraw the loop stops
      // splitting instead and lets the exact check judge the partition reached.
      if (!R.pays()) {
        if (redraws == 0) return 0;
        settled = true;
        break;
      }
      if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
      if (int rc = symmagg_drop_marked_entries(env, nrows, &R.rwork.a, cp.cls, R.cstack.s, &R.col_single_entries,
                                               work);
          rc != 0)
        return rc;
      symmagg_split_classes(nrows, R.rwork.a.in_use, R.rsig.data(), &rp, R.rstack.s, &R.row_single,
                            &R.row_single_entries, {R.csig.data(), cp.cls, R.cstack.s}, R.weight.data(),
                            R.scratch.data(), work);
      if (!R.pays()) {
        if (redraws == 0) return 0;
        settled = true;
        break;
      }
      // A round in which neither side gained a class means all signatures agree within their
      // classes, so more rounds with these weights would change nothing.
      if (cp.count + rp.count == counts) {
        settled = true;
        break;
      }
      // Leaves settled false: the partition is still checked once, but a failed check is then
      // final and brings no redraw.
      if (work_limit < 1e100 && timer && timer->work - work0 >= work_limit) break;
      const int dr = rp.count - R.removed_rows, dc = cp.count - R.removed_cols;
      // Rounds count from 0, so a check_round of 3 checks after the round with index 2. The exact
      // check costs a pass over the matrix, so it is tried early only when both sides have few
      // classes, and any verdict but 0 ends the refinement.
      if (check_round > 0 && round == check_round - 1 && dr * kApproxLineShare <= R.live_rows &&
          dc * kApproxLineShare <= ncols - R.removed_cols && dr <= kApproxMaxClasses && dc <= kApproxMaxClasses) {
        if (int rc = R.check(&verdict); rc != 0) return rc;
        if (verdict != 0) {
          early = settled = true;
          break;
        }
      }
    }
    // Every column is alone, so no two can be merged and the exact check is not worth its cost.
    if (cp.count == ncols) return 0;
    if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
    if (!early)
      if (int rc = R.check(&verdict); rc != 0) return rc;
    // A redraw needs a settled partition that failed, a further round to use it and fewer than two
    // redraws so far.
    if (verdict != 0 || !settled || round >= max_rounds - 1 || redraws >= 2) break;
    // A redraw keeps the partition; the second one works on the full vectors again.
    ++redraws;
    // The first redraw signs the lines from the thinned views, where a difference that lies only
    // in dropped entries cannot show. The full vectors bring those entries back into the
    // signatures.
    if (redraws == 2) {
      R.cwork.a.in_use = R.cadj;
      R.rwork.a.in_use = R.radj;
    }
    if (int rc = R.draw(); rc != 0) return rc;
    ++round;
  }

  if (verdict == 0) {
    *status = kSymmFailed;
    return 0;
  }
  if (verdict == 1) {
    // Whole-number division: with 100 columns and 60 rows left, coarse means fewer than 20 column
    // classes and fewer than 12 row classes.
    const bool coarse = cp.count < (ncols - R.removed_cols) / kCoarseShare &&
                        rp.count < (nrows - R.removed_rows) / kCoarseShare;
    *status = coarse ? kSymmCoarse : kSymmFound;
  } else {
    *status = kSymmApproximate;
  }
  // Renumbering depends on the class array being asked for. An order requested alone is handed out
  // in the order the splits left.
  if (out_col_class)
    if (int rc = symmagg_renumber_classes(env, ncols, &cp, work); rc != 0) return rc;
  if (out_row_class)
    if (int rc = symmagg_renumber_classes(env, nrows, &rp, work); rc != 0) return rc;
  if (out_ncol_classes) *out_ncol_classes = cp.count;
  if (out_nrow_classes) *out_nrow_classes = rp.count;
  // Clearing the owner's pointer passes ownership on; an array not asked for stays with the owner
  // and is freed on return.
  auto hand = [](int** out, int*& mine) {
    if (!out) return;
    *out = mine;
    mine = nullptr;
  };
  hand(out_col_class, cp.cls);
  hand(out_col_order, cp.order);
  hand(out_row_class, rp.cls);
  hand(out_row_order, rp.order);
  return 0;
}

namespace {

// The column-wise matrix the refinement reads from a working model in entry lists.
struct ListMatrix {
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> index;
  EnvBuffer<double> value;
};

// Compacts compressed column storage in place: live columns keep their entries in live
// rows, removed columns become empty, the starts run without gaps.
void compact_compressed(PresolveWork* w) {
  std::int64_t pos = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    // The old start is read before it is overwritten with the new one. Compacting in place relies
    // on the columns lying in storage in index order, so that pos does not run into entries still
    // to be read.
    const std::int64_t from = w->ccol_start[j];
    const int stored = w->ccol_len[j];
    w->ccol_start[j] = pos;
    if (w->col_len[j] <= 0) {
      w->ccol_len[j] = 0;
      prepwork_add_work(w, 3.0);
      continue;
    }
    // As many stored entries as live ones means none has to be dropped, so the block moves as a
    // whole. The old and the new place may overlap, hence memmove.
    if (stored == w->col_len[j]) {
      if (from != pos) {
        std::memmove(w->ccol_row + pos, w->ccol_row + from, sizeof(int) * static_cast<std::size_t>(stored));
        std::memmove(w->ccol_val + pos, w->ccol_val + from, sizeof(double) * static_cast<std::size_t>(stored));
        prepwork_add_work(w, 2.0 * stored);
      }
      pos += stored;
    } else {
      for (std::int64_t t = from; t < from + stored; ++t) {
        const int r = w->ccol_row[t];
        if (r < 0 || w->row_len[r] < 0) continue;
        w->ccol_row[pos] = r;
        w->ccol_val[pos] = w->ccol_val[t];
        ++pos;
      }
      prepwork_add_work(w, 4.0 * stored);
    }
    w->ccol_len[j] = static_cast<int>(pos - w->ccol_start[j]);
    prepwork_add_work(w, 3.0);
  }
  w->ccol_start[w->num_cols] = pos;
}

// Builds the refinement's matrix from the entry lists; *eligible the live continuous
// flag-free columns. 0 or 10001.
int list_matrix(SolverEnv* env, PresolveWork* w, ListMatrix* m, int* eligible) {
  const int n = w->num_cols;
  std::int64_t entries = 0;
  *eligible = 0;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    entries += w->col_len[j];
    *eligible += (!w->vtype || w->vtype[j] == 'C') && (!w->col_flags || w->col_flags[j] == 0);
  }
  // Returns before allocating, so the matrix is empty in this case and the caller has to test
  // eligible before using it.
  if (*eligible == 0) return 0;
  if (!m->start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !m->index.alloc_zeroed(env, static_cast<std::size_t>(entries) + 1) ||
      !m->value.alloc_zeroed(env, static_cast<std::size_t>(entries) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t q = 0;
  for (int j = 0; j < n; ++j) {
    m->start[static_cast<std::size_t>(j)] = q;
    if (w->col_len[j] < 0) continue;
    for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col) {
      // Nodes with a negative column are skipped, and the second test keeps the writes inside the
      // arrays should a list be longer than the column lengths promised.
      if (e->col < 0 || q >= entries) continue;
      m->index[static_cast<std::size_t>(q)] = e->row;
      m->value[static_cast<std::size_t>(q)] = e->value;
      ++q;
    }
  }
  m->start[static_cast<std::size_t>(n)] = q;
  prepwork_add_work(w, 2.0 * static_cast<double>(q) + n);
  return 0;
}

// Receives the arrays the refinement hands over and frees them on every return. Pointers that were
// not requested or not filled stay null.
struct ClassArrays {
  SolverEnv* env;
  int* col_class = nullptr;
  int* col_order = nullptr;
  int* row_class = nullptr;
  int* row_order = nullptr;
  ~ClassArrays() {
    for (int* a : {col_class, col_order, row_class, row_order}) malloc_free(env, a);
  }
};

}  // namespace

// Runs the refinement on the working model and, when asked to aggregate, replaces the members of
// each column class by its first member and then removes the repeated rows. The status is reported
// even when nothing is merged.
int symmagg_aggregate_classes(SolverEnv* env, PresolveWork* w, int max_rounds, int aggregate, int* status_out,
                              double ratio, double work_limit, int* merged) {
  *status_out = kSymmNone;
  if (merged) *merged = 0;
  const int n = w->num_cols, m = w->num_rows;
  if (n <= 0 || m <= 0) return 0;
  const std::int64_t* start = nullptr;
  const int* len = nullptr;
  const int* index = nullptr;
  const double* value = nullptr;
  ListMatrix lists;
  if (w->compressed_only) {
    compact_compressed(w);
    start = w->ccol_start;
    len = w->ccol_len;
    index = w->ccol_row;
    value = w->ccol_val;
  } else {
    // With every column binary or integer no column is eligible, so the entry lists need not be
    // walked.
    if (w->num_binary + w->num_integer >= n) return 0;
    int eligible = 0;
    if (int rc = list_matrix(env, w, &lists, &eligible); rc != 0) return rc;
    if (eligible == 0) return 0;
    start = lists.start.data();
    index = lists.index.data();
    value = lists.value.data();
  }
  // Substitution works on the entry lists only: compressed storage is only tested.
  const bool merge = aggregate != 0 && !w->compressed_only;
  ClassArrays ca{env};
  int ncol_classes = 0, nrow_classes = 0;
  // The live lengths double as status arrays, since a negative length marks a removed line. The
  // check round of 0 turns the early check off, and null outputs keep a mere test from renumbering
  // classes nobody reads.
  if (int rc = symmagg_refine_partition(
          env, n, m, start, len, index, value, w->obj, ratio, work_limit, w->lb, w->ub, w->rhs, w->sense, w->col_len,
          w->row_len, w->vtype, reinterpret_cast<const unsigned*>(w->col_flags), max_rounds, 0, &ncol_classes,
          merge ? &ca.col_class : nullptr, merge ? &ca.col_order : nullptr, &nrow_classes,
          merge ? &ca.row_class : nullptr, merge ? &ca.row_order : nullptr, status_out, w->work_counter);
      rc != 0)
    return rc;
  if (*status_out < kSymmFound || !merge || !ca.col_class || !ca.row_class) return 0;

  // Each class of two or more columns maps onto its first member. A class whose bounds
  // are not implied by the first member's (equal only within the tolerance) stays.
  EnvBuffer<int> target;
  if (!target.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  // -1 means the column stays; any other value is the column that replaces it.
  std::fill(target.data(), target.data() + n, -1);
  int classes = 0, wanted = 0;
  bool all_taken = true;
  for (int s = 0; s < n;) {
    const int first = ca.col_order[s];
    int e = s + 1;
    while (e < n && ca.col_class[ca.col_order[e]] == ca.col_class[first]) ++e;
    if (e - s >= 2) {
      bool implied = true;
      for (int q = s + 1; q < e; ++q) {
        const int j = ca.col_order[q];
        // The first member stands for all, so its interval must lie inside each member's. If it
        // has the upper bound 1 and another member one slightly below 1, the whole class is left
        // alone, because the substitution would loosen that bound.
        implied = implied && w->lb[j] <= w->lb[first] && w->ub[j] >= w->ub[first];
      }
      if (!implied) {
        all_taken = false;
      } else {
        // The list handed over begins with the first member itself and so has e - s entries, while
        // only the other e - s - 1 columns get a target. It reads ca.col_order, which lives until
        // the function returns.
        if (int rc = preputil_push_index_list(env, w, first, e - s, ca.col_order + s); rc != 0) return rc;
        for (int q = s + 1; q < e; ++q) target[static_cast<std::size_t>(ca.col_order[q])] = first;
        wanted += e - s - 1;
        ++classes;
      }
    }
    prepwork_add_work(w, 3.0 * (e - s));
    s = e;
  }
  if (classes == 0) return 0;
  if (int rc = prepsubst_apply_substitutions(w, env, target.data(), nullptr, nullptr); rc != 0) return rc;
  int done = 0;
  // Targets are counted again after the call, because a column whose target is no longer set was
  // not substituted; the comparison with wanted below depends on this.
  for (int j = 0; j < n; ++j) done += target[static_cast<std::size_t>(j)] >= 0;
  // Counts classes and not columns, and is set even when the rows are left in place.
  if (merged) *merged = classes;
  // The rows of a class are equal only once every member of every class was substituted.
  if (!all_taken || done != wanted) return 0;
  // With both columns in one class, x1 + 2 x2 <= 3 and 2 x1 + x2 <= 3 both turn into 3 x1 <= 3, so
  // one row per class is enough. The first is kept, and rows that are already gone are passed
  // over.
  for (int s = 0; s < m;) {
    const int first = ca.row_order[s];
    int e = s + 1;
    while (e < m && ca.row_class[ca.row_order[e]] == ca.row_class[first]) ++e;
    for (int q = s + 1; q < e; ++q)
      if (w->row_len[ca.row_order[q]] >= 0) preputil_remove_row(w, ca.row_order[q]);
    s = e;
  }
  return 0;
}
