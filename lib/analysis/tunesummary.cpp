// The end of a tuning run and the text pieces of every tuning message: value formats
// and labels, the parameter listing, the result table, the summary that picks the
// result sets, and the results kept on each tuned model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "analysis/tune.h"
#include "model/model.h"
#include "model/tuneresult.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/status.h"

namespace {

// Indexed by criterion, so the order has to follow the one entry_values uses: runtime, gap,
// objective, bound.
constexpr const char* kCritName[kTuneCriteria] = {"runtime", "MIP gap", "objective", "Objbound"};
// Results printed when TuneResults leaves the count open.
constexpr int kAutoResultsMax = 20;

// Parameters the listing and the result access leave alone: they steer the run or the
// session, not the solve.
bool listable(const ParamEntry& e) {
  if (e.type != kParamInt && e.type != kParamDbl) return false;
  if (e.flags & (kParamNoLog | kParamBeforeStart)) return false;
  const std::string_view n(e.name);
  if (n.starts_with("Tune")) return false;
  for (const char* x : {"Seed", "TimeLimit", "OutputFlag", "TuneJobs", "QUOR_PAR_TUNEALLPARAMS", "CSQueueTimeout",
                        "CSIdleTimeout", "CSPriority", "CSTLSInsecure", "TSPort", "Record", "ResultFile",
                        "LogToConsole", "LogFile", "QUOR_PAR_MAXTHREADS"})
    if (n == x) return false;
  return true;
}

double entry_value(const SolverEnv* env, const ParamEntry& e) {
  return e.type == kParamDbl ? env->Param[e.slot].d : env->Param[e.slot].i;
}

// With a buffer the text is appended to it, otherwise it goes to the log of logenv. The appended
// text has no closing zero byte, so a reader must go by the buffer's size.
void emit(SolverEnv* logenv, EnvVector<char>* buf, const char* text) {
  if (buf) {
    const std::size_t n = std::strlen(text);
    // Grow before every append: long listings overrun the first buffer.
    if (buf->size() + n > buf->capacity()) buf->reserve(std::max(buf->capacity() * 2, buf->size() + n));
    buf->insert(buf->end(), text, text + n);
  } else {
    log_printf(logenv, "%s", text);
  }
}

// Metric 1 means the maximum, and -1 leaves it to the criterion: maximum for the gap, mean for the
// others.
bool uses_max(const TuneState* s) { return s->metric == 1 || (s->metric == -1 && s->criterion == kCritGap); }

const EnvVector<double>& entry_values(const TuneCandidate* c, int crit) {
  switch (crit) {
    case kCritRuntime: return c->runtime;
    case kCritGap: return c->gap;
    case kCritObj: return c->obj;
    default: return c->negbound;
  }
}

}  // namespace

void tune_format_value(int criterion, int status, double value, char* buf) {
  constexpr int n = 32;
  switch (criterion) {
    // A trailing plus marks a run that was cut short, whose true runtime would be longer: 60
    // seconds at the time limit prints as 60.00s+. The caller's buffer must hold 32 bytes.
    case kCritRuntime:
      if (value >= kTuneInf)
        std::snprintf(buf, n, "-");
      else if (status == kStatusTimeLimit || status == kStatusInterrupted || status == kStatusWorkLimit ||
               status == kTuneStatusAborted)
        std::snprintf(buf, n, "%.2fs+", value);
      else
        std::snprintf(buf, n, "%.2f%s", value, "s");
      return;
    case kCritGap: {
      // The value is in percent and g is the same as a fraction. Fewer decimals are shown as it
      // grows: 0.5 prints as 0.50%, 12.34 as 12.3% and 250 as 250%. From 10000 percent up only a
      // dash is shown.
      const double g = value / 100;
      if (g >= 100 || g >= kTuneInf) {
        std::snprintf(buf, n, "-");
        return;
      }
      const char* suffix = status == kTuneStatusAborted ? "+" : "";
      if (g >= 0.995)
        std::snprintf(buf, n, "%.0f%%%s", g * 100, suffix);
      else if (g >= 0.0995)
        std::snprintf(buf, n, "%.1f%%%s", g * 100, suffix);
      else
        std::snprintf(buf, n, "%.2f%%%s", g * 100, suffix);
      return;
    }
    case kCritObj: std::snprintf(buf, n, "%e", value); return;
    // The bound is stored negated so that lower is better, as for the other criteria; the sign is
    // turned back for printing.
    default: std::snprintf(buf, n, "%e", -value); return;
  }
}

