// Set-up of the cone part of a barrier run. One table of the record's arrays serves
// allocation and release, so the two can never disagree.
#include "barrier/socpinit.h"

#include <algorithm>
#include <cstring>

#include "barrier/socputil.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

namespace {

// Length of an array: one element per cone, or one per column covered by the cones.
enum class Extent { Cones, Entries };

// A member pointer with its length, so that one loop can allocate or release all arrays of a type.
template <class T>
struct ConeArray {
  T* SocpCones::*field;
  Extent extent;
};

constexpr ConeArray<BarQuad> kQuadArrays[] = {
    {&SocpCones::Eta, Extent::Cones}, {&SocpCones::W, Extent::Entries}, {&SocpCones::Lambda, Extent::Entries},
    {&SocpCones::Q, Extent::Entries},  {&SocpCones::P, Extent::Entries}, {&SocpCones::M, Extent::Entries},
    {&SocpCones::R, Extent::Entries},  {&SocpCones::S, Extent::Entries},
};
// These come zeroed from the allocator; the arrays above get their values in socpinit_cone_data.
constexpr ConeArray<double> kDoubleArrays[] = {
    {&SocpCones::LambdaD, Extent::Entries}, {&SocpCones::LambdaD2, Extent::Entries},
    {&SocpCones::X, Extent::Entries},       {&SocpCones::Z, Extent::Entries},
    {&SocpCones::DxBase, Extent::Entries},  {&SocpCones::DxSlope, Extent::Entries},
    {&SocpCones::DzBase, Extent::Entries},  {&SocpCones::DzSlope, Extent::Entries},
};

void free_rows(SolverEnv* env, SocpCones* s) {
  malloc_free(env, s->RowStart);
  malloc_free(env, s->RowIndex);
  malloc_free(env, s->RowWork);
  malloc_free(env, s->RowOut);
  // The pointers are cleared because socpinit_cone_rows frees them at its start and again on
  // failure; a stale one would be released twice.
  s->RowStart = nullptr;
  s->RowIndex = nullptr;
  s->RowWork = nullptr;
  s->RowOut = nullptr;
}

}  // namespace

void socpinit_free(SolverEnv* env, SocpCones* s) {
  malloc_free(env, s->Start);
  for (const auto& a : kQuadArrays) malloc_free(env, s->*a.field);
  for (const auto& a : kDoubleArrays) malloc_free(env, s->*a.field);
  // The row lists go too, although socpinit_cone_rows allocates them. The record itself stays with
  // the caller.
  free_rows(env, s);
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
}

int socpinit_cone_data(SolverEnv* env, SocpCones* s, int num_cones, const int* start) {
  // Clears without releasing, so a record that still owns arrays has to go through socpinit_free
  // first. The null pointers also let that function clean up after a partial failure.
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  const int entries = num_cones > 0 ? start[num_cones] : 0;
  s->NumCones = num_cones;
  s->NumEntries = entries;
  // At least one element is requested, so a null pointer can only mean that memory ran out.
  auto size = [&](Extent e) { return static_cast<std::size_t>(std::max(e == Extent::Cones ? num_cones : entries, 1)); };
  bool ok = (s->Start = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(num_cones) + 1)))) != nullptr;
  for (const auto& a : kQuadArrays)
    ok = ok && (s->*a.field = static_cast<BarQuad*>(malloc_alloc(env, sizeof(BarQuad) * size(a.extent)))) != nullptr;
  for (const auto& a : kDoubleArrays)
    ok = ok && (s->*a.field = static_cast<double*>(malloc_calloc(env, size(a.extent), sizeof(double)))) != nullptr;
  if (!ok) {
    socpinit_free(env, s);
    return 10001;
  }
  // start must hold num_cones + 1 values, even for no cones.
  std::copy(start, start + num_cones + 1, s->Start);
  for (int k = 0; k < entries; ++k) {
    s->W[k] = 0;
    s->Lambda[k] = 0;
    s->Q[k] = s->P[k] = s->M[k] = s->R[k] = s->S[k] = 0;
  }
  for (int c = 0; c < num_cones; ++c) {
    s->Eta[c] = 1;
    // An empty cone has no first entry; writing one would hit the next cone's entry or run past
    // the end. For start = {0, 3, 5}, W becomes 1, 0, 0, 1, 0.
    if (start[c + 1] > start[c]) s->W[start[c]] = 1;
  }
  return 0;
}

int socpinit_cone_rows(SolverEnv* env, const ModelData* d, SocpCones* s) {
  // Start and NumCones are read below, so socpinit_cone_data must have run before.
  free_rows(env, s);
  const int m = d->NumConstrs;
  const int k = s->NumCones;
  EnvBuffer<int> mark;
  if (!mark.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  // mark[i] is the last cone that touched row i; -1 matches no cone.
  std::fill(mark.data(), mark.data() + m, -1);
  s->RowStart = static_cast<std::int64_t*>(malloc_calloc(env, static_cast<std::size_t>(k) + 1, sizeof(std::int64_t)));
  s->RowWork = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  if (!s->RowStart || !s->RowWork) {
    free_rows(env, s);
    return 10001;
  }
  // The first pass only counts distinct rows, which gives the size of the lists. A cone with
  // columns in rows {2, 0} and {0, 5} counts 3, and its final list is 0, 2, 5.
  std::int64_t total = 0;
  for (int c = 0; c < k; ++c) {
    for (int j = s->Start[c]; j < s->Start[c + 1]; ++j)
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
        if (mark[d->RowIndex[e]] != c) {
          mark[d->RowIndex[e]] = c;
          ++total;
        }
    s->RowStart[c + 1] = total;
  }
  const std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(total, 1));
  s->RowIndex = static_cast<int*>(malloc_alloc(env, sizeof(int) * cap));
  s->RowOut = static_cast<double*>(malloc_calloc(env, cap, sizeof(double)));
  if (!s->RowIndex || !s->RowOut) {
    free_rows(env, s);
    return 10001;
  }
  // The count left cone numbers behind. With a single cone every touched row would still be marked
  // 0, and the second pass would write nothing.
  std::fill(mark.data(), mark.data() + m, -1);
  for (int c = 0; c < k; ++c) {
    std::int64_t p = s->RowStart[c];
    for (int j = s->Start[c]; j < s->Start[c + 1]; ++j)
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
        if (mark[d->RowIndex[e]] != c) {
          mark[d->RowIndex[e]] = c;
          s->RowIndex[p++] = d->RowIndex[e];
        }
    // Rows arrive in the order the columns touch them, so each list is sorted once it is complete.
    sort_int_asc(static_cast<int>(p - s->RowStart[c]), s->RowIndex + s->RowStart[c]);
  }
  return 0;
}
