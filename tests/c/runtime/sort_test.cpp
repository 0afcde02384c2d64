// The sort kernels against a plain reference transcription of the algorithm that
// works on element ids through a comparator. Equal keys must come out in the same
// order as the reference puts them, so every companion is checked position by
// position, not only the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "quorix_c.h"
#include "runtime/sort.h"

namespace {

using Rng = std::mt19937_64;

// Reference quicksort over element ids; before(x, y) compares the keys of ids x, y.
struct RefSort {
  // Must be a strict order: two ids are equal when neither is before the other. It sees ids and
  // not positions, so its answers stay valid while elements move.
  std::function<bool(int, int)> before;
  // Ranges shorter than this go straight to the shell sort; the cut8 wrappers are compared with 8.
  int cut = 100;
  std::vector<int> a;
  int partitions = 0;
  // Highest value d reached. The adversary test uses it to prove that its input really hits the
  // depth limit.
  int max_depth = 0;

  bool not_after(int x, int y) const { return !before(y, x); }

  // Sorts the half-open range [lo, hi). Ranges of 0 or 1 elements start with gap 0 and are left
  // alone.
  void shell(int lo, int hi) {
    int g = (hi - lo) / 2;
    while (g > 0) {
      for (int j = lo + g; j < hi; ++j) {
        int v = a[j], k = j;
        // The strict comparison keeps equal elements in order within one gap chain, yet a larger
        // gap can still carry an element past an equal one in another chain. The result is
        // therefore fixed but not stable.
        while (k - g >= lo && before(v, a[k - g])) {
          a[k] = a[k - g];
          k -= g;
        }
        a[k] = v;
      }
      // Dividing 2 by 2.2 would truncate to 0 and skip the final pass with gap 1, which is the one
      // that guarantees sorted output. Twelve elements use gaps 6, 2 and 1.
      g = (g == 2) ? 1 : static_cast<int>(static_cast<double>(g) / 2.2);
    }
  }

  void kernel(int lo, int hi, int d) {
    // The depth limit overrides the size: past 49 even a large range is finished by the shell
    // sort, which bounds the damage of bad pivots.
    if (d > 49 || hi - lo < cut) return shell(lo, hi);
    while (true) {
      // d grows with every partition, including those made by looping on the larger side, so it
      // counts partitions on the way to a range and not just nested calls.
      d += 1;
      partitions += 1;
      max_depth = std::max(max_depth, d);
      int n = hi - lo;
      int f = a[lo], m = a[lo + n / 2], l = a[hi - 1];
      int p;  // the id whose key is the pivot
      // Picks the median of the first, middle and last keys. For keys 3, 9, 5 the first two tests
      // fail, and since the first is before the middle, the last one is taken. p stays an id, so
      // the pivot's key remains known after its element has moved.
      if ((not_after(m, f) && not_after(f, l)) || (not_after(l, f) && not_after(f, m)))
        p = f;
      else if (not_after(f, m) && not_after(m, l))
        p = m;
      else if (before(m, l) || before(f, m))
        p = l;
      else
        p = m;
      // Invariant of the scan: [lo, lt) is before the pivot, [lt, i) equals it, [i, gt) is unseen
      // and [gt, hi) is after it.
      int lt = lo, i = lo, gt = hi;
      // Smaller elements at the front are already in place and need no swap. The scan needs no
      // bound because it stops at the pivot's own element at the latest.
      while (before(a[i], p)) {
        i++;
        lt++;
      }
      while (i < gt) {
        int e = a[i];
        if (before(e, p)) {
          // a[lt] is the first element equal to the pivot, or a[i] itself when there is none yet,
          // so the swap keeps both blocks contiguous.
          std::swap(a[i], a[lt]);
          lt++;
          i++;
        } else if (!before(p, e)) {
          i++;
        } else {
          // gt moves down before its element is looked at, because a[gt] already belongs to the
          // right block.
          gt--;
          while (before(p, a[gt]) && i < gt) gt--;
          // Here gt equals i, so the element at i, known to be after the pivot, has become the
          // first of the right block and nothing has to move.
          if (i >= gt) break;
          int w = a[gt];
          if (!before(w, p) && !before(p, w)) {
            a[i] = w;
            a[gt] = e;
            i++;
          } else {
            // Three-way rotation: w goes to the end of the smaller block, the equal element it
            // displaces goes to i, and e goes to the right block. Two plain swaps in another order
            // could change how ties come out, so the steps matter.
            a[i] = a[lt];
            a[lt] = w;
            a[gt] = e;
            lt++;
            i++;
          }
        }
      }
      // Recursing into the smaller side keeps the call stack shallow, since that side is at most
      // half the range. The block equal to the pivot is in neither side and is finished.
      if (lt - lo <= hi - gt) {
        kernel(lo, lt, d);
        lo = gt;
      } else {
        kernel(gt, hi, d);
        hi = lt;
      }
      if (!(d <= 49 && hi - lo >= cut)) return shell(lo, hi);
    }
  }