void tune_value_label(int criterion, int status, double value, char* buf) {
  char v[32];
  tune_format_value(criterion, status, value, v);
  if (criterion == kCritRuntime && status == kStatusInfeasible)
    std::snprintf(buf, kTuneLabelSize, "%s %s (infeasible)", "runtime", v);
  else
    std::snprintf(buf, kTuneLabelSize, "%s %s", kCritName[criterion], v);
}

// Puts the failure counts before the value. Two numeric failures and one time limit with a mean of
// 3.5 seconds give "2 numeric, 1 time_limit, mean runtime 3.50s". The value is formatted with
// status 0, so it carries no plus sign or infeasible note.
void tune_candidate_label(const TuneState* s, const TuneCandidate* c, char* buf) {
  char value[kTuneLabelSize];
  tune_value_label(s->criterion, 0, c->raw[s->criterion], value);
  char prefix[kTuneLabelSize] = {};
  constexpr const char* kFmt[kTuneFailKinds] = {"%d numeric, ", "%d subopt, ", "%d no_solution, ",
                                                "%d no_objbound, ", "%d time_limit, "};
  for (int k = 0; k < kTuneFailKinds; ++k) {
    if (c->fail[k] == 0) continue;
    const std::size_t len = std::strlen(prefix);
    std::snprintf(prefix + len, sizeof prefix - len, kFmt[k], c->fail[k]);
  }
  const char* word = uses_max(s) ? "maximum" : "mean";
  char text[3 * kTuneLabelSize];
  // When every run failed there is no value worth showing, so the label is the counts alone,
  // without the last comma and space: "6 time_limit, " becomes "6 time_limit".
  if (c->nfailed == s->nmodels * s->ntrials && c->nfailed > 0) {
    const std::size_t len = std::strlen(prefix);
    if (len >= 2) prefix[len - 2] = '\0';
    std::snprintf(text, sizeof text, "%s", prefix);
  } else if (s->criterion >= kCritObj && s->nmodels >= 2 && s->scaling) {
    std::snprintf(text, sizeof text, "%sscaled %s %s", prefix, word, value);
  } else if (s->nmodels == 1 && s->ntrials == 1) {
    std::snprintf(text, sizeof text, "%s%s", prefix, value);
  } else {
    std::snprintf(text, sizeof text, "%s%s %s", prefix, word, value);
  }
  // Labels are cut to their buffer.
  const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(kTuneLabelSize - 1));
  std::memcpy(buf, text, n);
  buf[n] = '\0';
}

// Values come from v and the fixed flags from f, matched by row index, so both tables must have
// the same layout. The first pass lists the fixed parameters, even at their defaults; the second
// lists the others that differ from their defaults. Fixed rows therefore don't hide behind the
// default test and count as listed.
void tune_list_params(SolverEnv* logenv, EnvVector<char>* buf, SolverEnv* v, SolverEnv* f) {
  emit(logenv, buf, "\n");
  const ParamTable* t = v->Params;
  const ParamTable* ft = f->Params;
  int listed = 0;
  char line[512];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < t->count; ++i) {
      const ParamEntry& e = t->entries[i];
      if (e.slot < 0 || !listable(e)) continue;
      const bool fixed = (ft->entries[i].flags & kParamTuneFixed) != 0;
      if (fixed != (pass == 0)) continue;
      const double x = entry_value(v, e);
      if (!fixed && x == e.def) continue;
      if (e.type == kParamInt)
        std::snprintf(line, sizeof line, "\t%s %d%s\n", e.name, static_cast<int>(x), fixed ? " (fixed)" : "");
      else
        std::snprintf(line, sizeof line, "\t%s %g%s\n", e.name, x, fixed ? " (fixed)" : "");
      emit(logenv, buf, line);
      ++listed;
    }
  }
  if (listed == 0) emit(logenv, buf, "\tDefault parameters\n");
  emit(logenv, buf, "\n");
}

