// Relax-and-fix over partitions (see partrelaxandfix.h). The working types and bounds
// cover every column of the searched model; the copy holds the columns the global box
// leaves free, and each stage writes the working types and bounds of those columns
// into it before solving.
#include "heuristics/partrelaxandfix.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/subsolve.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/cutset.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSubMIPNodes = param_row("SubMIPNodes");
constexpr int kRowNodeLimit = param_row("NodeLimit");
// A column whose range is at most this is fixed.
constexpr double kFixedRange = 1e-10;

// The line that tells why a stage (or the completion) found nothing.
void log_failure(SolverEnv* env, int part, int status, double nodes) {
  // The node count is printed for status 8 alone; a status without its own case, including one
  // left at 0, gets the general message.
  switch (status) {
    case 8: log_printf(env, "Relax-and-fix partition %d: no extended solution found in %.0f nodes\n", part, nodes); break;
    case 6: log_printf(env, "Relax-and-fix partition %d: extended solution objective would exceed cutoff\n", part); break;
    case 3:
    case 4: log_printf(env, "Relax-and-fix partition %d: extended solution infeasible\n", part); break;
    default: log_printf(env, "Relax-and-fix partition %d: unable to extend solution\n", part); break;
  }
}

}  // namespace

// Stages share the working types and bounds: each one makes a partition integer, solves the copy
// and pins that partition, so later stages build on earlier fixings. Return 0 also covers finding
// nothing, so callers must read *best, which stays 1e100 until the completion succeeds.
int partrelaxandfix_heuristic(MipNode* node, WorkerContext* worker, int direction, double* best, WorkTimer* work) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  MipState* s = node->owner;
  if (!s->partition) return 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  double* w = work ? &work->work : nullptr;
  std::vector<int> parts;
  // Partitions holding only continuous columns are not listed. With partitions 0, 2, 2 on integer
  // columns and 5 on a continuous one, parts becomes {2}, K is 1 and nothing runs.
  for (int j = 0; j < n; ++j)
    if (s->partition[j] > 0 && s->col_types[j] != 'C') parts.push_back(s->partition[j]);
  // The order matters three times: unique needs equal values adjacent, the stages follow it, and
  // the completion searches it by bisection.
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  const int K = static_cast<int>(parts.size());
  if (K < 2) return 0;

  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  // Both arrays are replaced together, so lower and upper bounds come from the same source.
  if (!glb || !gub) {
    glb = model->Data->Lb;
    gub = model->Data->Ub;
  }
  SolverModel* copy = nullptr;
  int* map = nullptr;
  const CutList* cuts = s->cuts ? &s->cuts->active : nullptr;
  if (int rc = submip_copy_model(env, model, s->col_types, nullptr, cuts, nullptr, &copy, &map, glb, gub, w);
      rc != 0 || !copy)
    return rc;  // no copy: the global box admits no solution, nothing to extend
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, map};
  SolverEnv* senv = copy->Env;
  const int nodes = param_int<kRowSubMIPNodes>(env);
  submip_setup_env(senv, env, 0, w, nodes, 1e100, tree_cutoff_value(s));
  int rc = 0;
  if (node->callback_mark && (rc = poll_forward_to_submodel(model, copy)) != 0) return rc;
  log_printf(env, "Relax-and-fix started: explore %d nodes per partition (%d partitions)...\n", nodes, K);

  const int nc = copy->Data->NumVars;
  std::vector<char> types(static_cast<std::size_t>(n)), ctypes(static_cast<std::size_t>(nc) + 1);
  std::vector<double> lb(glb, glb + n), ub(gub, gub + n), clb(static_cast<std::size_t>(nc) + 1),
      cub(static_cast<std::size_t>(nc) + 1), cx(static_cast<std::size_t>(nc) + 1);
  // Columns outside the positive partitions keep their type, so they are integer from the first
  // stage on.
  for (int j = 0; j < n; ++j) types[static_cast<std::size_t>(j)] = s->partition[j] > 0 ? 'C' : s->col_types[j];
  int last = 0;
  for (int h = 0; h < K; ++h) {
    // With parts {1, 2, 4}, direction 1 visits 1, 2, 4 and a negative direction visits 4, 2, 1.
    const int part = parts[static_cast<std::size_t>(direction >= 0 ? h : K - 1 - h)];
    last = part;
    int intvars = 0, fixedvars = 0, relaxed = 0;
    for (int j = 0; j < n; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      // The type is restored for good: partitions of earlier stages stay integer but count as
      // fixed, since their bounds have met.
      if (s->partition[j] == part) types[u] = s->col_types[j];
      const bool fixed = ub[u] - lb[u] <= kFixedRange;
      intvars += !fixed && types[u] != 'C';
      fixedvars += fixed;
      relaxed += types[u] != s->col_types[j];
      // A negative map entry means the column has no counterpart in the copy; it still enters the
      // counts above.
      if (map[j] >= 0) {
        const std::size_t c = static_cast<std::size_t>(map[j]);
        ctypes[c] = types[u];
        clb[c] = lb[u];
        cub[c] = ub[u];
      }
    }
    if ((rc = model_reset_core(copy, 0)) != 0) return rc;
    if (nc > 0) {
      if ((rc = QRXsetcharattrarray(copy, "VType", 0, nc, ctypes.data())) != 0) return rc;
      if ((rc = QRXsetdblattrarray(copy, "LB", 0, nc, clb.data())) != 0) return rc;
      if ((rc = QRXsetdblattrarray(copy, "UB", 0, nc, cub.data())) != 0) return rc;
    }
    log_printf(env, "Relax-and-fix partition %d: intvars %d, fixedvars %d, relaxedvars %d\n", part, intvars, fixedvars,
               relaxed);
    // Leaving only here still logs the last partition's counts, while its columns keep their
    // unfixed bounds for the completion.
    if (h == K - 1) break;
    if ((rc = subsolve_ops.solve_model(copy, work)) != 0) return rc;
    int status = 0, count = 0;
    double bound = 0, obj = 0;
    if ((rc = QRXgetintattr(copy, "Status", &status)) != 0) return rc;
    if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return rc;
    // A stage without a solution ends the whole heuristic: the completion is not tried and *best
    // remains 1e100.
    if (count <= 0) {
      log_failure(env, part, status, param_dbl<kRowNodeLimit>(senv));
      return 0;
    }
    if ((rc = QRXgetdblattr(copy, "ObjBound", &bound)) != 0) return rc;
    if ((rc = QRXgetdblattr(copy, "ObjVal", &obj)) != 0) return rc;
    if (nc > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return rc;
    // Only this partition is pinned; values found for partition 0 or for still relaxed partitions
    // are dropped and decided anew in the next stage. Non-continuous values are rounded to remove
    // solver tolerance, so 2.9999998 becomes 3, while continuous ones are taken as they are.
    for (int j = 0; j < n; ++j) {
      if (s->partition[j] != part || map[j] < 0) continue;
      const double v = cx[static_cast<std::size_t>(map[j])];
      const std::size_t u = static_cast<std::size_t>(j);
      lb[u] = ub[u] = s->col_types[j] == 'C' ? v : std::floor(v + 0.5);
    }
    log_printf(env, "Relax-and-fix partition %d: obj %g, bound %g\n", part, obj, bound);
  }

  // The completion: the earlier stages' fixings on the node's box.
  std::vector<int> cols;
  std::vector<double> vals;
  // For parts {1, 2, 4} in increasing order, the columns of 1 and 2 are passed on, continuous ones
  // included, and those of 4 and 0 are left open. The search drops partitions that never had a
  // stage, whose lb is still the global bound and no chosen value. For a column without a
  // counterpart in the copy, lb is its global lower bound.
  for (int j = 0; j < n; ++j) {
    const int p = s->partition[j];
    if (p <= 0 || p == last || !std::binary_search(parts.begin(), parts.end(), p)) continue;
    cols.push_back(j);
    vals.push_back(lb[static_cast<std::size_t>(j)]);
  }
  const int count = static_cast<int>(cols.size());
  int status = 0;
  double b = 1e100;
  if ((rc = round_fix_and_complete(kHeurRelaxAndFix, node, worker, count, cols.data(), nullptr, vals.data(), 0, 0,
                                   1e100, count, 1, &b, &status, nullptr, work)) != 0)
    return rc;
  *best = b;
  // Failure is judged by the objective still being 1e100, as the call's return code reports errors
  // only.
  if (b < 1e100) log_printf(env, "Relax-and-fix partition %d: found solution at objective %g\n", last, b);
  else log_failure(env, last, status, param_dbl<kRowNodeLimit>(senv));
  return 0;
}