  // perm[p] = the original position of the element that ends at p.
  std::vector<int> run(int n) {
    // The ids start as the identity, so a RefSort can be run again, but partitions and max_depth
    // carry on from the earlier run.
    a.resize(n);
    for (int i = 0; i < n; ++i) a[i] = i;
    if (n > 0) kernel(0, n, 0);
    return a;
  }
};

template <class T>
void expect_permuted(const std::vector<T>& orig, const std::vector<T>& now,
                     const std::vector<int>& perm, const char* what) {
  // A failed ASSERT leaves this helper and not the calling test, which has to ask HasFatalFailure
  // itself. The bytes are compared, so 0.0 and -0.0 count as different and show when tied elements
  // were exchanged.
  ASSERT_EQ(orig.size(), now.size());
  for (std::size_t p = 0; p < now.size(); ++p)
    ASSERT_EQ(std::memcmp(&now[p], &orig[perm[p]], sizeof(T)), 0)
        << what << " differs at position " << p << " of " << now.size();
}

// Companion and key values. Keys come from few distinct values so ties are common.
template <class T>
std::vector<T> gen(Rng& r, int n, int spread) {
  std::vector<T> v(n);
  // There are 2 * spread + 1 possible values, so spread 1 gives three distinct keys and long runs
  // of ties.
  std::uniform_int_distribution<int> d(-spread, spread);
  for (int i = 0; i < n; ++i) {
    // Random bit patterns serve as pointers; they are moved and compared as bytes, never
    // dereferenced.
    if constexpr (std::is_same_v<T, void*>)
      v[i] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(r()));
    else if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, SortQuad>)
      v[i] = static_cast<T>(d(r)) / static_cast<T>(4);  // quarters: exact, with -0.0 below
    else if constexpr (sizeof(T) == 8)  // spans the sign bit: unsigned keys must not compare signed
      v[i] = static_cast<T>(static_cast<std::int64_t>(d(r)) * 0x100000007LL);
    else
      v[i] = static_cast<T>(d(r));
  }
  if constexpr (std::is_floating_point_v<T>)
    for (int i = 0; i < n; i += 7)
      if (v[i] == 0) v[i] = -0.0;  // equal to 0.0 for the order, but a different bit pattern
  return v;
}

struct Asc {
  template <class K>
  static bool before(const K& a, const K& b) { return a < b; }
};
// Descending order swaps the operands. Negating Asc would make equal keys come before each other
// and break the strict order that the kernel needs.
struct Desc {
  template <class K>
  static bool before(const K& a, const K& b) { return b < a; }
};

// The low part is added with its sign, so it can borrow from the high part: (1, -1) gives
// 0xFFFFFFFF, which lies above (0, 5) and just below (1, 0).
std::uint64_t pair_key(std::uint64_t hi32, std::int64_t lo) {
  return (hi32 << 32) + static_cast<std::uint64_t>(lo);
}
template <class T>
std::uint64_t hi_part(T v) {
  // Going through unsigned char makes byte 0xFF count as 255 whether or not plain char is signed;
  // a wider -1 becomes 0xFFFFFFFF.
  if constexpr (std::is_same_v<T, char>) return static_cast<unsigned char>(v);
  return static_cast<std::uint32_t>(v);
}
template <class T>
std::int64_t lo_part(T v) {
  // Characters are widened without sign, while other types are read as signed 32-bit values, so an
  // unsigned 0xFFFFFFFF counts as -1 here.
  if constexpr (std::is_same_v<T, char>) return static_cast<unsigned char>(v);
  return static_cast<std::int32_t>(v);
}

