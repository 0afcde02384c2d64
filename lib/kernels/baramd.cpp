// Approximate minimum degree on a quotient graph.
//
// Phases: copy the pattern; mark nodes far above the average degree dense (they
// leave every list and go last in their level); order empty level-1 nodes at once;
// then level by level: fill the degree lists, and until they are empty pick the
// variable of least approximate degree, form its element (absorbing the elements
// it touched), rebuild the lists and degrees of the element's variables, fold the
// variables left adjacent to the pivot alone into it (mass elimination), count the
// pivot's block of the factor, merge variables with identical lists into
// supervariables; the level's dense nodes follow. Merged variables take the
// positions just before their representative at the end.
//
// Encoding of the level array during the run: -L not yet ordered at level L;
// n + L dense at level L, deferred to the end of that level; 0..n-1 a position.
// Work: 5.25 per element entry scanned when computing |Le \ Lp|, 3.75 per entry
// of a rebuilt list, 15 per variable of a new element after mass elimination.
#include "kernels/baramd.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "model/model.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kParSeed = param_row("Seed");
constexpr int kParDisplayInterval = param_row("DisplayInterval");
// Last progress time that switches the progress lines off.
constexpr double kProgressOff = 1e100;

// Work units (this solver's unit includes a factor 0.75).
constexpr double kWorkElementEntry = 5.25;
constexpr double kWorkRebuiltEntry = 3.75;
constexpr double kWorkElementVariable = 15.0;

// A node is dense when its degree exceeds max(kDenseFloor, min(kDenseAverage x
// average degree, kDenseSqrt x sqrt(n))).
constexpr int kDenseFloor = 100;
constexpr double kDenseAverage = 50.0;
constexpr double kDenseSqrt = 10.0;
// A rebuilt variable turns dense when kDenseRemaining x (nodes left) < its degree.
constexpr std::int64_t kDenseRemaining = 5;

class Amd {
 public:
  Amd(SolverEnv* env, SolverModel* model, int n, int* mark, int* level, std::uint64_t* rand,
      int quiet, WorkMeter* timer, double* last, WorkTimer* work)
      : env_(env), model_(model), n_(n), mark_(mark), lev_(level), rand_(rand), quiet_(quiet),
        timer_(timer), last_(last), work_(work) {}

  int run(const std::int64_t* starts, const int* indices, std::int64_t* nonzeros,
          double* operations);

 private:
  bool alloc(std::int64_t nnz);
  bool ensure_room(std::int64_t need);
  void compact();
  void insert(int i);
  int level_of(int i) const { return lev_[i] < 0 ? -lev_[i] : lev_[i] - n_; }
  bool dense(int i) const { return lev_[i] >= n_; }
  void charge(double units) {
    if (work_) work_->work += units;
  }
  // Limit stop: the model's status says why; the caller returns 0.
  bool stopped();
  void eliminate(int p, int L);
  void finish();

  SolverEnv* env_;
  SolverModel* model_;
  int n_;
  int* mark_;
  int* lev_;
  std::uint64_t* rand_;
  int quiet_;
  WorkMeter* timer_;
  double* last_;
  WorkTimer* work_;

  EnvBuffer<int> iw_;          // lists: elements first, then variables
  EnvBuffer<std::int64_t> pe_; // list start
  EnvBuffer<int> elen_, len_, deg_, nv_, rep_, head_, next_, prev_, lp_, tmp_;
  EnvBuffer<double> hash_, hkey_;
  std::int64_t iwlen_ = 0, pfree_ = 0;
  int pos_ = 0;       // next free position
  int mindeg_ = 0;
  std::int64_t nnz_ = 0;
  double ops_ = 0;
};

