// The tunables of a run: the list built from the table, their value lists and
// weights, the normalised draw order, and reading and setting candidate values.
#include <cmath>
#include <cstring>

#include "analysis/tune.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

// Probability sums this close to 1 are kept as they are.
constexpr double kProbSumTol = 1e-6;

}  // namespace

const TuneParamInfo& tune_row(const TuneState* s, int k) {
  (void)s;
  return tune_prminfo[tune_table_row(k)];
}

// Returns -1 for a name outside the first ntun rows. The setters below treat that as nothing to
// do, so callers may name parameters that this run does not tune.
int tune_find_param(const TuneState* s, const char* name) {
  for (int k = 0; k < s->ntun; ++k)
    if (std::strcmp(tune_row(s, k).name, name) == 0) return k;
  return -1;
}

// Without probs each value gets an equal share, so 4 values get 0.25 each. Probabilities of 2, 1,
// 1 are scaled to 0.5, 0.25, 0.25. Lists longer than kTuneListMax are cut before scaling, and an
// empty list leaves the parameter without values.
void tune_set_values(TuneState* s, const char* name, int count, const double* values, const double* probs) {
  const int k = tune_find_param(s, name);
  if (k < 0) return;
  TuneParamState& p = s->ps[k];
  if (count > kTuneListMax) count = kTuneListMax;
  p.nvals = count;
  if (count <= 0) {
    p.nvals = 0;
    return;
  }
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    p.vals[i] = values[i];
    p.probs[i] = probs ? probs[i] : 1.0 / count;
    sum += p.probs[i];
  }
  if (std::fabs(sum - 1.0) > kProbSumTol)
    for (int i = 0; i < count; ++i) p.probs[i] /= sum;
  // The sort carries 64-bit integers along with its keys, so the doubles travel as raw bit
  // patterns and are copied back unchanged. Afterwards the most probable value comes first.
  std::int64_t carried[kTuneListMax];
  std::memcpy(carried, p.vals, sizeof(double) * count);
  sort_dbl_desc_int64(count, p.probs, carried);
  std::memcpy(p.vals, carried, sizeof(double) * count);
}

void tune_set_weight(TuneState* s, const char* name, double weight) {
  const int k = tune_find_param(s, name);
  // A weight of 0 is final for this function: a parameter that was switched off is not revived by
  // a later adjustment.
  if (k < 0 || s->ps[k].weight <= 0) return;
  s->ps[k].weight = weight;
}

void tune_normalize_weights(TuneState* s) {
  double sum = 0;
  for (int k = 0; k < s->ntun; ++k) {
    const int first = tune_row(s, k).first_type;
    // Parameters whose first_type is negative or above the run's type get no share in the draw,
    // while their stored weight stays as it was.
    s->normw[k] = first >= 0 && first <= s->type ? s->ps[k].weight : 0.0;
    s->normidx[k] = k;
    sum += s->normw[k];
  }
  for (int k = 0; k < s->ntun; ++k) s->normw[k] = sum > 0 ? s->normw[k] / sum : 0.0;
  // Both arrays are sorted together, so normw[j] belongs to tunable normidx[j] and no longer to
  // tunable j. Weights 100, 100, 200 become 0.5, 0.25, 0.25 with tunable 2 in front.
  sort_dbl_desc_int(s->ntun, s->normw.data(), s->normidx.data());
}

void tune_build_tunables(TuneState* s, int all, int any_start) {
  SolverEnv* env = s->env;
  s->all = all;
  s->ntun = tune_tunable_count(all);
  const int nparams = env->Params->count;
  s->entry.assign(s->ntun, -1);
  s->map.assign(nparams, -1);
  s->normw.assign(s->ntun, 0.0);
  s->normidx.assign(s->ntun, 0);
  s->user_values.assign(s->ntun, 0.0);
  s->ps.assign(s->ntun, TuneParamState{});
  for (int k = 0; k < s->ntun; ++k) {
    const TuneParamInfo& r = tune_row(s, k);
    // Every row names a parameter of the table; the table check proves it at build time.
    s->entry[k] = param_lookup(env, r.name);
    if (s->entry[k] >= 0) s->map[s->entry[k]] = k;
    TuneParamState& p = s->ps[k];
    p.weight = r.weight;
    p.base = p.def = r.def;
    p.nvals = 0;
  }
  // The lists are matched by name and stored in ps, so this has to come after ps has been rebuilt
  // above.
  for (const TuneValueList& l : tune_setup_lists) tune_set_values(s, l.param, l.count, l.values, l.probs);
  if (!any_start) {
    const int k = tune_find_param(s, "StartNodeLimit");
    if (k >= 0) s->ps[k].weight = 0;
  }
}

// Stops at the first value that is refused; the values set before it remain in the environment.
int tune_apply_values(const TuneState* s, SolverEnv* env, const double* values) {
  for (int k = 0; k < s->ntun; ++k) {
    const TuneParamInfo& r = tune_row(s, k);
    const int rc = r.kind == kTuneDbl ? param_set_dbl_core(env, r.name, values[k], 1)
                                      : param_set_int_core(env, r.name, static_cast<int>(values[k]), 1);
    if (rc != 0) return rc;
  }
  return 0;
}

void tune_read_values(const TuneState* s, SolverEnv* env, double* values) {
  for (int k = 0; k < s->ntun; ++k) {
    const ParamEntry& e = env->Params->entries[s->entry[k]];
    values[k] = e.type == kParamDbl ? env->Param[e.slot].d : env->Param[e.slot].i;
  }
}

// Equal value lists give equal sums, so the result can serve as a quick key, though different
// lists may collide. The 0.1 keeps the first divisor above zero at the minimum: tunable 0 at its
// minimum adds 1 / 0.1 = 10, and tunable 1 one above its minimum adds 2 / 2.1.
double tune_fingerprint(const TuneState* s, const double* values) {
  double f = 0;
  for (int k = 0; k < s->ntun; ++k) f += (k + 1.0) / (k + 0.1 + (values[k] - tune_row(s, k).min));
  return f;
}

int tune_count_changed(const TuneState* s, const double* values) {
  int n = 0;
  // Parameters with weight 0 are left out even if their value differs from the base. The count
  // becomes the exponent of the penalty in tune_penalised.
  for (int k = 0; k < s->ntun; ++k) n += s->ps[k].weight > 0 && values[k] != s->ps[k].base;
  return n;
}
