// The probing pass: row selection, fixing of columns whose bounds meet, candidates
// (binary columns, then rows that any single move makes binding), the probing problem,
// one task or up to max_tasks parallel tasks on consecutive slices, the merge in task
// order, and the application to the working model (substitutions through the
// substitution engine, bounds, equalities). The working model changes only in the
// fixing and application steps; tasks read it and write their own contexts.
#include "presolve/prepqprobe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "model/lifecycle.h"
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad.h"
#include "presolve/prepqprobe_engine.h"
#include "presolve/prepred.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil.h"
#include "presolve/standins.h"
#include "presolve/preputil_ops.h"
#include "runtime/misc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

constexpr double kSizeLimit = 2e9;
// Columns whose bounds are this close are fixed before probing.
constexpr double kFixedRange = 1e-10;
// Bound changes smaller than this are not applied to the working model.
constexpr double kApplyGain = 1e-6;
// Row candidates: entry counts and the binding test.
constexpr int kRowCandMin = 2, kRowCandMax = 100;
constexpr double kBindingTol = -1e-10;
// Waiting for a task: spin polls before sleeping, the callback every this many polls.
constexpr long kSpinPolls = 200001, kPollEvery = 10000;
constexpr double kSleepUs = 1000;
// The work charge of parallel rounds grows with T to this power.
constexpr double kTaskPower = 0.33;

struct ProbeTask {
  PresolveWork* w;
  SolverEnv* env;
  ProbeContext* ctx;
  const int* first;
  int count;
  double work;
  WorkTimer timer;  // the task's copy of the working model's timer
  int delay_us;
  std::atomic<int> result;
  std::atomic<int> done;
};

void task_entry(void* arg) {
  auto* t = static_cast<ProbeTask*>(arg);
  int rc;
  if (t->delay_us > 0) misc_sleep_us(t->delay_us);
  try {
    rc = prepqprobe_probe_candidates(t->w, t->env, t->ctx, t->first, t->count, &t->work, &t->timer);
  } catch (const std::bad_alloc&) {
    rc = 10001;
  }
  t->result.store(rc, std::memory_order_relaxed);
  t->done.store(1, std::memory_order_release);
}

// Waits for task t as the driver must: spin with callback polls, then sleep.
void wait_task(SolverEnv* env, ProbeTask* t) {
  for (long k = 0; t->done.load(std::memory_order_acquire) == 0; ++k) {
    if (k < kSpinPolls) {
      if (k % kPollEvery == 0) poll_callback(env, nullptr);
      thread_spin_pause();
    } else {
      misc_sleep_us(kSleepUs);
      poll_callback(env, nullptr);
    }
  }
}

int infeasible_column(PresolveWork* w, int j) {
  w->bad_col = j;
  return 3;
}

void add_work(PresolveWork* w, double units) {
  if (w->work_counter) w->work_counter->work += units;
}

struct Pass {
  SolverModel* model;
  PresolveWork* w;
  SolverEnv* env;
  WorkMeter* meter;
  int level, restrict_flag;
  int row_implications, nonzero_budget;
  const ProbeOptions* opt;
  ProbeStats stats{};
  double total = 0;  // entries of the selected rows on unfixed columns

  // The first round's implication graph (kept when large enough for a second round).
  EnvVector<int> gstart, glist;
  bool have_graph = false, again = false;

  const double* base() const { return w->work_counter ? &w->work_counter->work : nullptr; }
  int run();
  int round(int rnd);
  void build_graph(ProbeContext* const* all, int count, int candidates);
  int apply(ProbeContext* c);
  int strengthen(ProbeContext* const* all, int count);
};

int Pass::run() {
  if (int rc = round(0); rc != 0 || !again) return rc;
  return round(1);
}

