// Cut-pool duplicate test at growing pool sizes: random cuts over a generated model go
// into the candidate list (half of them indexed by columns, half in the duplicate
// table), then every stored cut and as many fresh ones are tested again. Prints the
// time per test at each size and the tracked allocations made while testing (expected:
// none). The table part is one probe; the indexed part reads the shortest run among
// the cut's columns, which grows with (indexed nonzeros / columns), not with the pool.
//
//   bench_cutpool [largest pool size, default 200000]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mip/cutset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"
#include "../common/counting_alloc.h"

namespace {

using namespace benchalloc;

constexpr int kCols = 2000;
constexpr int kCutLen = 8;

CutRecord* random_cut(MipState* s, std::mt19937& rng) {
  int ind[kCutLen];
  double val[kCutLen];
  for (int k = 0; k < kCutLen; ++k) {
    ind[k] = static_cast<int>(rng() % kCols);
    val[k] = 1.0 + static_cast<double>(rng() % 1000);
  }
  // Distinct columns: a duplicate column would merge in a real cut.
  for (int k = 1; k < kCutLen; ++k)
    for (int q = 0; q < k; ++q)
      if (ind[q] == ind[k]) ind[k] = (ind[k] + 1 + k) % kCols, q = -1;
  CutRecord* c = nullptr;
  if (cutset_create_cut(s, &c, kCutLen, ind, val, '<', 3, 1, 1.0 + rng() % 100, 1.0, nullptr) != 0) return nullptr;
  cutset_normalize_cut(c, nullptr);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 200000;
  QRXenv* env = nullptr;
  if (QRXemptyenvadv(&env, -1, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, count_malloc, count_calloc,
                     count_realloc, count_free, nullptr, nullptr, nullptr) != 0 ||
      QRXsetintparam(env, "OutputFlag", 0) != 0 || QRXstartenv(env) != 0)
    return 1;
  std::vector<double> obj(kCols, 1.0), lb(kCols, 0.0), ub(kCols, 1.0);
  std::vector<char> types(kCols, 'B');
  QRXmodel* model = nullptr;
  if (QRXnewmodel(env, &model, "pool", kCols, obj.data(), lb.data(), ub.data(), types.data(), nullptr) != 0 ||
      QRXupdatemodel(model) != 0)
    return 1;
  auto* m = reinterpret_cast<SolverModel*>(model);
  MipState* s = nullptr;
  if (tree_setup_mip_state(m, nullptr, 0, 0, &s, nullptr) != 0) return 1;
  SolverEnv* senv = m->Env;

  std::printf("%10s %14s %14s %12s\n", "pool size", "ns/test (in)", "ns/test (new)", "allocations");
  std::mt19937 rng(7);
  for (int size = 1000; size <= largest; size *= 10) {
    CutList list{};
    std::vector<CutRecord*> stored;
    while (static_cast<int>(stored.size()) < size) {
      CutRecord* c = random_cut(s, rng);
      int dup = 0;
      if (!c || cutset_list_add(senv, &list, c, 1, &dup) != 0) return 1;
      if (dup) {
        cutset_free_cut(senv, &c);
        continue;
      }
      stored.push_back(c);
      // Index the first half by columns; the rest stays in the duplicate table.
      if (static_cast<int>(stored.size()) == size / 2 && cutset_index_cut_columns(s, &list) != 0) return 1;
    }
    std::vector<CutRecord*> fresh;
    for (int k = 0; k < size; ++k) fresh.push_back(random_cut(s, rng));
    int found = 0;
    const long calls = g_calls.load();
    auto t0 = std::chrono::steady_clock::now();
    for (CutRecord* c : stored) {
      int dup = 0;
      if (cutset_is_duplicate(senv, &list, c, &dup) != 0) return 1;
      found += dup;
    }
    auto t1 = std::chrono::steady_clock::now();
    for (CutRecord* c : fresh) {
      int dup = 0;
      if (cutset_is_duplicate(senv, &list, c, &dup) != 0) return 1;
    }
    auto t2 = std::chrono::steady_clock::now();
    const long allocs = g_calls.load() - calls;
    const double in = std::chrono::duration<double, std::nano>(t1 - t0).count() / size;
    const double out = std::chrono::duration<double, std::nano>(t2 - t1).count() / size;
    std::printf("%10d %14.1f %14.1f %12ld%s\n", size, in, out, allocs, found == size ? "" : "  (a stored cut was missed)");
    for (CutRecord*& c : fresh) cutset_free_cut(senv, &c);
    cutset_free_list_cuts(senv, &list);
    cutset_free_list(senv, &list);
  }
  tree_free_mip_state(senv, &s);
  QRXfreemodel(model);
  QRXfreeenv(env);
  return 0;
}