bool Amd::alloc(std::int64_t nnz) {
  const std::size_t n = static_cast<std::size_t>(n_);
  iwlen_ = nnz + 2 * static_cast<std::int64_t>(n_);
  return iw_.alloc_zeroed(env_, static_cast<std::size_t>(iwlen_) + 1) &&
         pe_.alloc_zeroed(env_, n) && elen_.alloc_zeroed(env_, n) && len_.alloc_zeroed(env_, n) &&
         deg_.alloc_zeroed(env_, n) && nv_.alloc_zeroed(env_, n) && rep_.alloc_zeroed(env_, n) &&
         head_.alloc_zeroed(env_, n) && next_.alloc_zeroed(env_, n) &&
         prev_.alloc_zeroed(env_, n) && lp_.alloc_zeroed(env_, n) &&
         tmp_.alloc_zeroed(env_, n + 1) && hash_.alloc_zeroed(env_, n) &&
         hkey_.alloc_zeroed(env_, n);
}

void baramd_list_remove_impl(int i, int d, int* head, int* next, int* prev) {
  if (prev[i] >= 0)
    next[prev[i]] = next[i];
  else
    head[d] = next[i];
  if (next[i] >= 0) prev[next[i]] = prev[i];
  next[i] = prev[i] = -1;
}

void Amd::insert(int i) {
  int d = std::clamp(deg_[i], 0, n_ - 1);
  deg_[i] = d;
  const int h = head_[d];
  next_[i] = h;
  prev_[i] = -1;
  if (h >= 0) prev_[h] = i;
  head_[d] = i;
  if (d < mindeg_) mindeg_ = d;
}

// Moves the live lists (length > 0) to the front of the index array in order. The
// first entry of each live list is swapped for a marker naming its node.
void Amd::compact() {
  int* iw = iw_.data();
  for (int i = 0; i < n_; ++i) {
    if (len_[i] <= 0) continue;
    const std::int64_t s = pe_[i];
    pe_[i] = iw[s];
    iw[s] = -(i + 1);
  }
  std::int64_t dst = 0;
  for (std::int64_t k = 0; k < pfree_;) {
    if (iw[k] >= 0) {
      ++k;
      continue;
    }
    const int i = -iw[k] - 1;
    const int first = static_cast<int>(pe_[i]);
    const int l = len_[i];
    pe_[i] = dst;
    iw[dst] = first;
    for (int q = 1; q < l; ++q) iw[dst + q] = iw[k + q];
    dst += l;
    k += l;
  }
  pfree_ = dst;
}

// Room for need entries behind the used part; compacts first, grows when even that
// is not enough. false when memory runs out.
bool Amd::ensure_room(std::int64_t need) {
  if (pfree_ + need <= iwlen_) return true;
  compact();
  if (pfree_ + need <= iwlen_) return true;
  const std::int64_t grown = std::max(pfree_ + need, iwlen_ + iwlen_ / 5);
  if (!iw_.resize(static_cast<std::size_t>(grown) + 1)) return false;
  iwlen_ = grown;
  return true;
}

bool Amd::stopped() {
  if (!model_) return false;
  if (!quiet_) baramd_progress(env_, timer_, last_, work_);
  if (int rc = misc_check_limits(env_, work_); rc != 0) {
    std::atomic_ref<int>(model_->Status).store(rc, std::memory_order_relaxed);
    return true;
  }
  return false;
}