// Prints one row per model and, for two or more models, a row of sums. At most 5 trials are shown
// for runtime and gap, and 3 for the wider objective and bound columns. The statistics at the end
// of a row cover all trials, shown or not.
void tune_print_table(TuneState* s, const TuneCandidate* c) {
  SolverEnv* env = s->user;
  const int crit = s->criterion;
  const int width = crit <= kCritGap ? 8 : 12;
  const int cols = crit <= kCritGap ? 5 : 3;
  const int trials = s->ntrials;
  const EnvVector<double>& val = entry_values(c, crit);
  char line[1024];
  char f[32];
  // Appends at the current end of line, so line[0] has to be set to zero before each new row. Text
  // past the buffer is cut.
  auto add = [&](const char* fmt, auto... args) {
    const std::size_t len = std::strlen(line);
    std::snprintf(line + len, sizeof line - len, fmt, args...);
  };
  line[0] = '\0';
  add("%2s %-10s", "#", "Name");
  for (int t = 0; t < trials; ++t) {
    if (t == cols) {
      add("  ...");
      break;
    }
    add(" %*d", width, t);
  }
  add(" %*s %*s %*s\n", width, "Avg", width, "Max", width, "Std Dev");
  log_printf(env, "%s", line);
  auto stats = [&](const double* v) {
    double sum = 0, sq = 0, mx = 0;
    for (int t = 0; t < trials; ++t) {
      // One missing value turns all three statistics into dashes, because a mean over the
      // remaining trials could not be compared with the other rows.
      if (v[t] >= kTuneInf) {
        add(" %*s %*s %*s\n", width, "-", width, "-", width, "-");
        return;
      }
      sum += v[t];
      sq += v[t] * v[t];
      mx = std::max(mx, v[t]);
    }
    const double avg = sum / trials;
    char a[32], m[32];
    tune_format_value(crit, 0, avg, a);
    tune_format_value(crit, 0, mx, m);
    // Population standard deviation from the running sums: for 2 and 4 the average is 3 and 20 / 2
    // - 9 = 1, which prints as 1.00. Rounding can push the difference just below zero, hence the
    // max before the root.
    add(" %*s %*s %*.2f\n", width, a, width, m, width, std::sqrt(std::max(0.0, sq / trials - avg * avg)));
  };
  for (int mdl = 0; mdl < s->nmodels; ++mdl) {
    char* name = nullptr;
    char cut[10] = {};
    if (QRXgetstrattr(s->models[mdl], "ModelName", &name) == 0 && name) std::snprintf(cut, sizeof cut, "%s", name);
    line[0] = '\0';
    add("%2d %-10s", mdl, cut);
    for (int t = 0; t < trials; ++t) {
      if (t == cols) {
        add("  ...");
        break;
      }
      const int e = mdl * trials + t;
      tune_format_value(crit, c->status[e], val[e], f);
      add(" %*s", width, f);
    }
    stats(&val[mdl * trials]);
    log_printf(env, "%s", line);
  }
  if (s->nmodels >= 2) {
    EnvVector<double> sums = tune_vec<double>(s->env, trials, 0.0);
    bool broken = false;
    line[0] = '\0';
    add("%2s %-10s", "", "Sum");
    for (int t = 0; t < trials; ++t) {
      double total = 0;
      for (int mdl = 0; mdl < s->nmodels && !broken; ++mdl) {
        if (val[mdl * trials + t] >= kTuneInf) broken = true;
        total += val[mdl * trials + t];
      }
      sums[t] = broken ? kTuneInf : total;
      if (t < cols) {
        tune_format_value(crit, 0, sums[t], f);
        add(" %*s", width, f);
      } else if (t == cols) {
        add("  ...");
      }
    }
    stats(sums.data());
    log_printf(env, "%s", line);
  }
}