int Pass::round(int rnd) {
  again = false;
  total = 0;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  const int m = w->num_rows, n = w->num_cols;
  if (4.0 * (static_cast<double>(m) + n) > kSizeLimit) return 0;
  const double infb = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double feastol = param_dbl<param_row("FeasibilityTol")>(env);
  const int presolve = param_int<param_row("Presolve")>(env);

  // Row selection: every live row, or on large combinatorial models only rows that are
  // equalities or close enough to binding to force a binary.
  std::int64_t live_nnz = 0;
  for (int i = 0; i < m; ++i) live_nnz += std::max(w->row_len[i], 0);
  const bool restricted = level < 2 || (level == 2 && restrict_flag == 0 && w->binary_heavy &&
                                        m > 3.0 * n && static_cast<double>(live_nnz) > 20.0 * n);
  EnvVector<int> rows{EnvAllocator<int>(env)};
  double work = 0;
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] < 1) continue;
    bool take = true;
    if (restricted) {
      work += 7;
      if (w->sense[i] != '=') {
        double big = 0;
        for (const MatrixNode* nd = w->row_head[i]; nd; nd = nd->next_in_row)
          if (nd->col >= 0) big = std::max(big, std::fabs(nd->value)), work += 3;
        take = (w->row_min_inf[i] == 0 && 5 * big > -w->row_min_act[i]) ||
               (w->row_min_inf[i] >= 1 && w->row_min_inf[i] <= 2);
      }
    } else {
      work += 2;
    }
    if (take) rows.push_back(i);
  }
  // Column counts in the selected rows; fixed columns go now.
  EnvVector<int> cnt(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env));
  for (int i : rows)
    for (const MatrixNode* nd = w->row_head[i]; nd; nd = nd->next_in_row)
      if (nd->col >= 0) ++cnt[static_cast<std::size_t>(nd->col)], work += 4;
  EnvVector<int> cand{EnvAllocator<int>(env)};
  EnvVector<double> weight{EnvAllocator<double>(env)};
  double binary = 0;
  for (int j = 0; j < n; ++j) {
    if (cnt[static_cast<std::size_t>(j)] < 1 || w->col_len[j] < 0) continue;
    work += 4;
    if (w->ub[j] - w->lb[j] < kFixedRange) {
      if (w->lb[j] > w->ub[j] + feastol) return infeasible_column(w, j);
      if (int rc = prepred_fix_column(env, w, j, 1, w->lb[j], infb); rc != 0) return rc;
      ++stats.fixings;
      continue;
    }
    total += cnt[static_cast<std::size_t>(j)];
    if (w->vtype && w->vtype[j] == 'B') {
      cand.push_back(j);
      weight.push_back(cnt[static_cast<std::size_t>(j)]);
      binary += cnt[static_cast<std::size_t>(j)];
    }
  }
  add_work(w, work * w->work_weight);
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  if (cand.empty() || 2 * total > kSizeLimit) return 0;
  // Fixing removed entries: the rows keep only live ones.
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int i) { return w->row_len[i] < 1; }), rows.end());

  ProbeProblem prob(env);
  prob.ncols = n;
  const int gub = param_int<param_row("QUOR_PAR_PREGUBPROBE")>(env);
  if (gub > 0 || (gub < 0 && (level >= 3 || w->binary_heavy))) {
    if (int rc = prepqprobe_build_groups(env, w, meter, static_cast<int>(rows.size()), rows.data(), &prob); rc != 0)
      return rc;
    if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
    // The clique reading may have fixed columns.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int i) { return w->row_len[i] < 1; }), rows.end());
    std::size_t keep = 0;
    for (std::size_t k = 0; k < cand.size(); ++k)
      if (w->col_len[cand[k]] >= 0) cand[keep] = cand[k], weight[keep++] = weight[k];
    cand.resize(keep);
    weight.resize(keep);
    if (cand.empty()) return 0;
  }
  if (static_cast<double>(total) + static_cast<double>(prob.grp_mem.size()) + prob.ngroups > kSizeLimit) return 0;
  prepqprobe_build_problem(env, w, static_cast<int>(rows.size()), rows.data(), &prob);
  if (level >= 3) prepqprobe_build_quadratic_rows(env, w, &prob);
  stats.groups = prob.ngroups;
  if (param_int<param_row("DualReductions")>(env) && !w->q_diag && w->num_pwl_cols == 0 && w->obj_cutoff < 5e99) {
    prob.use_obj = 1;
    prob.obj = w->obj;
    prob.obj_const = w->obj_const;
    prob.cutoff = w->obj_cutoff;
  }
  ProbeContext ctx(env, &prob);
  ctx.init(w, w->lb, w->ub);
  ctx.restrict_flag = restrict_flag;
  ctx.row_implications_on = row_implications && prep_env_submip_level(env) == 0;
  ctx.seed = static_cast<std::uint64_t>(static_cast<std::int64_t>(param_int<param_row("Seed")>(env)));
  // Implications are recorded in the first round of a first call; the second round
  // sets what the graph implies.
  ctx.record_on = rnd == 0 && restrict_flag == 0 && prep_env_submip_level(env) == 0;
  if (rnd == 1 && have_graph) {
    ctx.graph_start = gstart.data();
    ctx.graph_list = glist.data();
  }
  // Row candidates (first round): '<' rows over integral columns that any single move
  // makes binding.
  for (int r = 0; r < prob.nrows && rnd == 0; ++r) {
    const std::size_t ru = static_cast<std::size_t>(r);
    // The working row's length counts. A row written over group columns is no
    // candidate: a group column moves in steps smaller than its coefficient, so a single
    // move need not make the row binding.
    const int len = w->row_len[prob.row_orig[ru]];
    if (ctx.sense[ru] != '<' || len < kRowCandMin || len > kRowCandMax || ctx.amin[ru] <= -kProbeInf1) continue;
    bool ok = true;
    for (int k = prob.rstart[ru]; k < prob.rstart[ru + 1] && ok; ++k) {
      const int col = prob.rcol[static_cast<std::size_t>(k)];
      ok = prob.type[static_cast<std::size_t>(col)] != 'C' &&
           ctx.amin[ru] + std::fabs(prob.rval[static_cast<std::size_t>(k)]) >= kBindingTol;
    }
    add_work(w, 4.0 * len * w->work_weight);
    if (!ok) continue;
    cand.push_back(n + r);
    weight.push_back(len);
  }
  // The work limit of the probes.
  double base_limit = 1000.0 * (static_cast<double>(prob.nrows) + n) + 1e7;
  if (w->binary_heavy) base_limit *= 10;
  if (level >= 4)
    base_limit *= 1000;
  else if (presolve == 2)
    base_limit *= level == 3 ? 1000 : 10;
  else if (level == 3 || restrict_flag)
    base_limit *= 10;

  // Parallelism.
  const int count = static_cast<int>(cand.size());
  int T = 1;
  EnvVector<int> ends(static_cast<std::size_t>(std::max(opt->max_tasks, 1)), count, EnvAllocator<int>(env));
  if (model && count >= opt->min_candidates &&
      static_cast<double>(count) * static_cast<double>(prob.rcol.size()) >= opt->min_product &&
      base_limit >= opt->min_work_limit) {
    const int threads = std::min(thread_default_threads(env), opt->max_tasks);
    T = prepqprobe_cut_slices(threads, opt->max_tasks, opt->min_slice, count, weight.data(), binary, ends.data());
  }
  ends[static_cast<std::size_t>(T - 1)] = count;
  base_limit /= std::pow(static_cast<double>(T), kTaskPower);
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
  if (w->pass_limit < 0 || (meter && meter_limit_reached(meter, base()))) return 0;
  if (meter && meter_has_limit(meter))
    base_limit = std::min(base_limit, meter_get_limit(meter) - meter_current_work(meter, base()));
  ctx.base_limit = base_limit;
  stats.tasks = T;
  ++stats.rounds;
  ctx.impl_cap = static_cast<long>(kSizeLimit / T);
  stats.candidates = count;

  // Probe: task 0 on the calling thread, the others on the model's pool.
  EnvVector<ProbeContext> copies{EnvAllocator<ProbeContext>(env)};
  copies.reserve(static_cast<std::size_t>(T));
  for (int t = 1; t < T; ++t) {
    copies.push_back(ctx);
    copies.back().task = t;
  }
  EnvVector<ProbeContext*> all{EnvAllocator<ProbeContext*>(env)};
  all.push_back(&ctx);
  for (auto& c : copies) all.push_back(&c);
  // Tasks are not copyable (atomics): one block, constructed in place.
  EnvBuffer<unsigned char> task_mem;
  if (!task_mem.alloc_zeroed(env, sizeof(ProbeTask) * static_cast<std::size_t>(T))) return 10001;
  auto* tasks = reinterpret_cast<ProbeTask*>(task_mem.data());
  std::uint64_t delay_state = opt->delay_seed;
  WorkTimer timer0{};
  if (w->work_counter) timer0 = *w->work_counter;
  for (int t = 0; t < T; ++t) {
    const int first = t == 0 ? 0 : ends[static_cast<std::size_t>(t - 1)];
    const int delay = opt->delay_us_max > 0 ? misc_rand_next(&delay_state) % (opt->delay_us_max + 1) : 0;
    new (&tasks[t]) ProbeTask{w, env, all[static_cast<std::size_t>(t)], cand.data() + first,
                              ends[static_cast<std::size_t>(t)] - first, 0.0, timer0, delay, {0}, {0}};
  }
  EnvVector<PoolTask*> handles(static_cast<std::size_t>(T), nullptr, EnvAllocator<PoolTask*>(env));
  ThreadPool* pool = T > 1 ? model_pool(model) : nullptr;
  for (int t = 1; t < T; ++t) {
    handles[static_cast<std::size_t>(t)] = thread_pool_submit(env, pool, task_entry, &tasks[t]);
    if (!handles[static_cast<std::size_t>(t)]) {
      tasks[t].result.store(10001, std::memory_order_relaxed);
      tasks[t].done.store(1, std::memory_order_release);
    }
  }
  task_entry(&tasks[0]);
  int err = 0;
  double most = 0;
  for (int t = 0; t < T; ++t) {
    if (t > 0) {
      wait_task(env, &tasks[t]);
      if (handles[static_cast<std::size_t>(t)]) thread_pool_wait(env, handles[static_cast<std::size_t>(t)]);
    }
    const int rc = tasks[t].result.load(std::memory_order_relaxed);
    if (rc != 0 && err == 0) err = rc;
    most = std::max(most, tasks[t].work);
  }
  for (int t = 0; t < T; ++t) tasks[t].~ProbeTask();
  if (T > 1) thread_pool_shutdown(env, pool, 1);
  if (err != 0) return err;
  // Merge in task order and charge the largest task's work.
  prepqprobe_merge_tasks(all.data(), T);
  add_work(w, T == 1 ? most : most * std::pow(static_cast<double>(T), kTaskPower));
  if (int rc = apply(&ctx); rc != 0) return rc;
  if (ctx.n.row_implications > 0) {
    if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
    if (int rc = strengthen(all.data(), T); rc != 0) return rc;
  }
  // A second round only after a first round that ran to its end with its recording.
  const bool stopped = ctx.stopped || ctx.impl_overflow || w->pass_limit < 0 ||
                       (meter && meter_limit_reached(meter, base()));
  if (rnd == 0 && ctx.record_on && !stopped) build_graph(all.data(), T, count);
  return 0;
}