// A wrapper whose first array is the key; the rest are moved with it.
template <class Ord, int Cut = 100, bool Abs = false, class K, class... C>
void direct_case(Rng& r, int n, int spread, void (*fn)(int, K*, C*...)) {
  // Key and companion types are deduced from the wrapper's signature, so one template serves
  // wrappers with any number of companions. Cut and Abs cannot be deduced and must be given to fit
  // the wrapper.
  std::vector<K> key = gen<K>(r, n, spread);
  // A braced list is evaluated from left to right, so the companions draw from the generator in a
  // fixed order and a seed always gives the same data.
  std::tuple<std::vector<C>...> comp{gen<C>(r, n, 1000000)...};
  const auto okey = key;
  const auto ocomp = comp;
  RefSort ref;
  ref.cut = Cut;
  // The comparator reads the saved copy, since fn rearranges key itself. With Abs the magnitudes
  // are compared, but the elements checked later keep their signs.
  ref.before = [&](int i, int j) {
    if constexpr (Abs)
      return Ord::before(okey[i] < 0 ? -okey[i] : okey[i], okey[j] < 0 ? -okey[j] : okey[j]);
    else
      return Ord::before(okey[i], okey[j]);
  };
  const auto perm = ref.run(n);
  std::apply([&](auto&... c) { fn(n, key.data(), c.data()...); }, comp);
  expect_permuted(okey, key, perm, "key");
  // The outer call unpacks the original arrays and the inner one the sorted arrays; the fold then
  // checks them pairwise against the same permutation.
  std::apply([&](const auto&... o) {
    std::apply([&](const auto&... c) { (expect_permuted(o, c, perm, "companion"), ...); }, comp);
  }, ocomp);
}

// A wrapper whose first two arrays form the pair key; the rest are moved with them.
template <class Ord, class H, class L, class... C>
void pair_case(Rng& r, int n, int spread, void (*fn)(int, H*, L*, C*...)) {
  std::vector<H> hi = gen<H>(r, n, spread);
  std::vector<L> lo = gen<L>(r, n, spread);
  for (int i = 0; i < n; i += 11) hi[i] = static_cast<H>(-1);  // 0xFFFFFFFF as unsigned
  std::tuple<std::vector<C>...> comp{gen<C>(r, n, 1000000)...};
  const auto ohi = hi;
  const auto olo = lo;
  const auto ocomp = comp;
  RefSort ref;
  // The two key arrays are compared as one 64-bit number, not field by field, because a negative
  // low part changes the order across different high parts.
  ref.before = [&](int i, int j) {
    return Ord::before(pair_key(hi_part(ohi[i]), lo_part(olo[i])),
                       pair_key(hi_part(ohi[j]), lo_part(olo[j])));
  };
  const auto perm = ref.run(n);
  std::apply([&](auto&... c) { fn(n, hi.data(), lo.data(), c.data()...); }, comp);
  expect_permuted(ohi, hi, perm, "high key");
  expect_permuted(olo, lo, perm, "low key");
  std::apply([&](const auto&... o) {
    std::apply([&](const auto&... c) { (expect_permuted(o, c, perm, "companion"), ...); }, comp);
  }, ocomp);
}

// Index array: a shuffled selection of key positions, with repeats.
template <class I>
std::vector<I> gen_index(Rng& r, int n, int nkeys) {
  std::vector<I> idx(n);
  std::uniform_int_distribution<int> d(0, nkeys - 1);
  // Positions may repeat, and two entries that name the same key are ties. They look alike in the
  // index array, so their order shows in the companions alone.
  for (auto& x : idx) x = static_cast<I>(d(r));
  return idx;
}

template <class Ord, class K, class... C>
void index_case(Rng& r, int n, int spread, void (*fn)(int, const K*, int*, C*...)) {
  // Five more keys than index entries: the range of positions is valid even for n = 0, and some
  // keys are never referred to.
  const int nkeys = n + 5;
  const std::vector<K> key = gen<K>(r, nkeys, spread);
  const auto okey = key;
  std::vector<int> idx = gen_index<int>(r, n, nkeys);
  std::tuple<std::vector<C>...> comp{gen<C>(r, n, 1000000)...};
  const auto oidx = idx;
  const auto ocomp = comp;
  RefSort ref;
  // Two steps are needed, from id to saved index entry and from there to key. The saved copy is
  // used because the wrapper reorders idx.
  ref.before = [&](int i, int j) { return Ord::before(key[oidx[i]], key[oidx[j]]); };
  const auto perm = ref.run(n);
  std::apply([&](auto&... c) { fn(n, key.data(), idx.data(), c.data()...); }, comp);
  EXPECT_EQ(std::memcmp(key.data(), okey.data(), key.size() * sizeof(K)), 0) << "keys moved";
  expect_permuted(oidx, idx, perm, "index");
  std::apply([&](const auto&... o) {
    std::apply([&](const auto&... c) { (expect_permuted(o, c, perm, "companion"), ...); }, comp);
  }, ocomp);
}