int Amd::run(const std::int64_t* starts, const int* indices, std::int64_t* nonzeros,
             double* operations) {
  const int n = n_;
  const std::int64_t nnz = starts[n];
  if (!alloc(nnz)) return 10001;
  int* iw = iw_.data();

  // Set-up: private copy of the lists.
  for (std::int64_t k = 0; k < nnz; ++k) iw[k] = indices[k];
  pfree_ = nnz;
  for (int i = 0; i < n; ++i) {
    pe_[i] = starts[i];
    len_[i] = deg_[i] = static_cast<int>(starts[i + 1] - starts[i]);
    elen_[i] = 0;
    nv_[i] = 1;
    rep_[i] = i;
    mark_[i] = -1;
    head_[i] = next_[i] = prev_[i] = -1;
  }

  // Dense deferral.
  const double avg = std::floor(kDenseAverage * static_cast<double>(nnz) / n);
  const double sq = std::floor(kDenseSqrt * std::sqrt(static_cast<double>(n)));
  const double t = std::max(static_cast<double>(kDenseFloor), std::min(avg, sq));
  bool anyDense = false;
  for (int i = 0; i < n; ++i) {
    if (len_[i] > t && lev_[i] < 0) {
      lev_[i] = n - lev_[i];
      anyDense = true;
    }
  }
  if (anyDense) {
    for (int i = 0; i < n; ++i) {
      const std::int64_t s = pe_[i];
      int k2 = 0;
      for (int k = 0; k < len_[i]; ++k)
        if (!dense(iw[s + k])) iw[s + k2++] = iw[s + k];
      len_[i] = k2;
    }
  }

  // Isolated level-1 nodes come first, in index order.
  for (int i = 0; i < n; ++i) {
    if (lev_[i] == -1 && len_[i] == 0) {
      lev_[i] = pos_++;
      ops_ += 1;
      len_[i] = -1;
    }
  }

  while (pos_ < n) {
    int L = 0;
    for (int i = 0; i < n; ++i) {
      if (nv_[i] <= 0 || (lev_[i] >= 0 && lev_[i] < n)) continue;
      const int li = level_of(i);
      if (L == 0 || li < L) L = li;
    }
    if (L == 0) break;  // nothing left to order: only when the lists were inconsistent

    // Fill the degree lists with the level's variables.
    mindeg_ = n;
    const bool randomised =
        model_ && rand_ && param_int<kParSeed>(model_->Env) != 0;
    if (!randomised) {
      for (int i = n - 1; i >= 0; --i)
        if (nv_[i] > 0 && lev_[i] == -L) insert(i);
    } else {
      for (int p = 0; p < n; ++p) mark_[p] = p;
      for (int p = 0; p < n; ++p) std::swap(mark_[p], mark_[misc_rand_next(rand_) % n]);
      for (int p = 0; p < n; ++p) {
        const int i = mark_[p];
        if (nv_[i] > 0 && lev_[i] == -L) insert(i);
      }
      for (int p = 0; p < n; ++p) mark_[p] = -1;
    }

    for (;;) {
      while (mindeg_ < n && head_[mindeg_] < 0) ++mindeg_;
      if (mindeg_ >= n) break;
      if (stopped()) return 0;
      const int p = head_[mindeg_];
      baramd_list_remove_impl(p, mindeg_, head_.data(), next_.data(), prev_.data());
      eliminate(p, L);
      if (!iw_.data()) return 10001;
    }

    // The level's dense nodes, in index order.
    for (int i = 0; i < n; ++i) {
      if (lev_[i] == n + L && nv_[i] > 0) {
        lev_[i] = pos_;
        pos_ += nv_[i];
        nnz_ += n - 1;
      }
    }
  }

  finish();
  *nonzeros = nnz_;
  *operations = ops_;
  return 0;
}

