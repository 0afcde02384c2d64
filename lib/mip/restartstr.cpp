// Strengthening of a restart model before its presolve (see restart.h).
//
// The one-row strengthening maximises each inequality's activity over the LP
// relaxation of the other rows. A row that cannot be reached is dropped; an integer
// column whose reduced cost says that one unit away from its bound leaves the row
// slack by more than the unit's coefficient gets a tighter coefficient. Each decision
// is taken against the rows as already strengthened (the LP copy takes every change
// at once): judged against the original rows, two copies of one row would each find
// the other enough and both be dropped.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lp/lpsol.h"
#include "mip/degen.h"
#include "mip/restart.h"
#include "model/attrget.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"

namespace {

constexpr double kInf = 1e100;

// The model's columns, bounds and right-hand sides in the caller's terms, with the
// row-wise copy of its matrix: what both strengthening steps read.
struct ModelCopy {
  EnvVector<std::int64_t> cbeg, rbeg;
  EnvVector<int> clen, cind, rcol;
  EnvVector<double> cval, lb, ub, rhs, rval;
  ModelCopy(SolverModel* model, const EnvAllocator<char>& al)
      : cbeg(al), rbeg(al), clen(al), cind(al), rcol(al), cval(al), lb(al), ub(al), rhs(al), rval(al) {
    const ModelData* d = model->Data;
    const int n = d->NumVars, m = d->NumConstrs;
    const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
    const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
    cbeg.assign(nn + 1, 0);
    clen.assign(nn, 0);
    cind.resize(nz + 1);
    cval.resize(nz + 1);
    lb.resize(nn);
    ub.resize(nn);
    rhs.resize(mm);
    attrget_columns(d, cbeg.data(), clen.data(), cind.data(), cval.data());
    attrget_lb(model, 0, n, nullptr, lb.data());
    attrget_ub(model, 0, n, nullptr, ub.data());
    attrget_rhs(model, 0, m, nullptr, rhs.data());
    rbeg.assign(mm + 1, 0);
    rcol.resize(nz + 1);
    rval.resize(nz + 1);
    for (std::size_t j = 0; j < nn; ++j)
      for (std::int64_t k = cbeg[j]; k < cbeg[j] + clen[j]; ++k) ++rbeg[static_cast<std::size_t>(cind[static_cast<std::size_t>(k)]) + 1];
    for (std::size_t i = 0; i < mm; ++i) rbeg[i + 1] += rbeg[i];
    {
      EnvVector<std::int64_t> pos(rbeg.begin(), rbeg.end() - 1, al);
      for (std::size_t j = 0; j < nn; ++j)
        for (std::int64_t k = cbeg[j]; k < cbeg[j] + clen[j]; ++k) {
          const std::size_t i = static_cast<std::size_t>(cind[static_cast<std::size_t>(k)]);
          rcol[static_cast<std::size_t>(pos[i])] = static_cast<int>(j);
          rval[static_cast<std::size_t>(pos[i]++)] = cval[static_cast<std::size_t>(k)];
        }
    }
  }
};

struct LpOwner {
  SolverModel* m = nullptr;
  ~LpOwner() {
    if (m) model_free(&m);
  }
};

}  // namespace