// The graph over the literals of live binary candidates: each recorded implication with
// its contrapositive, without repeats; kept when it holds more than a quarter as many
// entries as there were candidates.
void Pass::build_graph(ProbeContext* const* all, int count, int candidates) {
  const int n = w->num_cols;
  auto live = [&](int c) {
    return w->col_len[c] >= 0 && w->vtype && w->vtype[c] == 'B' && w->lb[c] == 0.0 && w->ub[c] == 1.0;
  };
  EnvVector<std::pair<int, int>> pairs{EnvAllocator<std::pair<int, int>>(env)};
  double work = 0;
  for (int t = 0; t < count; ++t)
    for (const ProbeImplication& im : all[t]->impl) {
      const int k = im.lit >= 0 ? im.lit : ~im.lit;
      work += 2;
      if (!live(im.cand) || !live(k)) continue;
      // not l => cand at 1 - value
      const int neg_slot = im.lit >= 0 ? 2 * k + 1 : 2 * k;
      pairs.push_back({neg_slot, im.value == 1 ? im.cand : ~im.cand});
      pairs.push_back({2 * im.cand + im.value, im.lit});
      if (static_cast<double>(pairs.size()) > kSizeLimit) return;
    }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  add_work(w, (work + 2.0 * static_cast<double>(pairs.size())) * w->work_weight);
  if (static_cast<long>(pairs.size()) <= candidates / 4) return;
  gstart.assign(2 * static_cast<std::size_t>(n) + 1, 0);
  glist.resize(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    ++gstart[static_cast<std::size_t>(pairs[k].first) + 1];
    glist[k] = pairs[k].second;
  }
  for (std::size_t k = 1; k < gstart.size(); ++k) gstart[k] += gstart[k - 1];
  have_graph = true;
  again = true;
  stats.graph_entries = static_cast<long>(glist.size());
}