template <class Ord, class H, class L, class I>
void index_pair_case(Rng& r, int n, int spread, void (*fn)(int, const H*, const L*, I*)) {
  const int nkeys = n + 5;
  const std::vector<H> hi = gen<H>(r, nkeys, spread);
  const std::vector<L> lo = gen<L>(r, nkeys, spread);
  std::vector<I> idx = gen_index<I>(r, n, nkeys);
  const auto oidx = idx;
  RefSort ref;
  // Both halves of the pair are fetched through the same index entry and combined as in pair_case;
  // here neither key array moves.
  ref.before = [&](int i, int j) {
    return Ord::before(pair_key(hi_part(hi[oidx[i]]), lo_part(lo[oidx[i]])),
                       pair_key(hi_part(hi[oidx[j]]), lo_part(lo[oidx[j]])));
  };
  const auto perm = ref.run(n);
  fn(n, hi.data(), lo.data(), idx.data());
  expect_permuted(oidx, idx, perm, "index");
}

// std::function hides the different wrapper signatures, so all of them fit into one parameter
// list.
struct KernelCase {
  const char* name;
  std::function<void(Rng&, int, int)> run;  // (generator, n, key spread)
};

std::string case_name(const ::testing::TestParamInfo<KernelCase>& info) {
  return info.param.name;
}
// GoogleTest finds this by its name and prints the case name where it would otherwise dump the
// object's bytes.
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

