// The MPS model builder: a parsed MPS file becomes a model. The core (variables,
// constraints, matrix, objective, names) goes into a fresh model at once, without
// the change queue; lazy levels, SOS and further objectives go through the building
// interface and one update.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <utility>

#include "io/mpsrw.h"
#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/lpchgquad.h"
#include "model/modelparam.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Frees what is left of a parsed model on every path.
class ParsedOwner {
 public:
  ParsedOwner(SolverEnv* env, MpsParsedModel* pm) : env_(env), pm_(pm) {}
  ~ParsedOwner() { mpsrw_free_parsed(env_, pm_); }
  ParsedOwner(const ParsedOwner&) = delete;
  ParsedOwner& operator=(const ParsedOwner&) = delete;

 private:
  SolverEnv* env_;
  MpsParsedModel* pm_;
};

int out_of_memory(SolverEnv* env) {
  log_printf(env, "Error: out of memory.\n");
  errors_printf(env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory in MPS reader");
  return QRX_ERROR_OUT_OF_MEMORY;
}

double stored_lower(double lb) { return lb <= -kLoadHugeBound ? -kStoredInfBound : lb; }
double stored_upper(double ub) { return ub >= kLoadHugeBound ? kStoredInfBound : ub; }

// Lazy levels of the constraints from the subsection starts; 0 when no constraint
// is in a lazy subsection. levels: numconstrs entries.
bool lazy_levels(const MpsParsedModel& pm, int numconstrs, EnvBuffer<int>& levels,
                 SolverEnv* env, int* rc) {
  static constexpr int kLevel[4] = {1, 2, 3, -1};
  int start[4], order[4];
  int used = 0;
  for (int b = 0; b < 4; ++b) {
    if (pm.LazyStart[b] == kMpsNoLazy) continue;
    // Rows before the subsection, less the further objective rows among them.
    int s = pm.LazyStart[b] - pm.LazyNRowsBefore[b];
    if (s < 0) s = 0;
    start[used] = s;
    order[used] = kLevel[b];
    ++used;
  }
  bool any = false;
  for (int k = 0; k < used; ++k) any = any || start[k] < numconstrs;
  if (!any) return false;
  if (!levels.alloc_zeroed(env, static_cast<std::size_t>(numconstrs))) {
    *rc = out_of_memory(env);
    return false;
  }
  // Blocks in the order of their starts; each runs up to the next start.
  for (int a = 0; a < used; ++a)
    for (int b = a + 1; b < used; ++b)
      if (start[b] < start[a]) {
        std::swap(start[a], start[b]);
        std::swap(order[a], order[b]);
      }
  for (int k = 0; k < used; ++k) {
    const int end = k + 1 < used ? start[k + 1] : numconstrs;
    for (int i = start[k]; i < end && i < numconstrs; ++i) levels[static_cast<std::size_t>(i)] = order[k];
  }
  return true;
}

// The objectives of a multi-objective file: objective k from the k-th N row, with
// ObjNumber pointing at it while its attributes are set.
int set_objectives(SolverModel* model, const MpsParsedModel& pm, const double* obj,
                   const EnvVector<int>& orow, const EnvVector<int>& ocol,
                   const EnvVector<double>& oval, bool ignore_names) {
  SolverEnv* env = model->Env;
  const int nobj = pm.NumNRows;
  int rc = QRXsetintattr(model, "NumObj", nobj);
  EnvVector<int> ind{EnvAllocator<int>(env)};
  EnvVector<double> val{EnvAllocator<double>(env)};
  for (int k = 0; k < nobj && rc == 0; ++k) {
    ind.clear();
    val.clear();
    if (k == 0) {
      // A piecewise-linear column gets its entry even at 0: the update folds a
      // one-piece term into the linear objective, which NumObj copies to objective 0.
      for (int j = 0; j < pm.NumCols; ++j)
        if (obj[j] != 0 || (pm.PWLCount && pm.PWLCount[j] > 0)) {
          ind.push_back(j);
          val.push_back(obj[j]);
        }
    } else {
      for (std::size_t e = 0; e < orow.size(); ++e)
        if (orow[e] == k) {
          ind.push_back(ocol[e]);
          val.push_back(oval[e]);
        }
    }
    rc = param_set_int_core(env, "ObjNumber", k, 1);
    if (rc == 0 && !ind.empty())
      rc = QRXsetdblattrlist(model, "ObjN", static_cast<int>(ind.size()), ind.data(), val.data());
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNCon", -pm.Rhs[k]);
    if (rc == 0 && !ignore_names) rc = QRXsetstrattr(model, "ObjNName", pm.RowName[k]);
    if (rc == 0) rc = QRXsetintattr(model, "ObjNPriority", pm.ObjPriority[k]);
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNWeight", pm.ObjWeight[k]);
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNAbsTol", pm.ObjAbsTol[k]);
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNRelTol", pm.ObjRelTol[k]);
  }
  // A failure frees the model with its environment: only a success puts ObjNumber back.
  return rc != 0 ? rc : param_set_int_core(env, "ObjNumber", 0, 1);
}

constexpr int kParZero = param_row("QUOR_PAR_ZERO");

// General constraints in file order, through the building interface.
int add_general_constraints(SolverModel* model, const MpsParsedModel& pm, bool ignore_names) {
  int rc = 0;
  for (int k = 0; k < pm.NumGenCons && rc == 0; ++k) {
    const char* name = ignore_names ? nullptr : pm.GCName[k];
    const std::int64_t p = pm.GCStart[k];
    const int* I = pm.GCInt + p;
    const double* D = pm.GCDbl + p;
    const int ops = static_cast<int>(pm.GCStart[k + 1] - p) - 1;  // operands after the resultant
    const double c = pm.GCConst[k];
    switch (static_cast<std::uint32_t>(pm.GCType[k])) {
      case kGenMax: rc = QRXaddgenconstrMax(model, name, I[0], ops, I + 1, c); break;
      case kGenMin: rc = QRXaddgenconstrMin(model, name, I[0], ops, I + 1, c); break;
      case kGenAbs: rc = QRXaddgenconstrAbs(model, name, I[0], I[1]); break;
      case kGenAnd: rc = QRXaddgenconstrAnd(model, name, I[0], ops, I + 1); break;
      case kGenOr: rc = QRXaddgenconstrOr(model, name, I[0], ops, I + 1); break;
      case kGenNorm: rc = QRXaddgenconstrNorm(model, name, I[0], ops, I + 1, c); break;
      case kGenPwl: rc = QRXaddgenconstrPWL(model, name, I[0], I[1], I[2], D + 3, D + 3 + I[2]); break;
      case kGenPoly: case kGenExp: case kGenExpA: case kGenLog: case kGenLogA:
      case kGenPow: case kGenSin: case kGenCos: case kGenTan:
        rc = lpchg_add_genconstr_by_type(model, name, I[0], I[1], static_cast<std::uint32_t>(pm.GCType[k]), I[3],
                                         D + 4, I[2], D[0], D[1], D[2], D[3]);
        break;
      default:
        errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid general constraint type %d", pm.GCType[k]);
        rc = QRX_ERROR_INVALID_ARGUMENT;
        break;
    }
  }
  return rc;
}

// Scenario attributes; con_of_row maps a parsed row to its linear constraint.
template <class RowMap>
int set_scenarios(SolverModel* model, const MpsParsedModel& pm, bool ignore_names, RowMap con_of_row) {
  SolverEnv* env = model->Env;
  const int former = mparam_scenario_number(env);
  int rc = QRXsetintattr(model, "NumScenarios", pm.NumScenarios);
  static constexpr const char* kAttr[4] = {"ScenNObj", "ScenNLB", "ScenNUB", "ScenNRHS"};
  EnvVector<int> rows{EnvAllocator<int>(env)};
  for (int s = 0; s < pm.NumScenarios && rc == 0; ++s) {
    rc = param_set_int_core(env, "ScenarioNumber", s, 1);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "scenario%d", s);
    if (rc == 0) rc = QRXsetstrattr(model, "ScenNName", ignore_names ? fallback : pm.ScenName[s]);
    for (int l = 0; l < 4 && rc == 0; ++l) {
      const std::int64_t b = pm.ScenStart[l][s], e = pm.ScenStart[l][s + 1];
      if (e <= b) continue;
      const int* ind = pm.ScenInd[l] + b;
      if (l == kScenRHS) {
        rows.clear();
        for (std::int64_t t = b; t < e; ++t) rows.push_back(con_of_row(pm.ScenInd[l][t] + 1));
        ind = rows.data();
      }
      rc = QRXsetdblattrlist(model, kAttr[l], static_cast<int>(e - b), const_cast<int*>(ind), pm.ScenVal[l] + b);
    }
  }
  return rc != 0 ? rc : param_set_int_core(env, "ScenarioNumber", former, 1);
}