// Rows strengthened with the literal that leaves them slackest: a '<' row that a true
// literal l leaves slack by d > 0.001 holds a'x + d l <= b as well. When the literals of
// a clique (at most one of them true) together weigh more, all of them join at once.
int Pass::strengthen(ProbeContext* const* all, int count) {
  const int n = w->num_cols;
  const ProbeProblem* p = all[0]->p;
  double budget = 0;
  if (nonzero_budget) budget = level >= 3 ? kSizeLimit - total : std::min(total, kSizeLimit - total);
  EnvVector<ProbeRowImplication> list{EnvAllocator<ProbeRowImplication>(env)};
  for (int t = 0; t < count; ++t) list.insert(list.end(), all[t]->rowimpl.begin(), all[t]->rowimpl.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const ProbeRowImplication& a, const ProbeRowImplication& b) { return a.row < b.row; });
  // The cliques over binaries of the whole model.
  struct CliqueOwner {
    SolverEnv* env;
    RowCliqueIndex idx{};
    ~CliqueOwner() { prepquad_free_row_cliques(env, &idx); }
  } cl{env};
  if (int rc = prepquad_build_row_cliques(env, w, w->num_rows, nullptr, 1, &cl.idx); rc != 0) return rc;
  EnvVector<unsigned char> cmark(static_cast<std::size_t>(cl.idx.count), 0, EnvAllocator<unsigned char>(env));
  EnvVector<int> met{EnvAllocator<int>(env)};
  EnvVector<double> slack(2 * static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env));
  EnvVector<MatrixNode*> entry(static_cast<std::size_t>(n), nullptr, EnvAllocator<MatrixNode*>(env));
  EnvVector<int> lits{EnvAllocator<int>(env)};
  long added = 0, modified = 0, removed = 0;
  double work = 0;
  auto literal_of = [&](int member) { return member >= 0 ? member : n + ~member; };
  auto usable = [&](int c) { return w->col_len[c] >= 1 && w->vtype && w->vtype[c] == 'B'; };
  for (std::size_t a = 0; a < list.size();) {
    std::size_t b = a;
    while (b < list.size() && list[b].row == list[a].row) ++b;
    const int i = p->row_orig[static_cast<std::size_t>(list[a].row)];
    lits.clear();
    for (std::size_t k = a; k < b; ++k) {
      double& s = slack[static_cast<std::size_t>(list[k].lit)];
      if (s == 0) lits.push_back(list[k].lit);
      s = std::max(s, list[k].slack);
    }
    work += 5.0 * static_cast<double>(b - a);
    a = b;
    if (w->row_len[i] < 1 || w->sense[i] != '<') {
      for (int l : lits) slack[static_cast<std::size_t>(l)] = 0;
      continue;
    }
    for (MatrixNode* nd = w->row_head[i]; nd; nd = nd->next_in_row)
      if (nd->col >= 0) entry[static_cast<std::size_t>(nd->col)] = nd;
    work += w->row_len[i];
    // The best single literal on a live binary column; a new entry only within the budget.
    int best = -1, best_clique = -1;
    double best_weight = 0;
    for (int l : lits) {
      const int c = l < n ? l : l - n;
      if (!usable(c)) continue;
      if (!entry[static_cast<std::size_t>(c)] && added >= budget) continue;
      const double weight = slack[static_cast<std::size_t>(l)];
      if (weight > best_weight) {
        best_weight = weight;
        best = l;
      }
    }
    // Cliques holding a kept literal weigh the sum of their kept literals.
    met.clear();
    for (int l : lits) {
      const int c = l < n ? l : l - n;
      for (int q = cl.idx.col_start[c]; q < cl.idx.col_start[c + 1]; ++q) {
        const int k = cl.idx.col_clique[q];
        work += 2;
        if (cmark[static_cast<std::size_t>(k)]) continue;
        cmark[static_cast<std::size_t>(k)] = 1;
        met.push_back(k);
      }
    }
    for (int k : met) {
      cmark[static_cast<std::size_t>(k)] = 0;
      double weight = 0;
      long fresh = 0;
      for (int t = cl.idx.start[k]; t < cl.idx.start[k + 1]; ++t) {
        const int l = literal_of(cl.idx.literal[t]);
        const int c = l < n ? l : l - n;
        work += 3;
        const double d = slack[static_cast<std::size_t>(l)];
        if (d == 0 || !usable(c)) continue;
        if (!entry[static_cast<std::size_t>(c)]) {
          if (added + fresh >= budget) continue;
          ++fresh;
        }
        weight += d;
      }
      if (weight > best_weight) {
        best_weight = weight;
        best_clique = k;
      }
    }
    // One literal of the winner joins the row: d times it, against the row's sum.
    auto join = [&](int l) -> int {
      const int c = l < n ? l : l - n;
      const double d = slack[static_cast<std::size_t>(l)];
      MatrixNode* node = entry[static_cast<std::size_t>(c)];
      prepmark_mark_column(w->marks, c);
      if (!node) {
        if (int rc = preputil_add_nonzero(env, w, i, c, &node, 0.0); rc != 0) return rc;
        entry[static_cast<std::size_t>(c)] = node;
        ++added;
      } else {
        ++modified;
      }
      if (l < n) {
        node->value += d;
      } else {
        node->value -= d;
        w->rhs[i] -= d;
      }
      if (std::fabs(node->value) <= 1e-10) {
        preputil_delete_entry(w, node);
        entry[static_cast<std::size_t>(c)] = nullptr;
        ++removed;
      }
      work += 3;
      return 0;
    };
    int rc = 0;
    if (best_clique >= 0) {
      for (int t = cl.idx.start[best_clique]; t < cl.idx.start[best_clique + 1] && rc == 0; ++t) {
        const int l = literal_of(cl.idx.literal[t]);
        const int c = l < n ? l : l - n;
        if (slack[static_cast<std::size_t>(l)] == 0 || !usable(c)) continue;
        if (!entry[static_cast<std::size_t>(c)] && added >= budget) continue;
        rc = join(l);
      }
    } else if (best >= 0) {
      rc = join(best);
    }
    for (MatrixNode* nd = w->row_head[i]; nd; nd = nd->next_in_row)
      if (nd->col >= 0) entry[static_cast<std::size_t>(nd->col)] = nullptr;
    for (int l : lits) slack[static_cast<std::size_t>(l)] = 0;
    if (rc != 0) return rc;
    if (best_clique < 0 && best < 0) continue;
    lpprep_recompute_row_activities(w, env, 1, &i);
    prepmark_mark_row(w->marks, i);
    ++stats.strengthened;
  }
  add_work(w, work * w->work_weight);
  w->modified_coefs += static_cast<int>(added + modified + removed);
  return 0;
}

