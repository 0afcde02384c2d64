// One quicksort, instantiated per key kind, order and companion list. Each
// instantiation compares and moves with direct typed loads and stores.
#include "runtime/sort.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quorix_c.h"

namespace {

// A range that has been through fifty partitions is handed to shell_sort whatever its size, which
// bounds the work spent on badly splitting keys.
constexpr int kMaxDepth = 49;  // partition levels below the wrapper's call

// The arrays that move together; element i is the tuple of their entries at i.
template <class... T>
struct Cols {
  std::tuple<T*...> p;
  using Elem = std::tuple<T...>;
  using Seq = std::index_sequence_for<T...>;

  Elem load(int i) const { return load_(i, Seq{}); }
  void store(int i, const Elem& e) const { store_(i, e, Seq{}); }
  void swap(int i, int j) const { swap_(i, j, Seq{}); }

 private:
  template <std::size_t... I>
  Elem load_(int i, std::index_sequence<I...>) const {
    return Elem(std::get<I>(p)[i]...);
  }
  template <std::size_t... I>
  void store_(int i, const Elem& e, std::index_sequence<I...>) const {
    ((std::get<I>(p)[i] = std::get<I>(e)), ...);
  }
  template <std::size_t... I>
  void swap_(int i, int j, std::index_sequence<I...>) const {
    (std::swap(std::get<I>(p)[i], std::get<I>(p)[j]), ...);
  }
};

// Argument order matters: the extractors read the key from column 0, and KeyPair from columns 0
// and 1, so key arrays come before companions.
template <class... T>
Cols<T...> cols(T*... a) {
  return Cols<T...>{std::tuple<T*...>(a...)};
}

// The pair key: hi in the upper 32 bits, lo (sign-extended) added below, modulo 2^64.
inline std::uint64_t pair_key(std::uint32_t hi, std::int64_t lo) {
  // Example: hi 2 and lo -1 give 2 * 2^32 - 1, just below (2, 0). With hi 0 and lo -1 the sum
  // wraps to 2^64 - 1, the largest key there is.
  return (static_cast<std::uint64_t>(hi) << 32) + static_cast<std::uint64_t>(lo);
}
template <class L>
inline std::int64_t pair_low(L v) {
  // Plain char may be signed, so byte 0xFF goes through unsigned char to count as 255 and not as
  // -1.
  if constexpr (std::is_same_v<L, char>)
    return static_cast<unsigned char>(v);
  else
    return static_cast<std::int32_t>(v);
}
template <class H>
inline std::uint32_t pair_high(H v) {
  // A negative int wraps to a large unsigned value, so hi -1 becomes 0xFFFFFFFF and sorts after
  // every non-negative hi.
  if constexpr (std::is_same_v<H, char>)
    return static_cast<unsigned char>(v);
  else
    return static_cast<std::uint32_t>(v);
}

// Key extractors: at(c, i) reads position i, of(e) a lifted element.
struct KeyFirst {
  template <class C>
  auto at(const C& c, int i) const { return std::get<0>(c.p)[i]; }
  template <class E>
  auto of(const E& e) const { return std::get<0>(e); }
};
// Only the comparison drops the sign: -3 and 3 are equal keys, and the array keeps its signed
// values.
struct KeyAbs {
  template <class C>
  double at(const C& c, int i) const { return std::fabs(std::get<0>(c.p)[i]); }
  template <class E>
  double of(const E& e) const { return std::fabs(std::get<0>(e)); }
};
struct KeyPair {
  template <class C>
  std::uint64_t at(const C& c, int i) const {
    return pair_key(pair_high(std::get<0>(c.p)[i]), pair_low(std::get<1>(c.p)[i]));
  }
  template <class E>
  std::uint64_t of(const E& e) const {
    return pair_key(pair_high(std::get<0>(e)), pair_low(std::get<1>(e)));
  }
};
// Column 0 holds subscripts into key, which are not range-checked. n counts those subscripts, not
// the keys, so key may be longer and a subscript may occur twice.
template <class K>
struct KeyIndex {
  const K* key;
  template <class C>
  K at(const C& c, int i) const { return key[std::get<0>(c.p)[i]]; }
  template <class E>
  K of(const E& e) const { return key[std::get<0>(e)]; }
};
template <class H, class L>
struct KeyIndexPair {
  const H* hi;
  const L* lo;
  template <class C>
  std::uint64_t at(const C& c, int i) const { return key(std::get<0>(c.p)[i]); }
  template <class E>
  std::uint64_t of(const E& e) const { return key(std::get<0>(e)); }
  template <class I>
  std::uint64_t key(I x) const { return pair_key(pair_high(hi[x]), pair_low(lo[x])); }
};

// Both orders are strict: equal keys give false either way round. quick relies on this to
// recognise equality and to build "not after" by swapping the arguments.
struct Asc {
  template <class K>
  static bool before(const K& a, const K& b) { return a < b; }
};
struct Desc {
  template <class K>
  static bool before(const K& a, const K& b) { return b < a; }
};

// Insertion sort over shrinking gaps on [lo, hi). For 20 elements the gaps are 10, 4 and 1. A
// range of zero or one element starts with gap 0 and is left alone.
template <class Ord, class Key, class C>
void shell_sort(int lo, int hi, const Key& key, const C& c) {
  int gap = (hi - lo) / 2;
  while (gap > 0) {
    for (int j = lo + gap; j < hi; ++j) {
      // The element is lifted out because the shifts below overwrite slot j; its key therefore
      // comes from the copy through of(), while the others are read in place through at().
      const auto v = c.load(j);
      const auto kv = key.of(v);
      int k = j;
      while (k - gap >= lo && Ord::before(kv, key.at(c, k - gap))) {
        c.store(k, c.load(k - gap));
        k -= gap;
      }
      if (k != j) c.store(k, v);
    }
    // 2 / 2.2 would truncate to 0 and skip the gap 1 pass, the one that guarantees full order.
    // From gap 1 the division gives 0 and ends the loop.
    gap = gap == 2 ? 1 : static_cast<int>(gap / 2.2);
  }
}

// Sorts [lo, hi) by partitioning around a sampled key, recursing into one side and looping on the
// other. Cut must be at least 1, since the sampling below reads positions lo and hi - 1.
template <class Ord, int Cut, class Key, class C>
void quick(int lo, int hi, int depth, const Key& key, const C& c) {
  if (depth > kMaxDepth || hi - lo < Cut) {
    shell_sort<Ord>(lo, hi, key, c);
    return;
  }
  for (;;) {
    ++depth;
    const int n = hi - lo;
    // The sampled keys are copies, so the pivot stays the same while elements move.
    const auto f = key.at(c, lo), m = key.at(c, lo + n / 2), l = key.at(c, hi - 1);
    auto le = [](const auto& a, const auto& b) { return !Ord::before(b, a); };
    auto p = m;
    // Picks the median of first, middle and last. Keys 5, 9, 7 fail the first two tests and 5 < 9
    // selects l, which is 7. For 9, 7, 5 no branch applies and p keeps its starting value m, again
    // 7.
    if ((le(m, f) && le(f, l)) || (le(l, f) && le(f, m)))
      p = f;
    else if (le(f, m) && le(m, l))
      p = m;
    else if (Ord::before(m, l) || Ord::before(f, m))
      p = l;

    // [lo, lt) before p, [lt, i) equal to p, [gt, hi) after p.
    int lt = lo, i = lo, gt = hi;
    while (i < gt && Ord::before(key.at(c, i), p)) ++i;
    // The skipped prefix already lies before p, so the left block starts out covering it and the
    // equal block starts empty.
    lt = i;
    while (i < gt) {
      const auto ke = key.at(c, i);
      if (Ord::before(ke, p)) {
        // Position lt holds the first element equal to p, or is i itself, so what lands at i is
        // already classified and i can advance.
        c.swap(i, lt);
        ++lt;
        ++i;
      } else if (!Ord::before(p, ke)) {
        ++i;
      } else {
        // Element i belongs on the right. Scan down from the right end for one that does not, so
        // that a single exchange places both.
        --gt;
        while (i < gt && Ord::before(p, key.at(c, gt))) --gt;
        // gt has come down to i, whose own element is after p, so [gt, hi) is complete and nothing
        // needs to move.
        if (i >= gt) break;
        const auto e = c.load(i), w = c.load(gt);
        if (!Ord::before(key.of(w), p)) {  // w equals p
          c.store(i, w);
          c.store(gt, e);
        } else {
          // w belongs before p, so three elements rotate: the first equal one moves from lt to i,
          // w takes its place at lt, and e goes to gt. If lt equals i, the first store changes
          // nothing.
          c.store(i, c.load(lt));
          c.store(lt, w);
          c.store(gt, e);
          ++lt;
        }
        ++i;
      }
    }

    // Recursing into the smaller side at least halves the range per call, so the stack stays
    // logarithmic in n. The equal block [lt, gt) is in its final place and is dropped; if all keys
    // are equal, both sides are empty and one pass finishes the sort.
    if (lt - lo <= hi - gt) {
      quick<Ord, Cut>(lo, lt, depth, key, c);
      lo = gt;
    } else {
      quick<Ord, Cut>(gt, hi, depth, key, c);
      hi = lt;
    }
    // depth also counts the turns of this loop, so the side handled without recursion is held to
    // the same limit.
    if (depth > kMaxDepth || hi - lo < Cut) {
      shell_sort<Ord>(lo, hi, key, c);
      return;
    }
  }
}

template <class Ord, int Cut = 100, class Key, class C>
inline void run(int n, const Key& key, const C& c) {
  if (n > 1) quick<Ord, Cut>(0, n, 0, key, c);
}

// Follows each cycle of the permutation, swapping the wanted entry into place. With perm {2, 0, 1}
// and data {a, b, c}, the first swap gives {c, b, a}, the second {c, a, b}, and the cycle closes
// on reaching index 0 again.
template <class T>
void apply_perm(int n, T* data, int* perm) {
  for (int i = 0; i < n; ++i) {
    if (perm[i] < 0) continue;
    int cur = i;
    for (;;) {
      const int next = perm[cur];
      // The complement marks a visited entry and can be undone. Negation would not do, since index
      // 0 would stay unmarked, while ~0 is -1.
      perm[cur] = ~next;
      if (next == i) break;
      std::swap(data[cur], data[next]);
      cur = next;
    }
  }
  // By now each entry has been visited once and is complemented, so a second complement restores
  // the caller's permutation.
  for (int i = 0; i < n; ++i) perm[i] = ~perm[i];
}

// Eight opaque bytes, moved by value without aliasing the caller's type.
struct Bytes8 {
  unsigned char b[8];
};

}  // namespace

