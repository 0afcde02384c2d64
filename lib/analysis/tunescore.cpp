// Trials and scores: what one trial reports, how it is recorded into its candidate's
// results (with the early abort against the best set and the consistency checks
// against what earlier sets proved), how a candidate is scored once its trials are in,
// how the baseline reshapes the search of a MIP run, and the best set.
//
// The MIP search does not expose its statistics (timer shares, cut counts, symmetry,
// tree iterations) to the tuner yet: trial records carry zeros there and say so in
// their statistics field, and the baseline reshaping keeps the default lists.
#include <algorithm>
#include <cmath>

#include "analysis/quality.h"
#include "analysis/tune.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/status.h"

namespace {

constexpr int kParTimeLimit = param_row("TimeLimit");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParIntFeasTol = param_row("IntFeasTol");
constexpr int kParMipGap = param_row("MIPGap");
constexpr int kParVariancePen = param_row("QUOR_PAR_TUNEVARIANCEPEN");
constexpr int kParTuneCriterion = param_row("TuneCriterion");

constexpr double kTrialIntCap = 2000000000;
// Relative agreement that objectives and bounds of different sets must keep.
constexpr double kConsistencyTol = 1e-5;
// A later trial whose violations exceed both this ratio and kViolationGrowth times the
// baseline's is not trusted.
constexpr double kViolationRatio = 10;
constexpr double kViolationGrowth = 3;
// Penalty factor per changed parameter.
constexpr double kChangePenalty = 1.1;
// Objective values beyond this mean "none".
constexpr double kNoValue = 1e97;
// Objective scales are used when models differ by more than this factor.
constexpr double kScaleSpread = 1.1;
constexpr double kScaleTiny = 1e-10;

bool mip_run(const TuneState* s) { return s->type >= kTuneMILP; }
// The baseline's record is created first, so it is the one being solved exactly as long as it is
// alone in the list.
bool is_baseline(const TuneState* s) { return s->cands.size() == 1; }
bool infeasible_like(int st) { return st >= kStatusInfeasible && st <= kStatusUnbounded; }

// The aggregate: maximum under TuneMetric 1, or -1 with the gap; else mean.
bool uses_max(const TuneState* s, int crit) { return s->metric == 1 || (s->metric == -1 && crit == kCritGap); }

// Compares the kinds in index order and lets the first difference decide, so one failure of an
// earlier kind outweighs any number of later kinds. Counts {0, 5} rank ahead of {1, 0}.
int compare_failures(const int* a, const int* b) {
  for (int k = 0; k < kTuneFailKinds; ++k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

// Leaves runtime, objective and bound as recorded; the status alone keeps the trial out of the
// averages.
void set_failed_entry(TuneEntry& en) {
  en.status = kTuneStatusFailed;
  en.gap = kTuneInf;
  en.crit[kCritGap] = kTuneInf;
}

// Turns the baseline's averages into new value lists and weights. It has to run before
// tune_normalize_weights, which freezes the weights into the draw order. Later rules overwrite
// earlier ones for the same parameter.
void reshape_mip_search(TuneState* s, const TuneCandidate* c, const TuneTrialResults* r) {
  tune_set_values(s, "Method", 3, tune_mipmethod, nullptr);
  const double presolve = r->shares[kTimerPresolve];
  if (presolve < 5) {
    const double v[] = {-1, 2};
    tune_set_values(s, "Presolve", 2, v, nullptr);
    tune_set_weight(s, "Presolve", 110);
  } else if (presolve > 20) {
    const double v[] = {-1, 0, 1};
    tune_set_values(s, "Presolve", 3, v, nullptr);
    tune_set_weight(s, "Presolve", 110);
  }
  if (r->shares[kTimerHeuristics] > 10) {
    const double v[] = {0, 0.001};
    tune_set_values(s, "Heuristics", 2, v, nullptr);
    tune_set_weight(s, "Heuristics", 110);
  }
  if (r->shares[kTimerRins] > 10) {
    const double v[] = {0, 100};
    tune_set_values(s, "RINS", 2, v, nullptr);
    tune_set_weight(s, "RINS", 110);
  }
  if (r->maxsymm >= 1) {
    const double v[] = {-1, 2};
    tune_set_values(s, "Symmetry", 2, v, nullptr);
    tune_set_weight(s, "Symmetry", 110);
  } else if (r->shares[kTimerSymmetry] > 1) {
    const double v[] = {0};
    tune_set_values(s, "Symmetry", 1, v, nullptr);
    tune_set_weight(s, "Symmetry", 110);
  } else if (int k = tune_find_param(s, "Symmetry"); k >= 0) {
    // Written directly because the weight must become 0; from then on tune_set_weight leaves the
    // parameter alone.
    s->ps[k].weight = 0;
  }
  if (r->cuts[2] > 0) tune_set_weight(s, "GomoryPasses", 90);
  if (r->cuts[3] > 10) tune_set_weight(s, "Cuts", 90);
  // The second value is the most probable and moves to the front when tune_set_values sorts. The
  // last one keeps its place in the list with probability 0.
  const double cut_probs[] = {0.2, 0.6, 0.15, 0.05, 0};
  if (r->firstsolnode < 300) {
    for (const char* n : {"MinRelNodes", "PumpPasses", "ZeroObjNodes", "NoRelHeurWork"})
      if (int k = tune_find_param(s, n); k >= 0) s->ps[k].weight = 0;
  } else if (r->firstsolnode > 20000000) {
    const double n = r->nodes;
    if (n > 10000) {
      // Node limits scale with the baseline's tree and are capped. 100000 nodes give 2000 and
      // 10000, while 500 million nodes hit the caps of 4 and 20 million.
      const double v[] = {0, std::min(std::floor(n / 50), 4000000.0), std::min(std::floor(n / 10), 20000000.0)};
      const double p[] = {0.25, 0.5, 0.25};
      for (const char* name : {"MinRelNodes", "PumpPasses", "ZeroObjNodes"}) {
        tune_set_weight(s, name, 200);
        tune_set_values(s, name, 3, v, p);
      }
    } else {
      const double bp[] = {0.2, 0.6, 0.15, 0.05};
      tune_set_values(s, "VarBranch", 4, tune_branch, bp);
      tune_set_values(s, "CutPasses", 5, tune_cutpasses, cut_probs);
    }
  }
  if (r->nodes < 10) {
    tune_set_weight(s, "Method", 300);
    tune_set_weight(s, "NormAdjust", 100);
    tune_set_values(s, "CutPasses", 5, tune_cutpasses, cut_probs);
  } else if (r->nodes / std::max(1, r->isqrt0) > 600) {
    const double fp[] = {0.2, 0.05, 0.5, 0.25};
    tune_set_weight(s, "MIPFocus", 150);
    tune_set_values(s, "MIPFocus", 4, tune_mipfocus, fp);
  }
  if (r->nodes > 0 && r->treeiters / r->nodes > 300) tune_set_weight(s, "NormAdjust", 100);
  if (r->counter <= 2 || r->counter > 20) tune_set_weight(s, "MIPFocus", 200);
  // If every trial was proved infeasible there is no solution to look for, so the settings that
  // search for one are switched off or fixed at 0.
  bool all_infeasible = r->nentries > 0;
  for (int e = 0; e < r->nentries; ++e) all_infeasible &= r->e[e].status == kStatusInfeasible;
  if (r->nentries == 0 || all_infeasible) {
    for (const char* n : {"MinRelNodes", "PumpPasses", "ZeroObjNodes"})
      if (int k = tune_find_param(s, n); k >= 0) s->ps[k].weight = 0;
    const double zero[] = {0};
    tune_set_values(s, "Heuristics", 1, zero, nullptr);
    tune_set_weight(s, "Heuristics", 110);
    tune_set_values(s, "RINS", 1, zero, nullptr);
    tune_set_weight(s, "RINS", 110);
  }
  if (c->fail[kFailNumeric] > 0) {
    tune_set_weight(s, "Cuts", 200);
    tune_set_weight(s, "Aggregate", 200);
    tune_set_weight(s, "NumericFocus", 300);
  }
}

// Objective scales of a multi-model MIP run under the objective or bound criterion.
void objective_scales(TuneState* s, const TuneTrialResults* r) {
  double g = 1;
  bool all = true;
  for (int m = 0; m < s->nmodels && all; ++m) {
    // In minimisation form: o collects the best lower bound over the trials and t the best
    // objective.
    double o = -kTuneInf, t = kTuneInf;
    for (int tr = 0; tr < s->ntrials; ++tr) {
      const TuneEntry& en = r->e[m * s->ntrials + tr];
      if (infeasible_like(en.status)) break;
      if (en.status == kTuneStatusFailed || en.status == kTuneStatusAborted || en.status == kStatusSuboptimal)
        continue;
      o = std::max(o, en.bound);
      t = std::min(t, en.obj);
    }
    // The scale is only trusted if bound and objective have the same sign, are in the right order
    // and lie within a factor of 2. Bound 90 and objective 100 pass and give the scale 95. One
    // model that does not pass turns scaling off for the whole set.
    if (o * t <= kScaleTiny || t + kScaleTiny < o || std::fabs(o) > 2 * std::fabs(t) ||
        std::fabs(t) > 2 * std::fabs(o)) {
      all = false;
      break;
    }
    s->scale[m] = (std::fabs(o) + std::fabs(t)) / 2;
    // Only the spread against model 0 is measured. Scales of 100 and 104 give 1.04 and leave
    // scaling off; 100 and 150 give 1.5 and turn it on.
    if (m > 0) g = std::max(g, std::max(s->scale[m] / s->scale[0], s->scale[0] / s->scale[m]));
  }
  s->scaling = all && g > kScaleSpread;
  if (!s->scaling)
    for (double& sc : s->scale) sc = 1.0;
}

}  // namespace

// Makes a set pay for each changed parameter, so that of two similar sets the simpler one wins. A
// runtime of 10 with 2 changes becomes 12.1. The gap is shifted by 1 so that a gap of 0 can still
// be penalised. Objectives and bounds may be negative, hence the absolute value: -100 with one
// change becomes -90, which is worse.
double tune_penalised(int criterion, double h, int nchanged) {
  const double f = std::pow(kChangePenalty, nchanged);
  switch (criterion) {
    case kCritRuntime: return h * f;
    case kCritGap: return (h + 1) * f;
    default: return h + (f - 1) * std::fabs(h);
  }
}

// Adds penalty times the sample standard deviation to the mean. Values 10 and 20 have the mean 15
// and the deviation sqrt(50), about 7.07, so a penalty of 1 gives 22.07. The inner maximum stops
// rounding from putting a negative number under the root.
double tune_variance_mean(double sum, double sumsq, int c, double penalty, int trials) {
  const double mean = sum / c;
  if (penalty <= 0 || trials < 2 || c < 2) return mean;
  return mean + penalty * std::sqrt(std::max(0.0, sumsq / c - mean * mean) * c / (c - 1));
}

// Fills the record with the worst outcome, so whatever a solve cannot report counts against the
// set. Objective and bound carry the sense, so that multiplying by it again yields plus and minus
// infinity in minimisation form.
int tune_trial_defaults(SolverModel* model, double* rec) {
  if (!model || !model->Data) return QRX_ERROR_DATA_NOT_AVAILABLE;
  int sense = 1;
  if (QRXgetintattr(model, "ModelSense", &sense) != 0) sense = 1;
  for (int i = 0; i < kTrFields; ++i) rec[i] = 0;
  rec[kTrStatus] = kStatusNumeric;
  rec[kTrSense] = sense;
  rec[kTrRuntime] = kTuneInf;
  rec[kTrGap] = kTuneInf;
  rec[kTrObj] = sense * kTuneInf;
  rec[kTrBound] = -sense * kTuneInf;
  rec[kTrTreeIters] = kTrialIntCap;
  rec[kTrNodes] = kTrialIntCap;
  rec[kTrFirstSolNode] = kTuneInf;
  rec[kTrCounter] = kTrialIntCap;
  rec[kTrThreadsSqrt] = 1;
  rec[kTrBoundVio] = rec[kTrConstrVio] = rec[kTrIntVio] = kTuneInf;
  return 0;
}

int tune_trial_result(SolverModel* model, double* rec) {
  if (int rc = tune_trial_defaults(model, rec); rc != 0) return rc;
  const double sense = rec[kTrSense];
  int status = kStatusNumeric;
  double v = 0;
  if (int rc = QRXgetintattr(model, "Status", &status); rc != 0) return rc;
  rec[kTrStatus] = status;
  if (QRXgetdblattr(model, "Runtime", &v) == 0) rec[kTrRuntime] = v;
  // After numerical trouble only status and runtime are taken over; the rest keeps its worst-case
  // defaults.
  if (status == kStatusNumeric) return 0;
  int ismip = 0;
  (void)QRXgetintattr(model, "IsMIP", &ismip);
  if (!ismip) {
    if ((status == kStatusOptimal || status == kStatusSuboptimal) && QRXgetdblattr(model, "ObjVal", &v) == 0)
      rec[kTrObj] = rec[kTrBound] = v;
    return 0;
  }
  if (status == kStatusInfeasible) {
    // An infeasible model has an infinite bound in minimisation form and an unbounded one, below,
    // an objective of minus infinity, so neither looks like a trial that found nothing.
    rec[kTrBound] = sense * kTuneInf;
  } else if (status == kStatusUnbounded) {
    rec[kTrObj] = -sense * kTuneInf;
  } else if (status != kStatusInfOrUnbd) {
    int solcount = 0;
    (void)QRXgetintattr(model, "SolCount", &solcount);
    rec[kTrSolCount] = solcount;
    if (solcount > 0) {
      if (QRXgetdblattr(model, "ObjVal", &v) == 0) rec[kTrObj] = v;
      if (QRXgetdblattr(model, "FirstSolNode", &v) == 0) rec[kTrFirstSolNode] = v;
    }
    int multi = 0;
    (void)QRXgetintattr(model, "IsMultiObj", &multi);
    if (multi) {
      rec[kTrBound] = status == kStatusOptimal ? rec[kTrObj] : -kTuneInf;
      rec[kTrGap] = status == kStatusOptimal ? 0 : kTuneInf;
    } else {
      double gap = kTuneInf;
      (void)QRXgetdblattr(model, "MIPGap", &gap);
      // Closing the gap further than MIPGap asks for earns nothing: with MIPGap 0.0001 a final gap
      // of 0.00002 is recorded as 0.0001.
      rec[kTrGap] = std::max(gap, param_dbl<kParMipGap>(model->Env));
      if (QRXgetdblattr(model, "ObjBound", &v) == 0) rec[kTrBound] = v;
    }
    double nodes = 0;
    if (QRXgetdblattr(model, "NodeCount", &nodes) == 0) rec[kTrNodes] = std::min(nodes, kTrialIntCap);
  }
  // The violations of the solution the solve reported.
  rec[kTrBoundVio] = rec[kTrConstrVio] = rec[kTrIntVio] = 0;
  int n = 0;
  if (rec[kTrSolCount] > 0 && QRXgetintattr(model, "NumVars", &n) == 0 && n > 0) {
    EnvVector<double> x = tune_vec<double>(model->Env, n);
    if (QRXgetdblattrarray(model, "X", 0, n, x.data()) == 0) {
      double vio = 0, intvio = 0;
      if (quality_solution_violations(model, x.data(), 0, &vio, &intvio) == 0) {
        // One combined figure comes back for bounds and constraints and fills both fields;
        // integrality is kept apart because it is measured against its own tolerance.
        rec[kTrBoundVio] = rec[kTrConstrVio] = vio;
        rec[kTrIntVio] = intvio;
      }
    }
  }
  return 0;
}

// Tests after each trial whether the candidate can still beat the best set. The baseline has
// nothing to be compared with and always runs to its end.
int tune_should_abort(const TuneState* s, const TuneTrialResults* r, int e) {
  if (s->cands.size() <= 1) return 0;
  int fail[kTuneFailKinds] = {};
  int k = 0;
  for (int i = 0; i <= e; ++i) k += tune_trial_failed(s, r, i, fail);
  // The best set has no failed trial, so a single failure is enough to lose.
  if (s->best_flag == 0 && k > 0) return 1;
  if (s->best_flag == 1 && k > 0) {
    // Failure counts only grow with further trials, so a candidate already worse stays worse. With
    // fewer failures it carries on whatever its times are; equal counts leave the decision to the
    // tests below.
    const int cmp = compare_failures(fail, s->best_fail);
    if (cmp > 0) return 1;
    if (cmp < 0) return 0;
  }
  if ((s->criterion != kCritRuntime && s->criterion != kCritGap) || s->best_raw >= kTuneInf) return 0;
  const bool maxi = uses_max(s, s->criterion);
  if (s->criterion == kCritRuntime) {
    double sum = 0, mx = 0;
    for (int i = 0; i <= e; ++i) {
      sum += r->e[i].runtime;
      mx = std::max(mx, r->e[i].runtime);
    }
    // Dividing by all entries treats unsolved trials as taking no time, which gives a lower limit
    // for the final mean. With 4 entries and a best of 10, trials of 25 and 20 already give 11.25
    // and stop the candidate.
    return maxi ? s->best_raw < mx : s->best_raw < sum / r->nentries;
  }
  double sum = 0, mx = 0;
  int n = 0;
  for (int i = 0; i <= e; ++i) {
    if (r->e[i].gap >= kTuneInf) continue;
    sum += r->e[i].gap;
    mx = std::max(mx, r->e[i].gap);
    ++n;
  }
  if (maxi) return s->best_raw < 100 * mx;
  // Trials still to come count as gap 0, while finished ones without a finite gap are left out.
  // Gaps of 0.04 and 0.08 after 2 of 4 trials give 100 * 0.12 / 4 = 3 percent, the unit in which
  // best_raw is kept.
  const int denom = n + (r->nentries - 1 - e);
  return denom > 0 && s->best_raw < 100 * sum / denom;
}

// Trials must be recorded in entry order, because the abort test reads entries 0 to e. A failed
// optimize is recorded from the defaults alone, without asking the model for results.
int tune_record_trial(TuneState* s, SolverModel* solved, SolverEnv* trial_env, TuneTrialResults* r,
                      double* rec, int m, int e, int optimize_rc) {
  ++r->nrecorded;
  if (int rc = optimize_rc != 0 ? tune_trial_defaults(solved, rec) : tune_trial_result(solved, rec); rc != 0)
    return rc;
  TuneEntry& en = r->e[e];
  const double sense = rec[kTrSense];
  en.crit[kCritRuntime] = rec[kTrRuntime];
  en.crit[kCritGap] = rec[kTrGap] >= kTuneInf ? kTuneInf : rec[kTrGap] * 100;
  en.crit[kCritObj] = sense * rec[kTrObj];
  // Multiplying by the sense turns maximisation into minimisation. The bound is also negated, so a
  // smaller value is better under all four criteria.
  en.crit[kCritBound] = -sense * rec[kTrBound];
  en.status = static_cast<int>(rec[kTrStatus]);
  // Capped at TimeLimit, so a failed solve with infinite runtime counts as one that used up its
  // limit; crit keeps the uncapped value.
  en.runtime = std::min(rec[kTrRuntime], param_dbl<kParTimeLimit>(trial_env));
  en.gap = rec[kTrGap];
  en.obj = sense * rec[kTrObj];
  en.bound = sense * rec[kTrBound];
  en.solcount = rec[kTrSolCount];
  en.firstsolnode = rec[kTrFirstSolNode];
  en.counter = rec[kTrCounter];
  en.nodes = rec[kTrNodes];
  en.treeiters = rec[kTrTreeIters];
  if (e == 0) r->isqrt0 = static_cast<int>(rec[kTrThreadsSqrt]);
  // The abort test sees the status as the solver gave it. Failures found by the checks below
  // therefore show up in the next trial's test and in scoring.
  if (tune_should_abort(s, r, e)) {
    en.status = kTuneStatusAborted;
    return 0;
  }
  if (mip_run(s)) {
    for (int i = 0; i < kTuneTimers; ++i) en.shares[i] = rec[kTrShares + i];
    for (int i = 0; i < kTuneCutTypes; ++i) en.cuts[i] = rec[kTrCuts + i];
    r->maxsymm = std::max(r->maxsymm, rec[kTrSymmetry]);
    r->mipstats |= rec[kTrMipStats] != 0;
  }
  const bool baseline = is_baseline(s);
  if (baseline) {
    s->ref_obj[m] = kTuneInf;
    s->ref_bound[m] = -kTuneInf;
  }
  if (en.status == kStatusNumeric) {
    set_failed_entry(en);
  } else if (infeasible_like(en.status)) {
    if (baseline)
      s->ref_obj[m] = 1e101;
    else if (s->ref_obj[m] < 1e98)
      en.status = kTuneStatusFailed;
  } else if (mip_run(s) && !s->multiobj) {
    const double ftol = param_dbl<kParFeasTol>(trial_env), itol = param_dbl<kParIntFeasTol>(trial_env);
    // Violations in units of their tolerance: 1e-5 against a tolerance of 1e-6 is a ratio of 10,
    // and 1 or less means within tolerance.
    const double ratio = std::max({rec[kTrBoundVio] / ftol, rec[kTrConstrVio] / ftol, rec[kTrIntVio] / itol});
    if (baseline) {
      s->vio_ratio[m] = ratio;
    } else if (ratio > kViolationRatio && ratio > kViolationGrowth * s->vio_ratio[m]) {
      set_failed_entry(en);
      return 0;
    }
    double& ro = s->ref_obj[m];
    double& rb = s->ref_bound[m];
    // Only a solution within tolerance, whose objective and bound fit what is already known, may
    // tighten the references. Otherwise one bad trial would make the following ones look
    // inconsistent.
    if (ratio <= 1 && en.bound < ro && en.obj > rb) {
      ro = std::min(ro, en.obj);
      rb = std::max(rb, en.bound);
    }
    // No bound may lie above a known objective, nor an objective below a known bound. With a
    // reference objective of 100, a bound of 100.01 misses by 0.01 where about 0.001 is allowed,
    // so the trial fails.
    if (en.bound - ro > kConsistencyTol * (1 + std::fabs(en.bound)) ||
        rb - en.obj > kConsistencyTol * (1 + std::fabs(en.obj)))
      set_failed_entry(en);
  } else if (en.status == kStatusOptimal) {
    if (baseline || s->ref_obj[m] == kTuneInf)
      s->ref_obj[m] = en.obj;
    else if (std::fabs(en.obj - s->ref_obj[m]) > kConsistencyTol * (1 + std::fabs(en.obj)))
      en.status = kTuneStatusFailed;
  }
  return 0;
}

// Returns 0 or 1, however many kinds apply. The counts are added to fail, so the caller has to
// zero the array before the first trial; fail may be null when only the verdict matters.
int tune_trial_failed(const TuneState* s, const TuneTrialResults* r, int e, int* fail) {
  const TuneEntry& en = r->e[e];
  const int st = en.status;
  int local[kTuneFailKinds] = {};
  int failed = 0;
  auto count = [&](int kind) {
    ++local[kind];
    failed = 1;
  };
  if (st == kTuneStatusFailed || st == kTuneStatusAborted) count(kFailNumeric);
  // For a MIP judged by gap, objective or bound, running out of time is no failure in itself; what
  // counts is whether the value the criterion needs exists. The gap needs both objective and bound
  // and can add two counts for one trial.
  if (mip_run(s) && s->criterion != kCritRuntime) {
    if (st == kStatusSuboptimal) count(kFailSubopt);
    if (!infeasible_like(st)) {
      bool done = false;
      if (s->criterion != kCritBound) {
        if (en.obj > kNoValue) count(kFailNoSolution);
        done = s->criterion == kCritObj;
      }
      if (!done && en.bound < -kNoValue) count(kFailNoObjBound);
    }
  } else if (st == kStatusTimeLimit || st == kStatusInterrupted || st == kStatusWorkLimit) {
    count(kFailTimeLimit);
  }
  if (fail)
    for (int k = 0; k < kTuneFailKinds; ++k) fail[k] += local[k];
  return failed;
}

// Works in a fixed order: averages, penalties, copies for the record, the baseline's reshaping,
// and then a possible change of best_flag or criterion. tune_update_best must follow, since it
// reads the criterion this leaves behind.
int tune_score_candidate(TuneState* s, TuneCandidate* c, TuneTrialResults* r) {
  const bool baseline = c->id == 0;
  if (baseline && mip_run(s) && s->nmodels >= 2 && param_int<kParTuneCriterion>(s->user) >= 2)
    objective_scales(s, r);
  double sum[kTuneCriteria] = {}, sumsq[kTuneCriteria] = {}, mx[kTuneCriteria] = {};
  int contrib = 0;
  bool invalid = false;
  for (int k = 0; k < kTuneFailKinds; ++k) c->fail[k] = 0;
  c->nfailed = 0;
  for (int e = 0; e < r->nentries; ++e) {
    if (tune_trial_failed(s, r, e, c->fail)) {
      ++c->nfailed;
      // Reads best_flag as the earlier sets left it. Against a best set without failures, one
      // failed trial makes all of the candidate's scores infinite.
      if (s->best_flag == 0) invalid = true;
      continue;
    }
    const TuneEntry& en = r->e[e];
    // Entries are stored model by model, so the integer division gives the model: with 3 trials,
    // entry 7 uses the scale of model 2.
    const double sc = s->scale[e / s->ntrials];
    const double x[kTuneCriteria] = {en.runtime, en.gap, en.obj / sc, -en.bound / sc};
    for (int j = 0; j < kTuneCriteria; ++j) {
      sum[j] += x[j];
      sumsq[j] += x[j] * x[j];
      mx[j] = std::max(mx[j], x[j]);
    }
    ++contrib;
  }
  double mean[kTuneCriteria];
  if (contrib == 0) {
    mean[kCritRuntime] = 0;
    mean[kCritGap] = mean[kCritObj] = mean[kCritBound] = kTuneInf;
    for (double& v : mx) v = 0;
  } else {
    const double pen = param_dbl<kParVariancePen>(s->user);
    for (int j = 0; j < kTuneCriteria; ++j) mean[j] = tune_variance_mean(sum[j], sumsq[j], contrib, pen, s->ntrials);
    mean[kCritGap] *= 100;
    mx[kCritGap] *= 100;
  }
  r->adj_runtime = mean[kCritRuntime];
  r->mean_gap = mean[kCritGap];
  for (int j = 0; j < kTuneCriteria; ++j) {
    const double h = uses_max(s, j) ? mx[j] : mean[j];
    c->raw[j] = invalid ? kTuneInf : h;
    c->pen[j] = invalid ? kTuneInf : tune_penalised(j, h, c->nchanged);
  }
  for (int e = 0; e < r->nentries; ++e) {
    const TuneEntry& en = r->e[e];
    c->status[e] = en.status;
    c->runtime[e] = en.runtime;
    c->gap[e] = en.gap >= kTuneInf ? kTuneInf : en.gap * 100;
    c->obj[e] = en.obj;
    c->negbound[e] = -en.bound;
  }
  // Means of the search statistics.
  if (r->nentries > 0) {
    // Unlike the criteria above, these means run over all entries, failed trials included.
    const double n = r->nentries;
    for (int i = 0; i < kTuneTimers; ++i) {
      double t = 0;
      for (int e = 0; e < r->nentries; ++e) t += r->e[e].shares[i];
      r->shares[i] = t / n;
    }
    for (int i = 0; i < kTuneCutTypes; ++i) {
      double t = 0;
      for (int e = 0; e < r->nentries; ++e) t += r->e[e].cuts[i];
      r->cuts[i] = t / n;
    }
    double ti = 0, sc = 0, nd = 0, fs = 0, ct = 0;
    for (int e = 0; e < r->nentries; ++e) {
      ti += r->e[e].treeiters;
      sc += r->e[e].solcount;
      nd += r->e[e].nodes;
      fs += r->e[e].firstsolnode;
      ct += r->e[e].counter;
    }
    r->treeiters = ti / n;
    r->solcount = sc / n;
    r->nodes = nd / n;
    r->firstsolnode = fs / n;
    r->counter = ct / n;
  }
  if (baseline && mip_run(s)) {
    if (r->mipstats) reshape_mip_search(s, c, r);
  }
  // Comes after the reshaping so that changed weights enter the draw order, and before the first
  // candidate is drawn.
  if (baseline) tune_normalize_weights(s);

  bool skip_switch = false;
  if (s->best_flag == 1) {
    if (contrib == r->nentries) {
      if (c->id > 0) {
        s->comparable_start = c->id;
        // The first set with every trial counted makes the earlier, partly failed leaders
        // incomparable. Resetting the best values to infinity lets this set take the lead in
        // tune_update_best.
        s->best_raw = s->best_pen = s->best_maxrt = kTuneInf;
      }
      s->best_flag = 0;
    } else {
      skip_switch = true;
    }
  }
  if (!skip_switch && mip_run(s) && s->criterion >= kCritGap) {
    bool all_closed = r->nentries > 0, any_infeasible = false;
    for (int e = 0; e < r->nentries; ++e) {
      const int st = r->e[e].status;
      all_closed &= st >= kStatusOptimal && st <= kStatusUnbounded;
      any_infeasible |= infeasible_like(st);
    }
    // Once every trial is solved to a conclusion, gap, objective and bound no longer separate the
    // sets, so the run changes to comparing runtimes. With several models one infeasible or
    // unbounded trial is enough.
    if (all_closed || (any_infeasible && s->nmodels >= 2)) {
      for (TuneCandidate& o : s->cands) {
        if (o.id == c->id) continue;
        // Earlier sets were judged by another criterion, so their runtimes are struck out and the
        // current candidate becomes the first to be ranked by time.
        o.raw[kCritRuntime] = o.pen[kCritRuntime] = kTuneInf;
        s->crit_pen[kCritRuntime][o.id] = kTuneInf;
      }
      s->criterion = kCritRuntime;
      s->best_raw_id = s->best_pen_id = -1;
      s->best_raw = s->best_pen = s->best_maxrt = kTuneInf;
    }
  }
  c->done = 1;
  return 0;
}

namespace {

// The longest trial feeds the time limit of later trials and the shortest feeds tune_time_left.
// Both are refreshed when the raw leader changes, and only under the runtime criterion.
void take_runtime_extremes(TuneState* s, const TuneCandidate* c) {
  if (s->criterion != kCritRuntime) return;
  double mx = 0, mn = kTuneInf;
  for (double rt : c->runtime) {
    mx = std::max(mx, rt);
    mn = std::min(mn, rt);
  }
  s->best_maxrt = mx;
  s->best_minrt = mn;
}

}  // namespace

void tune_update_best(TuneState* s, TuneCandidate* c) {
  const int j = s->criterion;
  const int i = c->id;
  const int cmp = compare_failures(c->fail, s->best_fail);
  // As long as no set is free of failures, fewer or less serious failures beat any score, so the
  // candidate takes both leads without a comparison of values.
  if (s->best_flag == 1 && (c->nfailed == 0 || cmp < 0)) {
    s->comparable_start = i;
    for (int k = 0; k < kTuneFailKinds; ++k) s->best_fail[k] = c->fail[k];
    for (int q = 0; q < kTuneCriteria; ++q) s->crit_pen[q][i] = c->pen[q];
    s->best_raw = c->raw[j];
    s->best_raw_id = i;
    s->best_pen = c->pen[j];
    s->best_pen_id = i;
    take_runtime_extremes(s, c);
    return;
  }
  if ((s->best_flag == 1 && cmp > 0) || (s->best_flag == 0 && c->nfailed > 0)) {
    for (int q = 0; q < kTuneCriteria; ++q) {
      // A set that lost on failures gets infinite values under every criterion, so it cannot come
      // back if the criterion changes later.
      c->raw[q] = c->pen[q] = kTuneInf;
      s->crit_pen[q][i] = kTuneInf;
    }
    return;
  }
  for (int q = 0; q < kTuneCriteria; ++q) s->crit_pen[q][i] = c->pen[q];
  // The raw and the penalised leader are tracked separately and may differ. Against a baseline of
  // 10s, a set with one change and 9.5s takes the raw lead, but its penalised 10.45 leaves the
  // other lead with the baseline. On a tie the earlier set stays.
  if (c->raw[j] < s->best_raw) {
    s->best_raw = c->raw[j];
    s->best_raw_id = i;
    take_runtime_extremes(s, c);
  }
  if (c->pen[j] < s->best_pen) {
    s->best_pen = c->pen[j];
    s->best_pen_id = i;
  }
}