// One pivot: element formation, list rebuild, mass elimination, counts,
// supervariable detection and reinsertion. On memory failure iw_ is released.
void Amd::eliminate(int p, int L) {
  const int n = n_;
  int* iw = iw_.data();
  int* lp = lp_.data();
  lev_[p] = pos_;
  mark_[p] = p;

  // New element Lp: the variables of p's elements (absorbed), then p's own variables.
  int nlp = 0;
  std::int64_t degme = 0;
  const std::int64_t pp = pe_[p];
  const int ep = elen_[p];
  const int lnp = len_[p];
  auto take = [&](int i) {
    if (mark_[i] != p && nv_[i] > 0 && lev_[i] < 0) {
      mark_[i] = p;
      lp[nlp++] = i;
      degme += nv_[i];
    }
  };
  for (int k = 0; k < ep; ++k) {
    const int e = iw[pp + k];
    if (len_[e] < 0) continue;
    const std::int64_t es = pe_[e];
    for (int q = 0; q < len_[e]; ++q) take(iw[es + q]);
    elen_[e] = -1;
    len_[e] = -1;
  }
  for (int k = std::max(ep, 0); k < lnp; ++k) take(iw[pp + k]);

  // |Le \ Lp| of every element touching Lp, in the element's degree slot; an element
  // whose variables all lie in Lp is absorbed.
  std::int64_t entries = 0;
  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    const std::int64_t s = pe_[i];
    entries += elen_[i];
    for (int k = 0; k < elen_[i]; ++k) {
      const int e = iw[s + k];
      if (len_[e] > 0) deg_[e] = nv_[e];
    }
  }
  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    const std::int64_t s = pe_[i];
    for (int k = 0; k < elen_[i]; ++k) {
      const int e = iw[s + k];
      if (len_[e] > 0) {
        deg_[e] -= nv_[i];
        if (deg_[e] <= 0) len_[e] = 0;
      }
    }
  }
  charge(kWorkElementEntry * static_cast<double>(entries));

  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    if (lev_[i] == -L) baramd_list_remove_impl(i, deg_[i], head_.data(), next_.data(), prev_.data());
  }

  // Rebuild each variable's list: live elements, then p, then variables outside Lp.
  std::int64_t rebuilt = 0;
  int* tmp = tmp_.data();
  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    double h = static_cast<double>(n) * lev_[i];
    std::int64_t sum = 0;
    int c = 0;
    const std::int64_t s = pe_[i];
    for (int k = 0; k < elen_[i]; ++k) {
      const int e = iw[s + k];
      if (len_[e] > 0) {
        tmp[c++] = e;
        sum += deg_[e];
        h += e;
      }
    }
    tmp[c++] = p;
    const int ne = c;
    for (int k = std::max(elen_[i], 0); k < len_[i]; ++k) {
      const int j = iw[s + k];
      if (mark_[j] != p && nv_[j] > 0) {
        tmp[c++] = j;
        sum += nv_[j];
        h += j;
      }
    }
    if (c > len_[i]) {
      // Not in place: the list goes behind the used part.
      len_[i] = 0;
      if (!ensure_room(c)) {
        iw_.reset();
        return;
      }
      iw = iw_.data();
      pe_[i] = pfree_;
      pfree_ += c;
    }
    std::copy(tmp, tmp + c, iw + pe_[i]);
    elen_[i] = ne;
    len_[i] = c;
    rebuilt += c;
    const std::int64_t bound = static_cast<std::int64_t>(deg_[i]) + degme - nv_[i];
    deg_[i] = static_cast<int>(std::min<std::int64_t>(bound, sum));
    if (kDenseRemaining * (n - pos_) < sum + nv_[i]) lev_[i] = n - lev_[i];
    hash_[i] = h;
  }
  charge(kWorkRebuiltEntry * static_cast<double>(rebuilt));

  // Mass elimination: variables of this level adjacent to p alone fold into p;
  // variables turned dense leave the element.
  int kept = 0;
  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    if (level_of(i) == L && elen_[i] == 1 && len_[i] == 1) {
      lev_[i] = -L;  // a folded variable keeps its negative value until the end
      nv_[p] += nv_[i];
      degme -= nv_[i];
      nv_[i] = 0;
      rep_[i] = p;
      len_[i] = -1;
      elen_[i] = -1;
    } else if (!dense(i)) {
      lp[kept++] = i;
    }
  }
  nlp = kept;

  // The pivot block: S columns with D rows below the block.
  const double S = nv_[p], D = static_cast<double>(degme);
  nnz_ += static_cast<std::int64_t>(nv_[p]) * (nv_[p] - 1) / 2 +
          static_cast<std::int64_t>(nv_[p]) * degme;
  ops_ += S * (S + D) * (S + D) - (S + D) * S * (S - 1) + S * (S - 1) * (2 * S - 1) / 6;
  pos_ += nv_[p];
  nv_[p] = static_cast<int>(degme);

  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    deg_[i] = static_cast<int>(
        std::min<std::int64_t>(n - 1, static_cast<std::int64_t>(deg_[i]) + degme - nv_[i]));
  }
  charge(kWorkElementVariable * nlp);

  // Lp becomes p's list.
  elen_[p] = 0;
  if (nlp > lnp) {
    len_[p] = 0;
    if (!ensure_room(nlp)) {
      iw_.reset();
      return;
    }
    iw = iw_.data();
    pe_[p] = pfree_;
    pfree_ += nlp;
  }
  std::copy(lp, lp + nlp, iw + pe_[p]);
  len_[p] = nlp;

  // Supervariables: equal hashes first, then equal level, lengths and lists.
  double* hk = hkey_.data();
  for (int a = 0; a < nlp; ++a) hk[a] = hash_[lp[a]];
  sort_dbl_asc_int(nlp, hk, lp);
  bool merged = false;
  for (int a = 0; a < nlp;) {
    int b = a + 1;
    while (b < nlp && hk[b] == hk[a]) ++b;
    for (int x1 = a; x1 < b; ++x1) {
      const int x = lp[x1];
      if (nv_[x] == 0) continue;
      for (int y1 = x1 + 1; y1 < b; ++y1) {
        const int y = lp[y1];
        if (nv_[y] == 0 || lev_[x] != lev_[y] || len_[x] != len_[y] || elen_[x] != elen_[y])
          continue;
        if (!std::equal(iw + pe_[x], iw + pe_[x] + len_[x], iw + pe_[y])) continue;
        nv_[x] += nv_[y];
        deg_[x] -= nv_[y];
        nv_[y] = 0;
        rep_[y] = x;
        len_[y] = -1;
        elen_[y] = -1;
        merged = true;
      }
    }
    a = b;
  }
  if (merged) {
    int k2 = 0;
    for (int a = 0; a < nlp; ++a)
      if (nv_[lp[a]] > 0) lp[k2++] = lp[a];
    nlp = k2;
    // The element keeps only live variables; its freed tail is zeroed.
    const std::int64_t s = pe_[p];
    int q2 = 0;
    for (int q = 0; q < len_[p]; ++q)
      if (nv_[iw[s + q]] > 0) iw[s + q2++] = iw[s + q];
    for (int q = q2; q < len_[p]; ++q) iw[s + q] = 0;
    len_[p] = q2;
  }

  for (int a = 0; a < nlp; ++a) {
    const int i = lp[a];
    if (lev_[i] == -L) insert(i);
  }
}