// What the probes proved, applied to the working model.
int Pass::apply(ProbeContext* c) {
  const int n = w->num_cols;
  const double feastol = param_dbl<param_row("FeasibilityTol")>(env);
  const double inttol = param_dbl<param_row("IntFeasTol")>(env);
  const double infb = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  if (c->n.substitutions > 0) {
    if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
    long subs = 0;
    for (int j = 0; j < n; ++j) {
      const std::size_t ju = static_cast<std::size_t>(j);
      if (c->partner[ju] >= 0 && c->ub[ju] - c->lb[ju] < kFixedRange) c->partner[ju] = -1;
      subs += c->partner[ju] >= 0;
    }
    if (subs > 0) {
      const int before = w->removed_cols;
      if (int rc = prepsubst_apply_substitutions(w, env, c->partner.data(), c->coef.data(), c->cnst.data()); rc != 0)
        return rc;
      stats.substitutions += w->removed_cols - before;
      for (int j = 0; j < n; ++j)
        if (w->col_len[j] == kColSubstituted && c->partner[static_cast<std::size_t>(j)] >= 0)
          prepmark_mark_column(w->marks, j);
    }
  }
  if (c->n.bound_changes > 0) {
    if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
    for (int j = 0; j < n; ++j) {
      if (w->col_len[j] < 0) continue;
      const std::size_t ju = static_cast<std::size_t>(j);
      const bool integral = w->vtype && w->vtype[j] != 'C';
      double l = w->lb[j], u = w->ub[j];
      if (c->lb[ju] > l + kApplyGain) l = integral ? std::ceil(c->lb[ju] - inttol) : c->lb[ju];
      if (c->ub[ju] < u - kApplyGain) u = integral ? std::floor(c->ub[ju] + inttol) : c->ub[ju];
      if (l == w->lb[j] && u == w->ub[j]) continue;
      if (l > u + kApplyGain) return infeasible_column(w, j);
      w->tightened_bounds += (l != w->lb[j]) + (u != w->ub[j]);
      ++stats.bounds;
      w->lb[j] = l;
      w->ub[j] = u;
      prepmark_mark_column(w->marks, j);
      if (u - l < kFixedRange) {
        if (int rc = prepred_fix_nearly_fixed_column(env, w, j, feastol); rc != 0) return rc;
        if (w->col_len[j] < 0) ++stats.fixings;
      }
    }
    add_work(w, 5.0 * n * w->work_weight);
    lpprep_recompute_row_activities(w, env, 0, nullptr);
  }
  if (c->n.equalities > 0) {
    if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
    for (int r = 0; r < c->p->nrows; ++r) {
      const int i = c->p->row_orig[static_cast<std::size_t>(r)];
      if (w->row_len[i] < 1 || w->sense[i] == '=' || c->sense[static_cast<std::size_t>(r)] != '=') continue;
      w->sense[i] = '=';
      ++w->eq_from_ineq;
      ++stats.equalities;
      prepmark_mark_row(w->marks, i);
    }
    lpprep_recompute_row_activities(w, env, 0, nullptr);
  }
  (void)infb;
  return 0;
}

}  // namespace