// Chooses the result sets and, if TuneOutput is above 0, prints them. The choice is made either
// way: result_ids and nresults are filled even in a silent run, and tune_store_results reads them
// afterwards, so it has to be called second.
int tune_print_summary(TuneState* s) {
  SolverEnv* user = s->user;
  const int output = param_int<param_row("TuneOutput")>(s->base);
  const int ncand = static_cast<int>(s->cands.size());
  s->nresults = 0;
  s->result_ids.clear();
  int tested = 0;
  for (const TuneCandidate& c : s->cands) tested += c.done;
  auto unable = [&](int count) {
    if (output <= 0) return;
    log_printf(user, "%s", kTuneDashes);
    log_printf(user, "\n");
    log_printf(user, "Tested %d parameter sets in %.2fs\n", count, tune_elapsed(s));
    log_printf(user, "Unable to improve on baseline parameter set.\n");
    log_printf(user, "\n");
  };
  if (ncand == 0 || s->best_raw_id == -1) {
    unable(0);
    return 0;
  }
  const int crit = s->criterion;
  EnvVector<double> key = tune_vec<double>(s->env, ncand, kTuneInf);
  // Candidates before comparable_start keep kTuneInf as their key, which bars them from being
  // reported as improvements.
  for (int i = s->comparable_start; i < ncand; ++i) key[i] = s->cands[i].raw[crit];
  // The best set of each change count, kept when no set with fewer changes beats it.
  int maxk = 0;
  for (const TuneCandidate& c : s->cands) maxk = std::max(maxk, c.nchanged);
  EnvVector<int> best_of = tune_vec<int>(s->env, maxk + 1, -1);
  for (int i = 0; i < ncand; ++i) {
    const TuneCandidate& c = s->cands[i];
    if (key[i] >= kTuneInf || c.pen[crit] >= kTuneInf) continue;
    int& b = best_of[c.nchanged];
    if (b < 0 || key[i] < key[b]) b = i;
  }
  // A set with more changes must earn them: it is dropped if a set with fewer changes has a
  // strictly lower key, and a tie keeps both. With keys 10, 6, 7 and 5 for 0 to 3 changes, the set
  // with 2 changes goes because 7 > 6, and the other three stay.
  for (int k = maxk; k >= 1; --k) {
    if (best_of[k] < 0) continue;
    for (int j = 0; j < k; ++j) {
      if (best_of[j] >= 0 && key[best_of[k]] > key[best_of[j]]) {
        best_of[k] = -1;
        break;
      }
    }
  }
  EnvVector<int> kept = tune_vec<int>(s->env);
  EnvVector<char> is_kept = tune_vec<char>(s->env, ncand, 0);
  for (int b : best_of)
    if (b >= 0) {
      kept.push_back(b);
      is_kept[b] = 1;
    }
  // The other candidates by raw value (ties: lower id first).
  EnvVector<double> okey = tune_vec<double>(s->env);
  EnvVector<int> oid = tune_vec<int>(s->env);
  for (int i = ncand - 1; i >= 0; --i)
    if (!is_kept[i]) {
      // Negated because the sort is descending: 3 and 5 become -3 and -5, which puts the lower
      // value first.
      okey.push_back(-key[i]);
      oid.push_back(i);
    }
  sort_dbl_desc_int(static_cast<int>(okey.size()), okey.data(), oid.data());
  // A positive TuneResults can add sets but does not cut the kept ones: with 4 kept, a setting of
  // 2 still gives 4, while 10 gives 10 or however many candidates there are. Without it the count
  // is that of the kept sets, up to 20.
  int want = static_cast<int>(kept.size());
  if (s->results_param >= 1) want = std::max(want, s->results_param);
  else want = std::min(want, kAutoResultsMax);
  want = std::min(want, ncand);
  EnvVector<double> rkey = tune_vec<double>(s->env);
  EnvVector<int> rid = tune_vec<int>(s->env);
  // The kept sets go in first, ordered by rising number of changes. If the list is then cut to
  // want, those with the most changes are lost.
  for (int b : kept) rid.push_back(b);
  for (std::size_t i = 0; i < oid.size() && static_cast<int>(rid.size()) < want; ++i) rid.push_back(oid[i]);
  if (static_cast<int>(rid.size()) > want) rid.resize(want);
  // Being stable, the sort leaves kept sets ahead of the others when their keys are equal.
  std::stable_sort(rid.begin(), rid.end(), [&](int a, int b) { return key[a] < key[b]; });

  if (output > 0) {
    log_printf(user, "%s", kTuneDashes);
    log_printf(user, "\n");
    log_printf(user, "Tested %d parameter sets in %.2fs\n", tested, tune_elapsed(s));
    if (s->nworkers > 0) {
      log_printf(user, "Total runtime from %d jobs: %.2fs\n", s->live, s->worker_runtime);
      if (s->live < s->nworkers) log_printf(user, "Warning: one or more worker jobs were lost\n");
    }
    log_printf(user, "\n");
    log_printf(user, "Baseline parameter set: %s\n", s->baseline_label);
    // The listing reads live parameter values, so the set has to be written into s->base first.
    // The base environment's parameters therefore change with each set printed.
    if (int rc = tune_apply_values(s, s->base, s->cands[0].values.data()); rc != 0) return rc;
    tune_list_params(user, nullptr, s->base, s->base);
    tune_print_table(s, &s->cands[0]);
    log_printf(user, "\n");
  }
  const double base_key = s->cands[0].raw[crit];
  if (!rid.empty() && key[rid[0]] < base_key && key[rid[0]] < kTuneInf) {
    for (int n = 0; n < static_cast<int>(rid.size()); ++n) {
      const int id = rid[n];
      // The keys are in rising order, so the first one that does not beat the baseline ends the
      // list. The baseline itself fails the strict comparison and is not reported as an
      // improvement.
      if (!(key[id] < base_key && key[id] < kTuneInf)) break;
      if (output > 0) {
        char label[kTuneLabelSize];
        tune_candidate_label(s, &s->cands[id], label);
        log_printf(user, "Improved parameter set %d (%s):\n", n + 1, label);
        if (int rc = tune_apply_values(s, s->base, s->cands[id].values.data()); rc != 0) return rc;
        tune_list_params(user, nullptr, s->base, s->base);
        tune_print_table(s, &s->cands[id]);
        log_printf(user, "\n");
      }
      // Position n in result_ids is printed as set n + 1, while tune_store_results and
      // tune_apply_result count from 0: "Improved parameter set 1" is index 0.
      s->result_ids.push_back(id);
      ++s->nresults;
    }
  }
  if (s->nresults == 0) unable(tested);
  return 0;
}