// Merged and mass-eliminated variables take the positions before their root, the
// members in index order and the root last.
void Amd::finish() {
  for (int i = 0; i < n_; ++i) {
    if (lev_[i] >= 0) continue;
    int r = i;
    while (rep_[r] != r) r = rep_[r];
    for (int j = i; rep_[j] != r && j != r;) {
      const int up = rep_[j];
      rep_[j] = r;
      j = up;
    }
    lev_[i] = lev_[r]++;
  }
}

}  // namespace

void baramd_list_remove(int node, int degree, int* heads, int* next, int* previous) {
  baramd_list_remove_impl(node, degree, heads, next, previous);
}

int baramd_order(SolverEnv* env, SolverModel* model, int n, const std::int64_t* starts,
                 const int* indices, int* mark, int* level, std::int64_t* nonzeros,
                 double* operations, std::uint64_t* rand_state, int quiet, WorkMeter* timer,
                 double* last_progress, WorkTimer* work) {
  *nonzeros = 0;
  *operations = 0;
  if (n <= 0) return 0;
  Amd amd(env, model, n, mark, level, rand_state, quiet, timer, last_progress, work);
  return amd.run(starts, indices, nonzeros, operations);
}

void baramd_progress(SolverEnv* env, WorkMeter* timer, double* last_progress, WorkTimer* work) {
  if (timer && last_progress && *last_progress < kProgressOff) {
    const double elapsed = meter_elapsed_cached(timer, work ? &work->work : nullptr);
    const double di = param_int<kParDisplayInterval>(env);
    if (std::floor(elapsed / di) > std::floor(*last_progress / di)) {
      log_printf(env, "Elapsed ordering time = %.0fs\n", elapsed);
      *last_progress = elapsed;
    }
  }
  poll_callback(env, nullptr);
}
