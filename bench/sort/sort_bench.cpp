// The library's sort kernels against std::sort and std::stable_sort on 10^6 keys.
// Each row sorts the same seeded input with all three (companions as a struct array
// for the std sorts) and reports the median of several runs and the time ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/sort.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time in milliseconds of reps runs of body, each on a fresh copy made by prep.
double time_ms(int reps, const std::function<void()>& prep, const std::function<void()>& body) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    // The sorts work in place, so without a new copy the second run would get sorted input. The
    // copying stays outside the two clock reads.
    prep();
    const auto a = Clock::now();
    body();
    const auto b = Clock::now();
    t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  // With 7 runs this is index 3, the fourth smallest time; an even count takes the upper of the
  // two middle times.
  return t[t.size() / 2];
}

// Medians in milliseconds for one case; the ratios are formed only when the table is printed.
struct Row {
  std::string name;
  double lib, std_sort, std_stable;
};

// Holds key and companion side by side so that the std sorts move them together, while the library
// kernels take two parallel arrays.
template <class K, class C>
struct Pair {
  K key;
  C comp;
};

// Keys only.
template <class K, class Before>
Row keys_only(const char* name, const std::vector<K>& input, void (*lib)(int, K*), Before before,
              int reps) {
  std::vector<K> work;
  const int n = static_cast<int>(input.size());
  auto prep = [&] { work = input; };
  Row r{name, 0, 0, 0};
  // data() is read inside the body, after prep has filled work, because the first assignment
  // allocates its storage.
  r.lib = time_ms(reps, prep, [&] { lib(n, work.data()); });
  // Looks at the result of the last library run, so it must come before the next time_ms call
  // overwrites work. A failure is only printed and the timing goes on.
  if (!std::is_sorted(work.begin(), work.end(), before)) std::printf("%s: NOT SORTED\n", name);
  r.std_sort = time_ms(reps, prep, [&] { std::sort(work.begin(), work.end(), before); });
  r.std_stable = time_ms(reps, prep, [&] { std::stable_sort(work.begin(), work.end(), before); });
  return r;
}

// Keys with one int companion.
template <class K, class Before>
Row keys_with_int(const char* name, const std::vector<K>& input, void (*lib)(int, K*, int*),
                  Before before, int reps) {
  const int n = static_cast<int>(input.size());
  std::vector<K> key;
  std::vector<int> comp;
  std::vector<Pair<K, int>> pairs;
  auto prep_lib = [&] {
    key = input;
    comp.resize(n);
    // The companion is the key's original index, which lets the check below trace each key back to
    // input.
    for (int i = 0; i < n; ++i) comp[i] = i;
  };
  auto prep_std = [&] {
    pairs.resize(n);
    for (int i = 0; i < n; ++i) pairs[i] = {input[i], i};
  };
  // Compares keys only, so std::sort may leave equal keys with their companions in any order.
  auto less = [&](const Pair<K, int>& a, const Pair<K, int>& b) { return before(a.key, b.key); };
  Row r{name, 0, 0, 0};
  r.lib = time_ms(reps, prep_lib, [&] { lib(n, key.data(), comp.data()); });
  // Input 30, 10, 20 should give keys 10, 20, 30 and companions 1, 2, 0, where input[1] is 10
  // again. Equal keys may swap companions and still pass, so stability is not demanded.
  for (int i = 0; i < n; ++i)
    if (key[i] != input[comp[i]]) {
      std::printf("%s: COMPANION MISPLACED\n", name);
      break;
    }
  r.std_sort = time_ms(reps, prep_std, [&] { std::sort(pairs.begin(), pairs.end(), less); });
  r.std_stable =
      time_ms(reps, prep_std, [&] { std::stable_sort(pairs.begin(), pairs.end(), less); });
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 7;
  std::mt19937_64 rng(12345);

  // Despite its name, distinct can hold repeats: it is drawn at random from about 2*10^9 values.
  std::vector<int> distinct(n), ties(n), sorted(n);
  std::uniform_int_distribution<int> wide(-1000000000, 1000000000), narrow(0, 99);
  // All inputs draw from one generator, so adding or reordering draws changes the data that
  // follows.
  for (int i = 0; i < n; ++i) {
    distinct[i] = wide(rng);
    ties[i] = narrow(rng);
    sorted[i] = i;
  }
  std::vector<double> dbl(n);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& x : dbl) x = u(rng);

  auto lt = [](const auto& a, const auto& b) { return a < b; };
  // Strict, as the std sorts require: equal keys give false both ways.
  auto gt = [](const auto& a, const auto& b) { return b < a; };
  std::vector<Row> rows;
  // The comparator must match the kernel's direction, or the order check reports a correct result
  // as unsorted.
  rows.push_back(keys_only("int asc, random", distinct, sort_int_asc, lt, reps));
  rows.push_back(keys_only("int asc, 100 distinct values", ties, sort_int_asc, lt, reps));
  rows.push_back(keys_only("int asc, already sorted", sorted, sort_int_asc, lt, reps));
  rows.push_back(keys_only("double desc, random", dbl, sort_dbl_desc, gt, reps));
  rows.push_back(keys_with_int("int asc + int, random", distinct, sort_int_asc_int, lt, reps));
  rows.push_back(keys_with_int("int asc + int, 100 values", ties, sort_int_asc_int, lt, reps));
  rows.push_back(keys_with_int("double desc + int, random", dbl, sort_dbl_desc_int, gt, reps));

  std::printf("%d keys, median of %d runs (ms); ratio = library time / std time\n", n, reps);
  std::printf("%-30s %10s %10s %12s %10s %12s\n", "case", "library", "std::sort",
              "stable_sort", "vs sort", "vs stable");
  // A ratio below 1 means the library was faster: 40 ms against 50 ms prints 0.80.
  for (const Row& r : rows)
    std::printf("%-30s %10.2f %10.2f %12.2f %10.2f %12.2f\n", r.name.c_str(), r.lib, r.std_sort,
                r.std_stable, r.lib / r.std_sort, r.lib / r.std_stable);
  return 0;
}