void sort_int_asc(int n, int* key) { run<Asc>(n, KeyFirst{}, cols(key)); }
void sort_int_asc_int(int n, int* key, int* a) { run<Asc>(n, KeyFirst{}, cols(key, a)); }
void sort_int_desc_int(int n, int* key, int* a) { run<Desc>(n, KeyFirst{}, cols(key, a)); }
// Not interchangeable with sort_int_desc_int where ties matter: from 8 to 99 elements this one
// partitions while the other goes straight to the shell sort, and equal keys can end up in a
// different order.
void sort_int_desc_int_cut8(int n, int* key, int* a) {
  run<Desc, 8>(n, KeyFirst{}, cols(key, a));
}
void sort_int_asc_dbl(int n, int* key, double* a) { run<Asc>(n, KeyFirst{}, cols(key, a)); }
void sort_int_asc_int64(int n, int* key, std::int64_t* a) {
  run<Asc>(n, KeyFirst{}, cols(key, a));
}
void sort_int_asc_ptr(int n, int* key, void** a) { run<Asc>(n, KeyFirst{}, cols(key, a)); }
void sort_int_asc_int_dbl(int n, int* key, int* a, double* b) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_int_asc_int_int64(int n, int* key, int* a, std::int64_t* b) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_int_asc_ptr_ptr(int n, int* key, void** a, void** b) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_int_desc_int_int(int n, int* key, int* a, int* b) {
  run<Desc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_int_desc_int_int_cut8(int n, int* key, int* a, int* b) {
  run<Desc, 8>(n, KeyFirst{}, cols(key, a, b));
}
void sort_int_asc_int_int_int64(int n, int* key, int* a, int* b, std::int64_t* c) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b, c));
}
void sort_int_asc_int_int64_int64(int n, int* key, int* a, std::int64_t* b, std::int64_t* c) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b, c));
}
void sort_int_asc_int_int_int_ptr(int n, int* key, int* a, int* b, int* c, void** d) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b, c, d));
}
void sort_int_asc_int_char(int n, int* key, int* a, char* b) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_int_asc_uint_int_char_dbl(int n, int* key, unsigned* a, int* b, char* c, double* d) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b, c, d));
}
void sort_int_asc_int_uint_int_char_dbl(int n, int* key, int* a, unsigned* b, int* c, char* d,
                                        double* e) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b, c, d, e));
}

