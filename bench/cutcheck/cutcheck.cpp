// Cut validity against a known solution.
//
//   cutcheck solve MODEL SOLFILE [NAME=VALUE ...]
//     solves MODEL with the parameters given and writes the solution found (objective,
//     then one value per column) to SOLFILE after checking it against the model's rows,
//     bounds and integrality.
//   cutcheck check MODEL SOLFILE LABEL [NAME=VALUE ...]
//     solves MODEL with the parameters given while every cut the separators make is shown
//     to a capture hook; each cut is checked against the solution of SOLFILE, carried
//     into the searched model's space through its presolve when there is one. Cuts made
//     under an incumbent or cutoff no better than the solution owe it nothing and are
//     skipped. Prints one line: the counts, the solve's result, and the first violated
//     cut (family, its number among the captured cuts, terms, violation).
//
// CUTCHECK_VERBOSE=1 tells on standard error why a searched space gets no image of the
// solution. Exit status: 0 when no cut is violated, 1 when one is, 2 on a usage or model error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mip/cutcapture.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/env.h"

namespace {

// Relative violation a cut may show: (act - rhs) / (1 + |rhs| + sum |a_j x_j|).
constexpr double kTol = 1e-6;
// Rows, bounds and integrality of a solution or of its image in a presolved space.
constexpr double kFeasTol = 1e-6;

const char* family_name(int type) {
  switch (type) {
    case 0: return "User";
    case 1: return "Learned";
    case 2: return "Gomory";
    case 3: return "Cover";
    case 4: return "Implied bound";
    case 5: return "Projected implied bound";
    case 6: return "Clique";
    case 7: return "MIR";
    case 8: return "Flow cover";
    case 9: return "Flow path";
    case 10: return "GUB cover";
    case 11: return "Probing-lift";
    case 12: return "Zero half";
    case 13: return "Inf proof";
    case 14: return "Network";
    case 15: return "Mod-K";
    case 16: return "Lazy constraints";
    case 21: return "StrongCG";
    case 22: return "Pair variables";
    case 23: return "RLT";
    case 24: return "Relax-and-lift";
    case 25: return "BQP";
    case 26: return "PSD";
    case 28: return "Lift-and-project";
    default: return "other";
  }
}

// Largest violation of rows, bounds and integrality of x in d's stored form.
double model_violation(const ModelData* d, const std::vector<double>& x) {
  const int n = d->NumVars, m = d->NumConstrs;
  double worst = 0.0;
  std::vector<double> act(static_cast<std::size_t>(m), 0.0);
  for (int j = 0; j < n; ++j) {
    const double v = x[j];
    worst = std::max({worst, d->Lb[j] - v, v - d->Ub[j]});
    const char t = d->VType ? d->VType[j] : 'C';
    if (t == 'B' || t == 'I') worst = std::max(worst, std::fabs(v - std::round(v)));
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) act[d->RowIndex[k]] += d->ColValue[k] * v;
  }
  for (int i = 0; i < m; ++i) {
    const double s = 1.0 + std::fabs(d->Rhs[i]);
    const double over = (act[i] - d->Rhs[i]) / s;
    worst = std::max(worst, d->Sense[i] == '=' ? std::fabs(over) : over);
  }
  return worst;
}

struct Checker {
  int n = 0;                  // the user model's columns
  SolverModel* user = nullptr;
  std::vector<double> x;      // the known solution
  double obj = 0.0;           // its objective (minimisation form)
  std::mutex mu;
  // The solution per searched state; empty when it could not be carried there.
  std::map<const MipState*, std::vector<double>> mapped;
  long captured = 0, checked = 0, after_cutoff = 0, unmapped = 0, submip = 0, violated = 0;
  std::map<int, long> checked_by_family, violated_by_family;
  std::string first;