// The order, the cut-over and the absolute-value flag are stated by hand in each row and must
// agree with the wrapper: a cut8 wrapper compared with cut 100 would fail on its tie order
// although its keys are sorted.
const KernelCase kKernelCases[] = {
    {"int_asc", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc); }},
    {"int_asc_int", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int); }},
    {"int_desc_int", [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_int_desc_int); }},
    {"int_desc_int_cut8",
     [](Rng& r, int n, int s) { direct_case<Desc, 8>(r, n, s, sort_int_desc_int_cut8); }},
    {"int_asc_dbl", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_dbl); }},
    {"int_asc_int64", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int64); }},
    {"int_asc_ptr", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_ptr); }},
    {"int_asc_int_dbl",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_dbl); }},
    {"int_asc_int_int64",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_int64); }},
    {"int_asc_ptr_ptr",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_ptr_ptr); }},
    {"int_desc_int_int",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_int_desc_int_int); }},
    {"int_desc_int_int_cut8",
     [](Rng& r, int n, int s) { direct_case<Desc, 8>(r, n, s, sort_int_desc_int_int_cut8); }},
    {"int_asc_int_int_int64",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_int_int64); }},
    {"int_asc_int_int64_int64",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_int64_int64); }},
    {"int_asc_int_int_int_ptr",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_int_int_ptr); }},
    {"int_asc_int_char",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_char); }},
    {"int_asc_uint_int_char_dbl",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_uint_int_char_dbl); }},
    {"int_asc_int_uint_int_char_dbl",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_int_asc_int_uint_int_char_dbl); }},
    {"dbl_desc", [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc); }},
    {"dbl_desc_int", [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc_int); }},
    {"dbl_asc_dbl_int",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_dbl_asc_dbl_int); }},
    {"dbl_desc_dbl_int",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc_dbl_int); }},
    {"dbl_asc_int", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_dbl_asc_int); }},
    {"dbl_desc_int_int",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc_int_int); }},
    {"dbl_desc_int_char",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc_int_char); }},
    {"dbl_asc_dbl_int_char",
     [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_dbl_asc_dbl_int_char); }},
    {"dbl_desc_ptr_uint_char",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc_ptr_uint_char); }},
    {"dbl_asc_ptr", [](Rng& r, int n, int s) { direct_case<Asc>(r, n, s, sort_dbl_asc_ptr); }},
    {"dbl_desc_int64",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_dbl_desc_int64); }},
    {"ldbl_desc_int",
     [](Rng& r, int n, int s) { direct_case<Desc>(r, n, s, sort_ldbl_desc_int); }},
    {"dbl_by_abs_int",
     [](Rng& r, int n, int s) { direct_case<Desc, 100, true>(r, n, s, sort_dbl_by_abs_int); }},
    {"index_by_int_asc",
     [](Rng& r, int n, int s) { index_case<Asc>(r, n, s, sort_index_by_int_asc); }},
    {"index_by_int_desc",
     [](Rng& r, int n, int s) { index_case<Desc>(r, n, s, sort_index_by_int_desc); }},
    {"index_by_int64_asc",
     [](Rng& r, int n, int s) { index_case<Asc>(r, n, s, sort_index_by_int64_asc); }},
    {"index_by_dbl_asc",
     [](Rng& r, int n, int s) { index_case<Asc>(r, n, s, sort_index_by_dbl_asc); }},
    {"index_by_dbl_desc",
     [](Rng& r, int n, int s) { index_case<Desc>(r, n, s, sort_index_by_dbl_desc); }},
    {"index_by_dbl_asc_int64",
     [](Rng& r, int n, int s) { index_case<Asc>(r, n, s, sort_index_by_dbl_asc_int64); }},
    {"intpair_asc", [](Rng& r, int n, int s) { pair_case<Asc>(r, n, s, sort_intpair_asc); }},
    {"intpair_asc_dbl",
     [](Rng& r, int n, int s) { pair_case<Asc>(r, n, s, sort_intpair_asc_dbl); }},
    {"int_char_pair_asc",
     [](Rng& r, int n, int s) { pair_case<Asc>(r, n, s, sort_int_char_pair_asc); }},
    {"intpair_asc_int",
     [](Rng& r, int n, int s) { pair_case<Asc>(r, n, s, sort_intpair_asc_int); }},
    {"intpair_desc_int",
     [](Rng& r, int n, int s) { pair_case<Desc>(r, n, s, sort_intpair_desc_int); }},
    {"intpair_asc_char_dbl",
     [](Rng& r, int n, int s) { pair_case<Asc>(r, n, s, sort_intpair_asc_char_dbl); }},
    {"index_by_intpair_asc",
     [](Rng& r, int n, int s) { index_pair_case<Asc>(r, n, s, sort_index_by_intpair_asc); }},
    {"index_by_charint_asc",
     [](Rng& r, int n, int s) { index_pair_case<Asc>(r, n, s, sort_index_by_charint_asc); }},
    {"index_by_intpair_desc_int64",
     [](Rng& r, int n, int s) {
       index_pair_case<Desc>(r, n, s, sort_index_by_intpair_desc_int64);
     }},
};

class SortKernels : public ::testing::TestWithParam<KernelCase> {};

// Sizes around both cut-overs, and spreads from "nearly all equal" to "mostly distinct".
TEST_P(SortKernels, MatchReferenceOnSeededTies) {
  const int sizes[] = {0, 1, 2, 3, 7, 8, 9, 10, 99, 100, 101, 257, 3000};
  const int spreads[] = {1, 5, 40, 100000};
  // The fixed seed, used anew for each wrapper, lets a failing case be repeated alone with the
  // same data.
  Rng r(20240611);
  for (int n : sizes)
    for (int s : spreads)
      for (int rep = 0; rep < 3; ++rep) {
        SCOPED_TRACE("n=" + std::to_string(n) + " spread=" + std::to_string(s));
        GetParam().run(r, n, s);
        // Stops after the first mismatch, so that one wrong kernel does not report the same fault
        // for all 156 runs.
        if (HasFatalFailure()) return;
      }
}

INSTANTIATE_TEST_SUITE_P(AllWrappers, SortKernels, ::testing::ValuesIn(kKernelCases), case_name);