int restart_onerow_strengthen(SolverModel* model, WorkTimer* work, int* changed, int* redundant) {
  *changed = 0;
  *redundant = 0;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (m == 0 || n == 0 || static_cast<double>(d->NumNZs) > 2e9) return 0;
  if (std::all_of(d->Sense, d->Sense + m, [](char s) { return s == '='; })) return 0;
  SolverEnv* env = model->Env;
  const double tol = 100.0 * param_dbl<param_row("FeasibilityTol")>(env);
  const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  const std::size_t budget = std::max<std::size_t>(100, nz);

  // Column-wise data in the caller's terms, and the row-wise copy of it.
  // Scratch counts against the environment, as all solver memory does.
  const EnvAllocator<char> al(model->Env);
  ModelCopy copy(model, al);
  auto &cbeg = copy.cbeg, &rbeg = copy.rbeg;
  auto &clen = copy.clen, &cind = copy.cind, &rcol = copy.rcol;
  auto &cval = copy.cval, &lb = copy.lb, &ub = copy.ub, &rhs = copy.rhs, &rval = copy.rval;
  EnvVector<double> zero(nn, 0.0, al);
  EnvVector<char> sense(d->Sense, d->Sense + m, al), vtype(nn, 'C', al);
  double scratch = 0.0;
  double* w = work ? &work->work : &scratch;
  *w += 3.0 * static_cast<double>(nz) + static_cast<double>(n + m);

  // The LP copy: the same rows and bounds, every column continuous, no objective.
  LpOwner lp;
  if (int rc = model_load_quiet(env, &lp.m, 1, 0, "", n, m, 1, 0.0, zero.data(), sense.data(), rhs.data(),
                                cbeg.data(), clen.data(), cind.data(), cval.data(), lb.data(), ub.data(),
                                vtype.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  SolverEnv* lenv = lp.m->Env;
  param_int<param_row("OutputFlag")>(lenv) = -1;
  param_int<param_row("QUOR_PAR_DUMP")>(lenv) = 0;
  if (int rc = degen_run_simplex(lp.m, 1, nullptr, nullptr, work, nullptr); rc != 0) return rc;
  if (lp.m->Status != 2) return 0;
  EnvVector<int> vb0(nn, al), cb0(mm, al), vb(nn, al), cb(mm, al);
  if (int rc = lpsol_get_basis(lp.m, vb0.data(), cb0.data()); rc != 0) return rc;
  // A tenth of the work spent so far.
  if (work) timer_tighten_vtimelimit(lenv, &work->work, 0.1 * work->work);

  EnvVector<double> newrhs(rhs, al), x(nn, al), rcost(nn, al), obj(nn, 0.0, al);
  EnvVector<int> ch_row{al}, ch_col{al};
  EnvVector<double> ch_val{al};
  bool apply = true;
  for (int k = 0; k < m; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k);
    if (sense[kk] == '=') continue;
    // A '>' row is handled as its negation, a '<' row.
    const double s = sense[kk] == '<' ? 1.0 : -1.0;
    const double b = s * rhs[kk];
    const std::int64_t r0 = rbeg[kk], r1 = rbeg[kk + 1];
    for (std::int64_t p = r0; p < r1; ++p) obj[static_cast<std::size_t>(rcol[static_cast<std::size_t>(p)])] = -s * rval[static_cast<std::size_t>(p)];
    int rc = QRXsetdblattrarray(lp.m, "Obj", 0, n, obj.data());
    if (rc == 0) rc = QRXsetdblattrelement(lp.m, "RHS", k, s * (b + std::fabs(b) + 1000.0));
    if (rc == 0) rc = QRXupdatemodel(lp.m);
    if (rc == 0) rc = degen_run_simplex(lp.m, 0, vb0.data(), cb0.data(), work, nullptr);
    for (std::int64_t p = r0; p < r1; ++p) obj[static_cast<std::size_t>(rcol[static_cast<std::size_t>(p)])] = 0.0;
    if (rc != 0) return rc;
    *w += 2.0 * static_cast<double>(r1 - r0) + 1.0;
    const int status = lp.m->Status;
    if (status == 9 || status == 16) break;
    if (status != 2) {
      apply = false;
      break;
    }
    if ((rc = lpsol_get_x_slack(lp.m, x.data(), nullptr)) != 0) return rc;
    double act = 0.0;
    for (std::int64_t p = r0; p < r1; ++p)
      act += s * rval[static_cast<std::size_t>(p)] * x[static_cast<std::size_t>(rcol[static_cast<std::size_t>(p)])];
    if (act < b + 1e-10) {
      // Never reached: the row goes, and later rows are judged without it.
      newrhs[kk] = s * kInf;
      ++*redundant;
      if ((rc = QRXsetdblattrelement(lp.m, "RHS", k, s * kInf)) != 0) return rc;
      continue;
    }
    if ((rc = QRXsetdblattrelement(lp.m, "RHS", k, rhs[kk])) != 0) return rc;
    if (ch_row.size() < budget) {
      if ((rc = lpsol_export_rc(lp.m, 0, n, nullptr, rcost.data())) != 0) return rc;
      if ((rc = lpsol_get_basis(lp.m, vb.data(), cb.data())) != 0) return rc;
      const double dd = act - b;
      double nb = b;
      const std::size_t first = ch_row.size();
      for (std::int64_t p = r0; p < r1 && ch_row.size() < budget; ++p) {
        const int j = rcol[static_cast<std::size_t>(p)];
        const std::size_t jj = static_cast<std::size_t>(j);
        const char t = d->VType ? d->VType[j] : 'C';
        if ((t != 'B' && t != 'I') || vb[jj] == 0 || ub[jj] - lb[jj] < 1e-10) continue;
        const double a = s * rval[static_cast<std::size_t>(p)];
        double na = a;
        if (vb[jj] == -1 && lb[jj] > -kInf / 2) {
          const double r = rcost[jj];
          if (!(r > tol + dd)) continue;
          if (a < 0 && -a < r - dd) {
            na = 0.0;
            nb -= lb[jj] * a;
          } else if (r - dd > tol + 1.0) {
            double e = std::floor(r - dd - tol);
            if (a > 0) e = std::min(e, 10.0 * a);
            na = a + e;
            nb += e * lb[jj];
          }
        } else if (vb[jj] == -2 && ub[jj] < kInf / 2) {
          const double r = -rcost[jj];
          if (!(r > tol + dd)) continue;
          if (a > 0 && a < r - dd) {
            na = 0.0;
            nb -= ub[jj] * a;
          } else if (r - dd > tol + 1.0) {
            double e = std::floor(r - dd - tol);
            if (a < 0) e = std::min(e, -10.0 * a);
            na = a - e;
            nb -= e * ub[jj];
          }
        }
        if (na == a) continue;
        ch_row.push_back(k);
        ch_col.push_back(j);
        ch_val.push_back(s * na);
      }
      if (ch_row.size() > first) {
        newrhs[kk] = s * nb;
        // The LP copy takes the strengthened row for the rows still to come.
        const int cnt = static_cast<int>(ch_row.size() - first);
        rc = QRXchgcoeffs(lp.m, cnt, ch_row.data() + first, ch_col.data() + first, ch_val.data() + first);
        if (rc == 0) rc = QRXsetdblattrelement(lp.m, "RHS", k, newrhs[kk]);
        if (rc != 0) return rc;
      }
    }
  }
  if (!apply || (ch_row.empty() && *redundant == 0)) {
    *changed = 0;
    *redundant = 0;
    return 0;
  }
  *changed = static_cast<int>(ch_row.size());
  if (!ch_row.empty()) {
    if (int rc = QRXchgcoeffs(model, *changed, ch_row.data(), ch_col.data(), ch_val.data()); rc != 0) return rc;
  }
  if (int rc = QRXsetdblattrarray(model, "RHS", 0, m, newrhs.data()); rc != 0) return rc;
  return QRXupdatemodel(model);
}

int restart_disaggregate_implications(SolverModel* model, int mode, int* rows_added, double* nz_added,
                                      int* rows_disaggregated, double* nz_removed, double* work) {
  *rows_added = 0;
  *nz_added = 0.0;
  *rows_disaggregated = 0;
  *nz_removed = 0.0;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (m == 0 || n == 0) return 0;
  const double feastol = param_dbl<param_row("FeasibilityTol")>(model->Env);
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  // Scratch counts against the environment, as all solver memory does.
  const EnvAllocator<char> al(model->Env);
  ModelCopy copy(model, al);
  auto &rbeg = copy.rbeg;
  auto &rcol = copy.rcol;
  auto &lb = copy.lb, &ub = copy.ub, &rhs = copy.rhs, &rval = copy.rval;
  double scratch = 0.0;
  double* w = work ? work : &scratch;
  *w += 3.0 * static_cast<double>(nz);

  EnvVector<int> big{al}, bigcode{al}, other{al}, ind{al};
  EnvVector<double> val{al};
  EnvVector<int> dropped{al};
  int rc = 0;
  for (int i = 0; i < m && rc == 0; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    if (d->Sense[i] != '<') continue;
    const std::int64_t r0 = rbeg[ii], r1 = rbeg[ii + 1];
    const int len = static_cast<int>(r1 - r0);
    const double minact =
        misc_row_min_activity(len, rcol.data() + r0, rval.data() + r0, lb.data(), ub.data(), w, 1.0);
    if (minact <= -kInf) continue;
    const double s = rhs[ii] - minact;
    if (s <= 1e-6) continue;
    big.clear();
    bigcode.clear();
    other.clear();
    int fixed = 0, complements = 0;
    double range = 0.0;
    for (std::int64_t p = r0; p < r1; ++p) {
      const int j = rcol[static_cast<std::size_t>(p)];
      const std::size_t jj = static_cast<std::size_t>(j);
      const double a = rval[static_cast<std::size_t>(p)];
      *w += 5.0;
      if (ub[jj] - lb[jj] <= 1e-13) {
        ++fixed;
        continue;
      }
      const bool binary = d->VType && (d->VType[j] == 'B' || (d->VType[j] == 'I' && lb[jj] == 0.0 && ub[jj] == 1.0));
      if (binary && std::fabs(a) >= s - 1e-10) {
        int code = std::fabs(a) > s + feastol ? 2 : 1;
        if (a < 0) {
          complements += code;
          code = -code;
        }
        big.push_back(j);
        bigcode.push_back(code);
      } else {
        // An entry is stored as column index + 1, signed by its coefficient.
        other.push_back(a > 0 ? j + 1 : -(j + 1));
        range += std::fabs(a) * (ub[jj] - lb[jj]);
      }
    }
    if (other.size() < 2 || big.empty() || !(range <= s + 1e-10)) continue;
    const bool split = mode == 2 || (mode == 1 && other.size() < 5);
    if (mode != 0 && !split) continue;
    if (split) {
      // One row per other column: any active big binary holds it at the bound where
      // it adds least to the row.
      for (int e : other) {
        const int j = std::abs(e) - 1;
        const std::size_t jj = static_cast<std::size_t>(j);
        double c = 1.0 / (ub[jj] - lb[jj]);
        if (e < 0) c = -c;
        ind.assign(big.begin(), big.end());
        val.assign(bigcode.begin(), bigcode.end());
        ind.push_back(j);
        val.push_back(c);
        const double r = (e > 0 ? lb[jj] : ub[jj]) * c + 1.0 - complements;
        rc = QRXaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '<', r, nullptr);
        if (rc != 0) break;
      }
      if (rc != 0) break;
      dropped.push_back(i);
    }
    *rows_added += static_cast<int>(other.size());
    *nz_added += static_cast<double>((big.size() + 1) * other.size());
    *rows_disaggregated += 1;
    *nz_removed += static_cast<double>(len - fixed);
  }
  if (rc == 0 && !dropped.empty()) rc = QRXdelconstrs(model, static_cast<int>(dropped.size()), dropped.data());
  *w += 3.0 * m;
  return rc;
}