  const std::vector<double>& point_for(const MipState* s) {
    auto it = mapped.find(s);
    if (it != mapped.end()) return it->second;
    std::vector<double> p;
    const ModelData* d = s->model->Data;
    const std::vector<double>* base = &x;
    std::vector<double> parent;
    if (s->parent) {
      parent = point_for(s->parent);
      base = &parent;
    }
    // The search of a presolved model keeps the presolve with the user's model.
    PresolveState* st = s->presolve;
    if (!st && !s->parent && user->Presolved == s->model) st = preplog_model_presolve(user);
    const bool own_presolve = st && (!s->parent || s->parent->presolve != st);
    if (!base->empty()) {
      if (own_presolve) {
        p.assign(static_cast<std::size_t>(std::max(d->NumVars, st->n_presolved_cols)) + 1, 0.0);
        if (static_cast<int>(base->size()) < st->work_cols ||
            prepadd_crush_primal_start(s->model->Env, st, base->data(), p.data()) != 0)
          p.clear();
        else p.resize(static_cast<std::size_t>(d->NumVars));
      } else if (static_cast<int>(base->size()) == d->NumVars) {
        p = *base;
      }
    }
    if (p.empty() && std::getenv("CUTCHECK_VERBOSE"))
      std::fprintf(stderr, "no image: presolve %p own %d parent %p base %zu cols %d\n", static_cast<void*>(st),
                   own_presolve ? 1 : 0, static_cast<const void*>(s->parent), base->size(), d->NumVars);
    // The image must be a solution of the searched model, or nothing is checked there.
    if (!p.empty() && model_violation(d, p) > kFeasTol) {
      if (std::getenv("CUTCHECK_VERBOSE"))
        std::fprintf(stderr, "the solution's image in a searched space violates it by %g\n", model_violation(d, p));
      p.clear();
    }
    return mapped[s] = p;
  }

  static void hook(void* arg, const CutCaptureEvent* e) {
    auto* c = static_cast<Checker*>(arg);
    std::lock_guard<std::mutex> lock(c->mu);
    ++c->captured;
    const MipState* s = e->state;
    if (!s || s->model->Env->SubMipLevel != 0) {
      ++c->submip;
      return;
    }
    // Cuts made under a bound no better than the solution's objective owe it nothing.
    if (e->had_incumbent && e->cutoff <= c->obj + 1e-6 * (1.0 + std::fabs(c->obj))) {
      ++c->after_cutoff;
      return;
    }
    const std::vector<double>& p = c->point_for(s);
    if (p.empty()) {
      ++c->unmapped;
      return;
    }
    double act = 0.0, size = 1.0 + std::fabs(e->rhs);
    for (int k = 0; k < e->len; ++k) {
      if (e->ind[k] < 0 || e->ind[k] >= static_cast<int>(p.size())) {
        ++c->unmapped;
        return;
      }
      act += e->val[k] * p[e->ind[k]];
      size += std::fabs(e->val[k] * p[e->ind[k]]);
    }
    double v = act - e->rhs;
    if (e->sense == '>') v = -v;
    if (e->sense == '=') v = std::fabs(v);
    ++c->checked;
    ++c->checked_by_family[e->type];
    if (v / size <= kTol) return;
    ++c->violated;
    ++c->violated_by_family[e->type];
    if (!c->first.empty()) return;
    std::ostringstream o;
    o.precision(12);
    o << "first violated: " << family_name(e->type) << " (type " << e->type << ", rank " << e->rank << "), cut #"
      << c->captured << (s->model != c->user ? " in the presolved space" : "") << ", " << e->len << " terms, rhs " << e->rhs
      << ", activity " << act << ", violation " << v << " (relative " << v / size << ")\n  row:";
    for (int k = 0; k < e->len; ++k) o << ' ' << e->val[k] << " x" << e->ind[k] << '=' << p[e->ind[k]];
    o << ' ' << e->sense << ' ' << e->rhs;
    c->first = o.str();
  }
};

int set_params(QRXmodel* model, char** args, int count) {
  QRXenv* env = QRXgetenv(model);
  for (int k = 0; k < count; ++k) {
    std::string a = args[k];
    const auto eq = a.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "parameter %s: expected NAME=VALUE\n", args[k]);
      return 2;
    }
    const std::string name = a.substr(0, eq), value = a.substr(eq + 1);
    if (QRXsetparam(env, name.c_str(), value.c_str()) != 0) {
      std::fprintf(stderr, "parameter %s: %s\n", args[k], QRXgeterrormsg(env));
      return 2;
    }
  }
  return 0;
}