// McIlroy's adversary: keys are fixed lazily so that every pivot lands near an end.
// Fed back to the library, the frozen keys drive it past the depth limit.
std::vector<int> adversary_keys(int n) {
  std::vector<int> val(n, n);  // n = still undecided ("gas"), above every fixed value
  int solid = 0, candidate = 0;
  RefSort ref;
  // This comparator changes val as it answers, so it works against the exact sequence of
  // comparisons RefSort makes. A change to the kernel's pivot choice changes the keys produced
  // here.
  ref.before = [&](int x, int y) {
    // When both are undecided one has to be fixed. The current candidate is probably the pivot, so
    // it gets the lowest value still free and splits off almost nothing.
    if (val[x] == n && val[y] == n) val[x == candidate ? x : y] = solid++;
    // Remembers the undecided element that was last compared with a fixed one, as the likely next
    // pivot.
    if (val[x] == n)
      candidate = x;
    else if (val[y] == n)
      candidate = y;
    // The answer stays true later on, because every value fixed afterwards is larger than those
    // already given out.
    return val[x] < val[y];
  };
  ref.run(n);
  // What is still undecided gets the remaining numbers, so the values are now 0 to n - 1, each
  // used once.
  for (int& v : val)
    if (v == n) v = solid++;
  for (int& v : val) v /= 3;  // triples of equal keys, so the finishing sort shows in the tie order
  return val;
}

TEST(SortDepth, AdversarialInputHitsTheLimitAndStillMatches) {
  const int n = 4000;
  std::vector<int> key = adversary_keys(n);
  std::vector<int> comp(n);
  for (int i = 0; i < n; ++i) comp[i] = i;
  const auto okey = key;
  const auto ocomp = comp;
  RefSort ref;
  ref.before = [&](int i, int j) { return okey[i] < okey[j]; };
  const auto perm = ref.run(n);
  // Merging the keys into triples alters the comparisons the adversary was built on, so the depth
  // is measured again on the final keys.
  ASSERT_GT(ref.max_depth, 49) << "the adversary did not reach the depth limit";
  sort_int_asc_int(n, key.data(), comp.data());
  // Independent of the reference: a mistake shared by both sorts would still show here if the keys
  // came out unsorted.
  EXPECT_TRUE(std::is_sorted(key.begin(), key.end()));
  expect_permuted(okey, key, perm, "key");
  expect_permuted(ocomp, comp, perm, "companion");
}

TEST(SortCutOver, PartitionStartsAtTheCutOverSize) {
  auto partitions = [](int n, int cut) {
    RefSort ref;
    ref.cut = cut;
    // 37 is 4 modulo 11, so the keys run 0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7 and repeat, which gives
    // about nine equal keys of each value for n = 100.
    ref.before = [](int i, int j) { return (i * 37) % 11 < (j * 37) % 11; };
    ref.run(n);
    return ref.partitions;
  };
  EXPECT_EQ(partitions(99, 100), 0);
  EXPECT_GE(partitions(100, 100), 1);
  EXPECT_EQ(partitions(7, 8), 0);
  EXPECT_GE(partitions(8, 8), 1);
  // The library agrees with the reference at those sizes (checked with ties above);
  // here with keys where the shell sort and a partition give different tie orders.
  for (int n : {99, 100}) {
    std::vector<int> key(n), comp(n);
    for (int i = 0; i < n; ++i) {
      key[i] = (i * 37) % 11;
      comp[i] = i;
    }
    RefSort ref;
    ref.before = [&](int i, int j) { return (i * 37) % 11 < (j * 37) % 11; };
    const auto perm = ref.run(n);
    sort_int_asc_int(n, key.data(), comp.data());
    // Each companion started as its own position, so after the sort it must equal the permutation
    // entry directly.
    for (int p = 0; p < n; ++p) ASSERT_EQ(comp[p], perm[p]) << "n=" << n << " p=" << p;
  }
}

TEST(SortHandWorked, IntAscIntKeepsTheFixedTieOrder) {
  std::vector<int> key = {2, 9, 1, 4, 1, 7, 7, 7, 6, 3, 1, 7};
  std::vector<int> comp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  sort_int_asc_int(12, key.data(), comp.data());
  EXPECT_EQ(key, (std::vector<int>{1, 1, 1, 2, 3, 4, 6, 7, 7, 7, 7, 9}));
  // The gap-6 pass moves the 7 from position 7 to position 1, ahead of the one at position 5. The
  // later passes keep it there, so the four sevens end as 7, 5, 11, 6 and not in input order.
  EXPECT_EQ(comp, (std::vector<int>{2, 4, 10, 0, 9, 3, 8, 7, 5, 11, 6, 1}));
}