void sort_dbl_desc(int n, double* key) { run<Desc>(n, KeyFirst{}, cols(key)); }
void sort_dbl_desc_int(int n, double* key, int* a) { run<Desc>(n, KeyFirst{}, cols(key, a)); }
void sort_dbl_asc_dbl_int(int n, double* key, double* a, int* b) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_dbl_desc_dbl_int(int n, double* key, double* a, int* b) {
  run<Desc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_dbl_asc_int(int n, double* key, int* a) { run<Asc>(n, KeyFirst{}, cols(key, a)); }
void sort_dbl_desc_int_int(int n, double* key, int* a, int* b) {
  run<Desc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_dbl_desc_int_char(int n, double* key, int* a, char* b) {
  run<Desc>(n, KeyFirst{}, cols(key, a, b));
}
void sort_dbl_asc_dbl_int_char(int n, double* key, double* a, int* b, char* c) {
  run<Asc>(n, KeyFirst{}, cols(key, a, b, c));
}
void sort_dbl_desc_ptr_uint_char(int n, double* key, void** a, unsigned* b, char* c) {
  run<Desc>(n, KeyFirst{}, cols(key, a, b, c));
}
void sort_dbl_asc_ptr(int n, double* key, void** a) { run<Asc>(n, KeyFirst{}, cols(key, a)); }
void sort_dbl_desc_int64(int n, double* key, std::int64_t* a) {
  run<Desc>(n, KeyFirst{}, cols(key, a));
}
void sort_ldbl_desc_int(int n, SortQuad* key, int* a) { run<Desc>(n, KeyFirst{}, cols(key, a)); }
void sort_dbl_by_abs_int(int n, double* key, int* a) { run<Desc>(n, KeyAbs{}, cols(key, a)); }

void sort_index_by_int_asc(int n, const int* key, int* idx) {
  run<Asc>(n, KeyIndex<int>{key}, cols(idx));
}
void sort_index_by_int_desc(int n, const int* key, int* idx) {
  run<Desc>(n, KeyIndex<int>{key}, cols(idx));
}
// The keys compare as unsigned, so a negative 64-bit value passed through a cast sorts after the
// non-negative ones.
void sort_index_by_int64_asc(int n, const std::uint64_t* key, int* idx) {
  run<Asc>(n, KeyIndex<std::uint64_t>{key}, cols(idx));
}
void sort_index_by_dbl_asc(int n, const double* key, int* idx) {
  run<Asc>(n, KeyIndex<double>{key}, cols(idx));
}
void sort_index_by_dbl_desc(int n, const double* key, int* idx) {
  run<Desc>(n, KeyIndex<double>{key}, cols(idx));
}
// a runs parallel to idx: it is moved by position and is not looked up through the index values.
void sort_index_by_dbl_asc_int64(int n, const double* key, int* idx, std::int64_t* a) {
  run<Asc>(n, KeyIndex<double>{key}, cols(idx, a));
}

void sort_intpair_asc(int n, unsigned* hi, int* lo) { run<Asc>(n, KeyPair{}, cols(hi, lo)); }
// hi is signed here but still compares as unsigned, so negative values come last.
void sort_intpair_asc_dbl(int n, int* hi, int* lo, double* a) {
  run<Asc>(n, KeyPair{}, cols(hi, lo, a));
}
void sort_int_char_pair_asc(int n, unsigned* hi, char* lo) {
  run<Asc>(n, KeyPair{}, cols(hi, lo));
}
void sort_intpair_asc_int(int n, unsigned* hi, int* lo, int* a) {
  run<Asc>(n, KeyPair{}, cols(hi, lo, a));
}
void sort_intpair_desc_int(int n, unsigned* hi, int* lo, int* a) {
  run<Desc>(n, KeyPair{}, cols(hi, lo, a));
}
void sort_intpair_asc_char_dbl(int n, unsigned* hi, int* lo, char* a, double* b) {
  run<Asc>(n, KeyPair{}, cols(hi, lo, a, b));
}
void sort_index_by_intpair_asc(int n, const int* hi, const int* lo, int* idx) {
  run<Asc>(n, KeyIndexPair<int, int>{hi, lo}, cols(idx));
}
void sort_index_by_charint_asc(int n, const char* hi, const int* lo, int* idx) {
  run<Asc>(n, KeyIndexPair<char, int>{hi, lo}, cols(idx));
}
// Only the subscripts are 64-bit here; the keys they select are still built from two ints.
void sort_index_by_intpair_desc_int64(int n, const int* hi, const int* lo, std::int64_t* idx) {
  run<Desc>(n, KeyIndexPair<int, int>{hi, lo}, cols(idx));
}

void sort_apply_perm_int(int n, int* data, int* perm) { apply_perm(n, data, perm); }
void sort_apply_perm_8byte(int n, void* data, int* perm) {
  apply_perm(n, static_cast<Bytes8*>(data), perm);
}
void sort_apply_perm_char(int n, char* data, int* perm) { apply_perm(n, data, perm); }

// Exported ascending sort of keys that carries vals along. Bad arguments are ignored silently, as
// there is no return code to report them.
extern "C" QRX_EXPORT void QRXsortIDi(int cnt, int* keys, double* vals) {
  if (cnt <= 0 || keys == nullptr || vals == nullptr) return;
  sort_int_asc_dbl(cnt, keys, vals);
}
