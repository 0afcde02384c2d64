// Candidate generation: the user's tuning environments first, then (for LPs) the three
// methods, then random local moves around the best set: change one parameter, or take
// one change back. Every set is repaired against the dependency rows and compared with
// all earlier sets, so none is evaluated twice.
#include <cmath>
#include <cstring>

#include "analysis/tune.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

// Share of random moves that change a parameter (the rest take a change back) before
// the clean-up phase; in it every move takes a change back.
constexpr double kChangeShare = 0.75;
// Fingerprints closer than this are compared value by value.
constexpr double kFingerprintTol = 1e-13;
// Candidates that exist before the LP method choices end.
constexpr int kMethodCandidates = 4;

double user_value(const TuneState* s, int k) { return s->user_values[k]; }

// The method the counter picks: 1 -> 2, 2 -> 1, 3 -> 0; -1 for other counters.
int method_for(int counter) {
  switch (counter) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 0;
    default: return -1;
  }
}

// Number of distinct sets the search can still reach; 0 when nothing can be drawn.
double search_space(const TuneState* s) {
  double size = 1;
  int factors = 0;
  for (int k = 0; k < s->ntun; ++k) {
    const int t = s->normidx[k];
    if (s->normw[k] <= 0) continue;
    const TuneParamState& p = s->ps[t];
    const TuneParamInfo& r = tune_row(s, t);
    if (p.nvals > 0) {
      size *= p.nvals;
    } else if (r.kind == kTuneInt) {
      size *= r.max - r.min + 1;
    } else {
      continue;
    }
    ++factors;
  }
  return factors ? size : 0;
}

void random_move(TuneState* s, double* values, double h) {
  const double r = misc_rand_double(&s->rng);
  if (r < h) {
    double u = misc_rand_double(&s->rng);
    int chosen = -1;
    for (int k = 0; k < s->ntun && s->normw[k] > 0; ++k) {
      chosen = s->normidx[k];
      u -= s->normw[k];
      if (u <= 0) break;
    }
    if (chosen < 0) return;
    const TuneParamState& p = s->ps[chosen];
    const TuneParamInfo& row = tune_row(s, chosen);
    if (p.nvals > 0) {
      double v = misc_rand_double(&s->rng);
      int pick = p.nvals - 1;
      for (int i = 0; i < p.nvals; ++i) {
        v -= p.probs[i];
        if (v <= 0) {
          pick = i;
          break;
        }
      }
      values[chosen] = p.vals[pick];
    } else if (row.kind == kTuneInt) {
      const double span = row.max - row.min + 1;
      const double k = misc_rand_next(&s->rng);
      values[chosen] = row.min + std::fmod(k, span);
    } else {
      values[chosen] = row.min + misc_rand_double(&s->rng) * (row.max - row.min);
    }
    return;
  }
  int c = 0;
  for (int k = 0; k < s->ntun; ++k) c += s->ps[k].weight > 0 && values[k] != s->ps[k].base;
  if (c == 0) return;
  int pick = misc_rand_next(&s->rng) % c;
  for (int k = 0; k < s->ntun; ++k) {
    if (!(s->ps[k].weight > 0 && values[k] != s->ps[k].base)) continue;
    if (pick-- == 0) {
      values[k] = s->ps[k].base;
      return;
    }
  }
}

// 1 when the set would switch off a feature whose sub-setting the user chose.
bool dependency_conflict(const TuneState* s, const double* values) {
  for (const TuneInvalidRow& row : tune_invalid_params) {
    const int p = tune_find_param(s, row.first);
    const int q = tune_find_param(s, row.second);
    if (p < 0 || q < 0) continue;
    if (user_value(s, q) != s->ps[q].def && values[p] == row.first_value && user_value(s, p) != row.first_value)
      return true;
  }
  return false;
}

void dependency_repair(const TuneState* s, double* values) {
  for (const TuneInvalidRow& row : tune_invalid_params) {
    const int p = tune_find_param(s, row.first);
    const int q = tune_find_param(s, row.second);
    if (p < 0 || q < 0) continue;
    if (s->ps[q].weight > 0 && values[p] == row.first_value) values[q] = row.second_value;
  }
}

// The first earlier candidate with the same values, or -1.
int find_duplicate(const TuneState* s, int self) {
  const TuneCandidate& c = s->cands[self];
  for (int i = 0; i < self; ++i) {
    const TuneCandidate& o = s->cands[i];
    if (std::fabs(o.fingerprint - c.fingerprint) >= kFingerprintTol) continue;
    if (std::memcmp(o.values.data(), c.values.data(), sizeof(double) * s->ntun) == 0) return i;
  }
  return -1;
}

}  // namespace

void tune_next_tune_env(TuneState* s, double* values) {
  if (s->next_tune_env < s->ntune_envs) {
    for (int i = s->next_tune_env; i < s->ntune_envs; ++i) {
      SolverEnv* e = s->tune_envs[i];
      if (!e) continue;
      tune_read_values(s, e, values);
      s->next_tune_env = i + 1;
      return;
    }
    s->next_tune_env = s->ntune_envs;
  }
  if (s->next_tune_env == s->ntune_envs) {
    for (int k = 0; k < s->ntun; ++k) values[k] = s->ps[k].base;
    s->next_tune_env = s->ntune_envs + 1;
    return;
  }
  ++s->next_tune_env;
}

int tune_new_candidate(TuneState* s) {
  const double h = tune_elapsed(s) <= (1.0 - s->cleanup) * s->total_limit ? kChangeShare : 0.0;
  const int before = static_cast<int>(s->cands.size());
  if (search_space(s) <= before) return kTuneExhausted;
  tune_new_candidate_record(s, s->best_pen_id >= 0 ? s->best_pen_id : 0);
  TuneCandidate& c = s->cands.back();
  double* v = c.values.data();
  const int method = tune_find_param(s, "Method");
  int counter = before;
  bool prev_deterministic = false, prev_conflict = false;
  for (int attempt = 1;; ++attempt, ++counter) {
    bool deterministic = false;
    const bool envs_left = s->next_tune_env < s->ntune_envs || (h != 0 && s->next_tune_env == s->ntune_envs);
    if (envs_left) {
      tune_next_tune_env(s, v);
      deterministic = true;
    } else if (s->type == kTuneLP && before < kMethodCandidates && s->ntune_envs == 0 && method >= 0 &&
               s->ps[method].weight > 0 && s->ps[method].base == s->ps[method].def) {
      if (method_for(counter) >= 0) {
        v[method] = method_for(counter);
        deterministic = true;
      } else {
        random_move(s, v, h);
      }
    } else if (prev_deterministic && prev_conflict) {
      // Keep the values: the deterministic set conflicted, and a conflict repeats.
    } else {
      random_move(s, v, h);
    }
    prev_deterministic = deterministic;
    prev_conflict = dependency_conflict(s, v);
    if (prev_conflict) {
      if (attempt >= kTuneMaxAttempts) {
        s->cands.pop_back();
        for (auto& p : s->crit_pen) p.pop_back();
        return kTuneExhausted;
      }
      continue;
    }
    dependency_repair(s, v);
    c.fingerprint = tune_fingerprint(s, v);
    if (find_duplicate(s, c.id) >= 0) {
      if (attempt >= kTuneMaxAttempts) {
        s->cands.pop_back();
        for (auto& p : s->crit_pen) p.pop_back();
        return kTuneExhausted;
      }
      prev_deterministic = false;  // a duplicate is never kept as it is
      continue;
    }
    c.nchanged = tune_count_changed(s, v);
    return 0;
  }
}