TEST(SortHandWorked, PairKeyWithNegativeLowPart) {
  // (0,5) < (1,-1) < (1,0) < (7,3) < (0,-1): a negative low part borrows from the high part.
  std::vector<unsigned> hi = {0, 1, 7, 1, 0};
  std::vector<int> lo = {-1, 0, 3, -1, 5};
  // (0, -1) wraps round to the largest 64-bit value, so it ends last although its high part is 0.
  sort_intpair_asc(5, hi.data(), lo.data());
  EXPECT_EQ(hi, (std::vector<unsigned>{0, 1, 1, 7, 0}));
  EXPECT_EQ(lo, (std::vector<int>{5, -1, 0, 3, -1}));
}

TEST(SortHandWorked, AbsoluteValueDescending) {
  std::vector<double> key = {0.5, -6, 5};
  std::vector<int> comp = {0, 1, 2};
  sort_dbl_by_abs_int(3, key.data(), comp.data());
  EXPECT_EQ(key, (std::vector<double>{-6, 5, 0.5}));
  EXPECT_EQ(comp, (std::vector<int>{1, 2, 0}));
}

TEST(SortHandWorked, IndexSortLeavesKeys) {
  const std::vector<int> key = {30, 10, 20, 10};
  std::vector<int> idx = {0, 1, 2, 3};
  sort_index_by_int_asc(4, key.data(), idx.data());
  EXPECT_EQ(key, (std::vector<int>{30, 10, 20, 10}));
  // The two tens may come in either order as far as this test goes, so it looks at the keys they
  // lead to instead of the index entries.
  EXPECT_EQ(key[idx[0]], 10);
  EXPECT_EQ(key[idx[1]], 10);
  EXPECT_EQ(idx[2], 2);
  EXPECT_EQ(idx[3], 0);
}

TEST(SortPermutation, AppliesInPlaceAndRestoresThePermutation) {
  std::vector<char> c = {'a', 'b', 'c'};
  std::vector<int> perm = {1, 2, 0};
  sort_apply_perm_char(3, c.data(), perm.data());
  // Position p receives the old element perm[p]: 1, 2, 0 picks b, c and then a.
  EXPECT_EQ(std::string(c.begin(), c.end()), "bca");
  EXPECT_EQ(perm, (std::vector<int>{1, 2, 0}));

  Rng r(7);
  for (int n : {0, 1, 2, 5, 64, 1000}) {
    std::vector<int> p(n);
    for (int i = 0; i < n; ++i) p[i] = i;
    std::shuffle(p.begin(), p.end(), r);
    const auto op = p;
    std::vector<int> di(n);
    std::vector<double> dd(n);
    std::vector<char> dc(n);
    for (int i = 0; i < n; ++i) {
      di[i] = 3 * i + 1;
      dd[i] = 0.5 * i;
      dc[i] = static_cast<char>('A' + i % 26);
    }
    const auto odi = di;
    const auto odd = dd;
    const auto odc = dc;
    sort_apply_perm_int(n, di.data(), p.data());
    // The same p is applied to three arrays in turn, so each call must hand it back unchanged or
    // the next array would be arranged wrongly.
    EXPECT_EQ(p, op);
    sort_apply_perm_8byte(n, dd.data(), p.data());
    EXPECT_EQ(p, op);
    sort_apply_perm_char(n, dc.data(), p.data());
    EXPECT_EQ(p, op);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(di[i], odi[op[i]]);
      ASSERT_EQ(dd[i], odd[op[i]]);
      ASSERT_EQ(dc[i], odc[op[i]]);
    }
  }
}

TEST(SortInterface, QRXsortIDi) {
  std::vector<int> key = {3, 1, 2};
  std::vector<double> val = {30, 10, 20};
  QRXsortIDi(0, key.data(), val.data());
  QRXsortIDi(-4, key.data(), val.data());
  // Zero and negative counts leave both arrays as they were.
  EXPECT_EQ(key, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(val, (std::vector<double>{30, 10, 20}));
  QRXsortIDi(3, key.data(), val.data());
  EXPECT_EQ(key, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(val, (std::vector<double>{10, 20, 30}));
  QRXsortIDi(3, nullptr, val.data());  // no arrays, nothing to do
}

}  // namespace