// Copies the chosen sets into a record on the model, so that tune_apply_result needs no TuneState.
// Set n takes up ntun consecutive values starting at n * ntun; with 40 tunables, set 2 begins at
// 80.
int tune_store_results(SolverModel* model, TuneState* s) {
  SolverEnv* env = model->Env;
  const ParamTable* t = env->Params;
  if (int rc = tuneresult_create(model, s->nresults, s->ntun, t->count); rc != 0) return rc;
  TuneResult* r = tuneresult_of(model);
  for (int i = 0; i < t->count; ++i) {
    const ParamEntry& e = t->entries[i];
    // Rows with no slot and string rows get -1 as a mere filler; tune_apply_result skips those
    // same rows.
    r->snapshot[i] = e.slot >= 0 && e.type != kParamStr ? entry_value(env, e) : -1;
  }
  for (int n = 0; n < s->nresults; ++n) {
    const TuneCandidate& c = s->cands[s->result_ids[n]];
    std::memcpy(r->values + static_cast<std::size_t>(n) * s->ntun, c.values.data(), sizeof(double) * s->ntun);
    if (c.log.empty()) continue;
    char* text = static_cast<char*>(malloc_alloc(env, c.log.size() + 1));
    if (!text) {
      tune_free_result_record(model);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    std::memcpy(text, c.log.data(), c.log.size());
    text[c.log.size()] = '\0';
    r->logs[n] = text;
  }
  // Set last, since tune_apply_result refuses a record that is not marked valid; a half-filled one
  // is never applied.
  r->valid = 1;
  return 0;
}

// Two layers are written to the model's environment. The snapshot goes first, undoing changes made
// since the results were stored, and the set's values then overwrite it; in the other order the
// snapshot would wipe them out. If a setter fails, the function returns at once and the parameters
// already written stay as they are.
int tune_apply_result(SolverModel* model, int i) {
  const TuneResult* r = tuneresult_of(model);
  if (!r || !r->valid) return QRX_ERROR_DATA_NOT_AVAILABLE;
  if (i < 0 || i >= r->count) return QRX_ERROR_INDEX_OUT_OF_RANGE;
  SolverEnv* env = model->Env;
  const ParamTable* t = env->Params;
  // The parameters as they were at the end of the run, then the set's own values.
  for (int k = 0; k < t->count && k < r->nsnapshot; ++k) {
    const ParamEntry& e = t->entries[k];
    if (e.slot < 0 || !listable(e) || (e.flags & (kParamFixed | kParamLocked))) continue;
    const int rc = e.type == kParamDbl ? param_set_dbl_core(env, e.name, r->snapshot[k], 1)
                                       : param_set_int_core(env, e.name, static_cast<int>(r->snapshot[k]), 1);
    if (rc != 0) return rc;
  }
  const double* v = r->values + static_cast<std::size_t>(i) * r->nvalues;
  // Value k belongs to the row tune_table_row(k) names, so the stored order must match that
  // mapping. Integer parameters were stored as doubles and are cast back here.
  for (int k = 0; k < r->nvalues && k < kTuneAllRows; ++k) {
    const TuneParamInfo& row = tune_prminfo[tune_table_row(k)];
    const int rc = row.kind == kTuneDbl ? param_set_dbl_core(env, row.name, v[k], 1)
                                        : param_set_int_core(env, row.name, static_cast<int>(v[k]), 1);
    if (rc != 0) return rc;
  }
  return 0;
}