// The objective in minimisation form.
double min_objective(QRXmodel* model, const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> c(static_cast<std::size_t>(n));
  double con = 0.0;
  int sense = 1;
  QRXgetdblattrarray(model, "Obj", 0, n, c.data());
  QRXgetdblattr(model, "ObjCon", &con);
  QRXgetintattr(model, "ModelSense", &sense);
  double v = con;
  for (int j = 0; j < n; ++j) v += c[j] * x[j];
  return sense * v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "solve") != 0 && std::strcmp(argv[1], "check") != 0) ||
      (std::strcmp(argv[1], "check") == 0 && argc < 5)) {
    std::fprintf(stderr, "usage: cutcheck solve MODEL SOLFILE [NAME=VALUE ...]\n"
                         "       cutcheck check MODEL SOLFILE LABEL [NAME=VALUE ...]\n");
    return 2;
  }
  const bool solve = std::strcmp(argv[1], "solve") == 0;
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0 || QRXsetintparam(env, "OutputFlag", 0) != 0 || QRXstartenv(env) != 0) return 2;
  QRXmodel* model = nullptr;
  if (QRXreadmodel(env, argv[2], &model) != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[2], QRXgeterrormsg(env));
    return 2;
  }
  int n = 0;
  QRXgetintattr(model, "NumVars", &n);
  const int first_param = solve ? 4 : 5;
  if (set_params(model, argv + first_param, argc - first_param) != 0) return 2;

  if (solve) {
    if (QRXoptimize(model) != 0) {
      std::fprintf(stderr, "%s: %s\n", argv[2], QRXgeterrormsg(env));
      return 2;
    }
    int count = 0, status = 0;
    QRXgetintattr(model, "SolCount", &count);
    QRXgetintattr(model, "Status", &status);
    if (count == 0) {
      std::printf("no solution (status %d)\n", status);
      return 2;
    }
    std::vector<double> x(static_cast<std::size_t>(n));
    QRXgetdblattrarray(model, "X", 0, n, x.data());
    // Integer columns at their integers: the check point is exact.
    std::vector<char> t(static_cast<std::size_t>(n), 'C');
    QRXgetcharattrarray(model, "VType", 0, n, t.data());
    for (int j = 0; j < n; ++j)
      if (t[j] == 'B' || t[j] == 'I') x[j] = std::round(x[j]);
    const double viol = model_violation(reinterpret_cast<SolverModel*>(model)->Data, x);
    const double obj = min_objective(model, x);
    std::printf("status %d objective %.12g violation %.3g\n", status, obj, viol);
    if (viol > kFeasTol) return 2;
    std::ofstream out(argv[3]);
    out.precision(17);
    out << obj << '\n';
    for (double v : x) out << v << '\n';
    return 0;
  }

  Checker c;
  c.n = n;
  c.user = reinterpret_cast<SolverModel*>(model);
  {
    std::ifstream in(argv[3]);
    if (!(in >> c.obj)) {
      std::fprintf(stderr, "%s: no solution\n", argv[3]);
      return 2;
    }
    c.x.resize(static_cast<std::size_t>(n));
    for (double& v : c.x)
      if (!(in >> v)) {
        std::fprintf(stderr, "%s: fewer than %d values\n", argv[3], n);
        return 2;
      }
  }
  if (model_violation(reinterpret_cast<SolverModel*>(model)->Data, c.x) > kFeasTol) {
    std::fprintf(stderr, "%s: the solution is not feasible for %s\n", argv[3], argv[2]);
    return 2;
  }
  cutcapture_install(&Checker::hook, &c);
  const int rc = QRXoptimize(model);
  cutcapture_install(nullptr, nullptr);
  int status = 0;
  double objval = NAN, bound = NAN;
  QRXgetintattr(model, "Status", &status);
  QRXgetdblattr(model, "ObjVal", &objval);
  QRXgetdblattr(model, "ObjBound", &bound);
  std::string fams;
  for (auto [type, k] : c.checked_by_family) {
    if (!fams.empty()) fams += ',';
    fams += std::string(family_name(type)) + ':' + std::to_string(k);
    if (c.violated_by_family.count(type)) fams += "!" + std::to_string(c.violated_by_family[type]);
  }
  std::printf("%-12s %-22s rc %d status %d obj %.10g bound %.10g | cuts %ld checked %ld after-cutoff %ld "
              "unmapped %ld sub-MIP %ld violated %ld [%s]\n",
              argv[2] + std::string(argv[2]).find_last_of('/') + 1, argv[4], rc, status, objval, bound, c.captured,
              c.checked, c.after_cutoff, c.unmapped, c.submip, c.violated, fams.c_str());
  if (!c.first.empty()) std::printf("  %s\n", c.first.c_str());
  QRXfreemodel(model);
  QRXfreeenv(env);
  return c.violated ? 1 : 0;
}