int build(SolverEnv* env, MpsParsedModel& pm, SolverModel** out) {
  *out = nullptr;
  const int n = pm.NumCols;
  const int nN = pm.NumNRows;
  const int first = nN > 1 ? nN : 1;  // the constraints are the rows from here on

  // Rows that a quadratic section names become quadratic constraints: qc_of_row gives
  // each such row its constraint number, qc_section the section of each constraint.
  EnvBuffer<int> qc_of_row;
  EnvVector<int> qc_section{EnvAllocator<int>(env)};
  if (pm.NumQSections > 0 || pm.NumBilinear > 0) {
    if (!qc_of_row.alloc_zeroed(env, static_cast<std::size_t>(pm.NumRows))) return out_of_memory(env);
    for (int i = 0; i < pm.NumRows; ++i) qc_of_row[static_cast<std::size_t>(i)] = -1;
    for (int s = 0; s < pm.NumQSections; ++s) {
      const int r = pm.QSecRow[s];
      if (r == 0) continue;
      int& mark = qc_of_row[static_cast<std::size_t>(r)];
      if (mark >= 0) {
        log_printf(env, "Error, Q terms of a constraint appear in more than one section.\n");
        errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error in MPS file");
        return QRX_ERROR_FILE_READ;
      }
      mark = static_cast<int>(qc_section.size());
      qc_section.push_back(s);
    }
    // Bilinear constraints are numbered after the quadratic ones.
    const int q = static_cast<int>(qc_section.size());
    for (int k = 0; k < pm.NumBilinear; ++k) {
      int& mark = qc_of_row[static_cast<std::size_t>(pm.BLRow[k])];
      if (mark >= 0) {
        log_printf(env, "Error, Q terms of a bilinear constraint appear in more than one section.\n");
        errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error in MPS file");
        return QRX_ERROR_FILE_READ;
      }
      mark = q + k;
    }
  }
  const int nquad = static_cast<int>(qc_section.size());
  const int nqc = nquad + pm.NumBilinear;  // quadratic and bilinear constraints
  const auto is_qc_row = [&](int i) { return nqc > 0 && qc_of_row[static_cast<std::size_t>(i)] >= 0; };

  // Quadratic objective terms: every term without a section table, else those of the
  // sections of row 0. Terms below QUOR_PAR_ZERO are dropped.
  EnvVector<int> qo_first{EnvAllocator<int>(env)}, qo_second{EnvAllocator<int>(env)};
  EnvVector<double> qo_value{EnvAllocator<double>(env)};
  {
    const double zero = param_dbl<kParZero>(env);
    bool small = false;
    const auto take = [&](int b, int e) {
      for (int t = b; t < e; ++t) {
        if (std::fabs(pm.QValue[t]) < zero) {
          small = true;
          continue;
        }
        qo_first.push_back(pm.QFirst[t]);
        qo_second.push_back(pm.QSecond[t]);
        qo_value.push_back(pm.QValue[t]);
      }
    };
    if (pm.NumQSections == 0) {
      take(0, pm.NumQTerms);
    } else {
      for (int s = 0; s < pm.NumQSections; ++s)
        if (pm.QSecRow[s] == 0) take(pm.QSecStart[s], pm.QSecStart[s + 1]);
    }
    if (small)
      log_printf(env, "Warning: mps file contains small (< %g) quadratic objective coefficients, ignored\n", zero);
  }

  // Sense, right-hand side and name of each quadratic constraint; the other
  // constraint rows move up in their order, and so do the lazy block starts.
  EnvVector<char> qc_sense{EnvAllocator<char>(env)};
  EnvVector<double> qc_rhs{EnvAllocator<double>(env)};
  EnvVector<char*> qc_name{EnvAllocator<char*>(env)};
  EnvBuffer<int> new_row;
  if (nqc > 0) {
    qc_sense.resize(static_cast<std::size_t>(nqc));
    qc_rhs.resize(static_cast<std::size_t>(nqc));
    qc_name.resize(static_cast<std::size_t>(nqc));
    if (!new_row.alloc_zeroed(env, static_cast<std::size_t>(pm.NumRows))) return out_of_memory(env);
    for (int b = 0; b < 4; ++b) {
      if (pm.LazyStart[b] == kMpsNoLazy) continue;
      int removed = 0;
      for (int i = 1; i <= pm.LazyStart[b] && i < pm.NumRows; ++i) removed += is_qc_row(i) ? 1 : 0;
      pm.LazyStart[b] -= removed;
    }
    int w = first;
    for (int i = first; i < pm.NumRows; ++i) {
      if (is_qc_row(i)) {
        const auto c = static_cast<std::size_t>(qc_of_row[static_cast<std::size_t>(i)]);
        qc_sense[c] = pm.Sense[i];
        qc_rhs[c] = pm.Rhs[i];
        qc_name[c] = pm.RowName[i];
        continue;
      }
      new_row[static_cast<std::size_t>(i)] = w - first;
      pm.Sense[w] = pm.Sense[i];
      pm.Rhs[w] = pm.Rhs[i];
      pm.RowName[w] = pm.RowName[i];
      ++w;
    }
  }
  const int m = pm.NumRows - first - nqc;
  // Linear parts of the quadratic constraints, as (constraint, column, value) in
  // column order.
  EnvVector<int> ql_con{EnvAllocator<int>(env)}, ql_col{EnvAllocator<int>(env)};
  EnvVector<double> ql_val{EnvAllocator<double>(env)};

  // One sweep splits the entries: objective coefficients, entries of the further
  // objective rows, and the constraint matrix (compacted in place).
  EnvBuffer<double> obj;
  EnvBuffer<int> len;
  if (!obj.alloc_zeroed(env, static_cast<std::size_t>(n > 0 ? n : 1)) ||
      !len.alloc_zeroed(env, static_cast<std::size_t>(n > 0 ? n : 1)))
    return out_of_memory(env);
  // Entries of the further objective rows, as (row, column, value).
  EnvVector<int> orow{EnvAllocator<int>(env)}, ocol{EnvAllocator<int>(env)};
  EnvVector<double> oval{EnvAllocator<double>(env)};
  std::int64_t w = 0;
  std::int64_t b = pm.ColStart[0];
  for (int j = 0; j < n; ++j) {
    const std::int64_t e = pm.ColStart[j + 1];
    pm.ColStart[j] = w;
    for (std::int64_t p = b; p < e; ++p) {
      const int i = pm.RowIndex[p];
      if (i == 0) {
        obj[static_cast<std::size_t>(j)] = pm.Value[p];
      } else if (i >= first && is_qc_row(i)) {
        ql_con.push_back(qc_of_row[static_cast<std::size_t>(i)]);
        ql_col.push_back(j);
        ql_val.push_back(pm.Value[p]);
      } else if (i >= first) {
        pm.RowIndex[w] = nqc > 0 ? new_row[static_cast<std::size_t>(i)] : i - first;
        pm.Value[w] = pm.Value[p];
        ++w;
      } else {
        orow.push_back(i);
        ocol.push_back(j);
        oval.push_back(pm.Value[p]);
      }
    }
    len[static_cast<std::size_t>(j)] = static_cast<int>(w - pm.ColStart[j]);
    b = e;
  }
  pm.ColStart[n] = w;

  for (int j = 0; j < n; ++j) {
    pm.Lb[j] = stored_lower(pm.Lb[j]);
    pm.Ub[j] = stored_upper(pm.Ub[j]);
  }

  const bool ignore_names = mparam_ignore_names(env) != 0;
  SolverModel* model = nullptr;
  int rc = model_load_quiet(env, &model, 1, 1, pm.ModelName, n, m, pm.ObjSense, -pm.Rhs[0],
                            obj.data(), pm.Sense + first, pm.Rhs + first, pm.ColStart, len.data(),
                            pm.RowIndex, pm.Value, pm.Lb, pm.Ub, pm.VType, static_cast<int>(qo_value.size()),
                            qo_first.data(), qo_second.data(), qo_value.data(), pm.ColName, pm.RowName + first, ignore_names ? 1 : 0);
  if (rc != 0) {
    if (rc == QRX_ERROR_OUT_OF_MEMORY) out_of_memory(env);
    return rc;
  }
  ModelData* d = model->Data;
  if (!ignore_names) {
    // The names point into the parser's arena, which the model now owns.
    d->NameArena = pm.Names;
    pm.Names = nullptr;
  }
  // Bounds of integer columns stay as the file gives them.
  for (int j = 0; j < n; ++j) {
    if (pm.VType[j] == 'C' || pm.VType[j] == 'S') continue;
    d->Lb[j] = pm.Lb[j];
    d->Ub[j] = pm.Ub[j];
  }

  bool queued = false;
  if (pm.NumSOS > 0) {
    rc = QRXaddsos(model, pm.NumSOS, pm.NumSOSMembers, pm.SOSType, pm.SOSStart, pm.SOSMember, pm.SOSWeight);
    queued = true;
  }
  for (int c = 0; c < nqc && rc == 0; ++c) {
    const auto cc = static_cast<std::size_t>(c);
    EnvVector<int> lind{EnvAllocator<int>(env)};
    EnvVector<double> lval{EnvAllocator<double>(env)};
    for (std::size_t e = 0; e < ql_con.size(); ++e)
      if (ql_con[e] == c) {
        lind.push_back(ql_col[e]);
        lval.push_back(ql_val[e]);
      }
    queued = true;
    if (c >= nquad) {
      const int k = c - nquad;
      rc = lpchg_add_qconstr_core(env, model, static_cast<int>(lind.size()), lind.data(), lval.data(), pm.BLVar1[k],
                                  pm.BLVar2[k], qc_sense[cc], pm.BLCoef[k], qc_rhs[cc],
                                  ignore_names ? nullptr : qc_name[cc], 0);
      continue;
    }
    const int s = qc_section[cc];
    const int b = pm.QSecStart[s];
    rc = QRXaddqconstr(model, static_cast<int>(lind.size()), lind.data(), lval.data(), pm.QSecStart[s + 1] - b,
                       pm.QFirst + b, pm.QSecond + b, pm.QValue + b, qc_sense[cc], qc_rhs[cc],
                       ignore_names ? nullptr : qc_name[cc]);
    queued = true;
  }
  if (pm.PWLCount)
    for (int j = 0; j < n && rc == 0; ++j) {
      const int c = pm.PWLCount[j];
      if (c <= 0) continue;
      rc = QRXsetpwlobj(model, j, c, pm.PWLX + pm.PWLStart[j], pm.PWLY + pm.PWLStart[j]);
      queued = true;
    }
  EnvBuffer<int> levels;
  bool lazy = false;
  if (rc == 0 && lazy_levels(pm, m, levels, env, &rc)) {
    // Indicator rows lose their lazy level first.
    for (int k = 0; k < pm.NumIndicators; ++k) {
      const int r = pm.IndRow[k];
      if (is_qc_row(r)) continue;
      const int c = nqc > 0 ? new_row[static_cast<std::size_t>(r)] : r - first;
      if (levels[static_cast<std::size_t>(c)] != 0) {
        log_printf(env, "Warning: indicator constraint %s cannot be lazy (lazyness removed)\n",
                   pm.RowName[first + c]);
        levels[static_cast<std::size_t>(c)] = 0;
      }
    }
    rc = QRXsetintattrarray(model, "Lazy", 0, m, levels.data());
    lazy = true;
    queued = true;
  }
  if (rc == 0 && pm.ObjPriority) {
    rc = set_objectives(model, pm, obj.data(), orow, ocol, oval, ignore_names);
    queued = true;
  }
  if (rc == 0 && pm.NumGenCons > 0) {
    rc = add_general_constraints(model, pm, ignore_names);
    queued = true;
  }
  const auto con_of_row = [&](int r) { return nqc > 0 ? new_row[static_cast<std::size_t>(r)] : r - first; };
  // Indicator rows: each becomes the linear part of its indicator and leaves the
  // linear constraints at the update.
  EnvVector<int> dropped{EnvAllocator<int>(env)};
  for (int k = 0; k < pm.NumIndicators && rc == 0; ++k) {
    const int r = pm.IndRow[k];
    if (is_qc_row(r)) {
      log_printf(env, "Error, indicator row %s is also a quadratic or bilinear constraint.\n", pm.RowName[r]);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error in MPS file");
      rc = QRX_ERROR_FILE_READ;
      break;
    }
    const int c = con_of_row(r);
    char* rname = pm.RowName[first + c];
    int nz = 0, beg = 0;
    rc = QRXgetconstrs(model, &nz, &beg, nullptr, nullptr, c, 1);
    EnvVector<int> ind(static_cast<std::size_t>(nz) + 1, 0, EnvAllocator<int>(env));
    EnvVector<double> val(static_cast<std::size_t>(nz) + 1, 0.0, EnvAllocator<double>(env));
    if (rc == 0) rc = QRXgetconstrs(model, &nz, &beg, ind.data(), val.data(), c, 1);
    char sense = '=';
    double rhs = 0;
    if (rc == 0) rc = QRXgetcharattrelement(model, "Sense", c, &sense);
    if (rc == 0) rc = QRXgetdblattrelement(model, "RHS", c, &rhs);
    if (rc == 0)
      rc = QRXaddgenconstrIndicator(model, ignore_names ? nullptr : rname, pm.IndCol[k], pm.IndVal[k], nz, ind.data(),
                                    val.data(), sense, rhs);
    if (std::find(dropped.begin(), dropped.end(), c) == dropped.end()) dropped.push_back(c);
    queued = true;
  }
  if (rc == 0 && !dropped.empty()) {
    std::sort(dropped.begin(), dropped.end());
    rc = QRXdelconstrs(model, static_cast<int>(dropped.size()), dropped.data());
  }
  if (rc == 0 && pm.NumScenarios > 0) {
    rc = set_scenarios(model, pm, ignore_names, con_of_row);
    queued = true;
  }
  if (rc == 0 && queued) rc = QRXupdatemodel(model);
  // Deleting rows drops the lazy levels: the remaining rows get theirs back.
  if (rc == 0 && !dropped.empty() && lazy) {
    std::size_t w = 0, d = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) {
      if (d < dropped.size() && dropped[d] == static_cast<int>(i)) {
        ++d;
        continue;
      }
      levels[w++] = levels[i];
    }
    rc = QRXsetintattrarray(model, "Lazy", 0, static_cast<int>(w), levels.data());
    if (rc == 0) rc = QRXupdatemodel(model);
  }
  if (rc != 0) {
    model_free(&model);
    return rc;
  }
  *out = model;
  return 0;
}

}  // namespace

SolverModel* mpsrw_read_model(SolverEnv* env, const char* path) {
  MpsParsedModel pm{};
  const double infinity = mparam_inf_bound(env);
  if (mpsrw_parse_file(env, path, infinity, &pm) != 0) return nullptr;
  ParsedOwner owner(env, &pm);
  SolverModel* model = nullptr;
  if (build(env, pm, &model) != 0) return nullptr;
  return model;
}