int prepqprobe_cut_slices(int threads, int max_tasks, int min_slice, int count, const double* weight, double total,
                          int* ends) {
  for (int T = std::min(threads, max_tasks); T >= 2; --T) {
    double run = 0;
    int k = 0, start = 0;
    bool ok = true;
    for (int i = 0; i < count && k < T - 1; ++i) {
      run += weight[i];
      if (run > (k + 1) * (total / T) + 1e-10) {
        ends[k] = i + 1;
        if (ends[k] - start < min_slice) ok = false;
        start = ends[k];
        ++k;
      }
    }
    if (!ok || k < T - 1 || count - start < min_slice) continue;
    ends[T - 1] = count;
    return T;
  }
  ends[0] = count;
  return 1;
}

int prepqprobe_probing_pass_with(SolverModel* model, void* /*state*/, PresolveWork* w, SolverEnv* env,
                                 WorkMeter* meter, int level, int restrict_flag, int row_implications,
                                 int nonzero_budget, int /*weighting*/, const ProbeOptions* opt) {
  Pass pass{model, w, env, meter, level, restrict_flag, row_implications, nonzero_budget, opt, ProbeStats{}, 0,
            EnvVector<int>(EnvAllocator<int>(env)), EnvVector<int>(EnvAllocator<int>(env))};
  int rc;
  try {
    rc = pass.run();
  } catch (const std::bad_alloc&) {
    rc = 10001;
  }
  if (opt->stats) *opt->stats = pass.stats;
  return rc;
}

int prepqprobe_probing_pass(SolverModel* model, void* state, PresolveWork* w, SolverEnv* env, WorkMeter* meter,
                            int level, int restrict_flag, int row_implications, int nonzero_budget, int weighting) {
  const ProbeOptions opt;
  return prepqprobe_probing_pass_with(model, state, w, env, meter, level, restrict_flag, row_implications,
                                      nonzero_budget, weighting, &opt);
}
