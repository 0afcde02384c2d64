// The internal form of the nonlinear solver: classification and ordering of variables
// and constraints, merged derivative patterns with their raw-entry maps, and the
// evaluation at an internal point.
#include "barrier/nlpdata.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "barrier/nlpapi.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"

namespace {

// Turns the model's nonlinear problem into the solver's own ordering and signs, and evaluates it
// there. The raw sizes and bounds are read first, and the arrays are allocated from the raw
// counts. The build then classifies and permutes variables and constraints and merges the
// derivative patterns in place. Shrinking to the merged counts comes next and must precede
// evaluation, because it sets the counts that evaluation clears and fills. Evaluation maps the
// point to model order, calls the model interface, and carries signs and positions back through
// the maps made by the build.
constexpr int kRowFeasTol = param_row("FeasibilityTol");
// Largest n + m the int32 indices of the solver take.
constexpr std::int64_t kNlpMaxDim = 2000000000;

// The enumerators index the count and next arrays of the build, and their order is the order of
// the internal blocks.
enum VarClass { kLowerOnly, kUpperOnly, kBoxed, kFree, kFixed };
// kNoClass stays last, so the three placeable classes index cnext directly.
enum ConClass { kEquality, kUpperBounded, kLowerBounded, kNoClass };

VarClass var_class(double l, double u) {
  const bool lo = l > -kNlpInfinity, up = u < kNlpInfinity;
  // Crossed bounds give a negative gap and so count as fixed too. For example [0, 1] is boxed,
  // while [2, 2] and [3, 2] are fixed.
  if (lo && up) return u - l > kNlpFixedGap ? kBoxed : kFixed;
  if (lo) return kLowerOnly;
  if (up) return kUpperOnly;
  return kFree;
}

ConClass con_class(double lo, double up, double feastol) {
  const bool l = lo > -kNlpInfinity, u = up < kNlpInfinity;
  // A range counts as an equality when its width is within the tolerance. With 1e-6, [1,
  // 1.0000001] is an equality and [0, 1] has no class.
  if (l && u) return up - lo <= feastol ? kEquality : kNoClass;
  if (l) return kLowerBounded;
  if (u) return kUpperBounded;
  return kNoClass;
}

template <class T>
bool grab(SolverEnv* env, EnvBuffer<T>& b, std::int64_t n) {
  // At least one element is requested, so a problem without constraints or derivative entries
  // takes the same path as others.
  return b.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(n, 1)));
}

}  // namespace

int nlpdata_build_raw_problem(const SolverModel* model, NlpRawProblem* raw) {
  SolverEnv* env = model->Env;
  // The first call fetches counts only, since the arrays of the second call are sized from them.
  nlpapi_get_problem(model, &raw->n, nullptr, nullptr, &raw->m, nullptr, nullptr, &raw->jac_count, &raw->hess_count);
  // The sum is formed in 64 bits, because two large int counts could overflow before the
  // comparison.
  if (static_cast<std::int64_t>(raw->n) + raw->m > kNlpMaxDim) return QRX_ERROR_OUT_OF_MEMORY;
  if (!grab(env, raw->lb, raw->n) || !grab(env, raw->ub, raw->n) || !grab(env, raw->start, raw->n) ||
      !grab(env, raw->clower, raw->m) || !grab(env, raw->cupper, raw->m))
    return QRX_ERROR_OUT_OF_MEMORY;
  nlpapi_get_problem(model, nullptr, raw->lb.data(), raw->ub.data(), nullptr, raw->clower.data(), raw->cupper.data(),
                     nullptr, nullptr);
  // The start is derived from the bounds, so this must follow the call that fills them.
  nlpapi_starting_point(raw->n, raw->lb.data(), raw->ub.data(), raw->start.data());
  return 0;
}

int nlpdata_alloc_internal(SolverEnv* env, int n, int m, std::int64_t raw_jac, std::int64_t raw_hess, NlpData* d) {
  d->n = n;
  d->m = m;
  d->raw_jac = raw_jac;
  d->raw_hess = raw_hess;
  // The two maps have one slot per raw entry, not per merged entry, and are never shrunk.
  if (!grab(env, d->lb, n) || !grab(env, d->ub, n) || !grab(env, d->start, n) || !grab(env, d->rhs, m) ||
      !grab(env, d->var_pos, n) || !grab(env, d->var_of, n) || !grab(env, d->con_pos, m) || !grab(env, d->con_of, m) ||
      !grab(env, d->var_sign, n) || !grab(env, d->con_sign, m) || !grab(env, d->jac_map, raw_jac) ||
      !grab(env, d->hess_map, raw_hess))
    return QRX_ERROR_OUT_OF_MEMORY;
  return 0;
}

int nlpdata_alloc_derivatives(SolverEnv* env, int n, int m, std::int64_t raw_jac, std::int64_t raw_hess,
                              NlpDerivatives* der) {
  der->n = n;
  der->m = m;
  // The scratch vectors hold variable-length and constraint-length data in turn, hence the larger
  // size.
  const int nm = std::max(n, m);
  // The pattern arrays start at raw size because the build writes the raw pattern into them and
  // merges it there.
  if (!grab(env, der->grad, n) || !grab(env, der->cval, m) || !grab(env, der->jac_row, raw_jac) ||
      !grab(env, der->jac_col, raw_jac) || !grab(env, der->jac_val, raw_jac) || !grab(env, der->hess_first, raw_hess) ||
      !grab(env, der->hess_second, raw_hess) || !grab(env, der->hess_val, raw_hess) || !grab(env, der->scratch_a, nm) ||
      !grab(env, der->scratch_b, nm) || !grab(env, der->scratch_raw, std::max(raw_jac, raw_hess)))
    return QRX_ERROR_OUT_OF_MEMORY;
  return 0;
}

int nlpdata_shrink_derivatives(NlpDerivatives* der, std::int64_t jac, std::int64_t hess) {
  const auto j = static_cast<std::size_t>(std::max<std::int64_t>(jac, 1));
  const auto h = static_cast<std::size_t>(std::max<std::int64_t>(hess, 1));
  if (!der->jac_row.resize(j) || !der->jac_col.resize(j) || !der->jac_val.resize(j) || !der->hess_first.resize(h) ||
      !der->hess_second.resize(h) || !der->hess_val.resize(h))
    return QRX_ERROR_OUT_OF_MEMORY;
  // The counts change only once every resize has succeeded.
  der->jac_count = jac;
  der->hess_count = hess;
  return 0;
}

// Sorts an index array, numbers the distinct pairs, then compacts them. For (2,1), (0,3), (2,1)
// the order is 1, 0, 2, the map becomes 1, 0, 1, the front holds (0,3), (2,1), and 2 is returned.
std::int64_t nlpdata_merge_pattern(std::int64_t count, int* first, int* second, std::int64_t* order,
                                   std::int64_t* map) {
  if (count <= 0) return 0;
  for (std::int64_t k = 0; k < count; ++k) order[k] = k;
  // Ties keep the stored order, so the result does not depend on the sort's choices.
  std::sort(order, order + count, [&](std::int64_t a, std::int64_t b) {
    if (first[a] != first[b]) return first[a] < first[b];
    if (second[a] != second[b]) return second[a] < second[b];
    return a < b;
  });
  std::int64_t kept = -1;
  int last_f = 0, last_s = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t e = order[k];
    // The test on kept comes first, so the initial last_f and last_s are never compared.
    if (kept < 0 || first[e] != last_f || second[e] != last_s) {
      ++kept;
      last_f = first[e];
      last_s = second[e];
    }
    map[e] = kept;
  }
  // Write the kept pairs to the front: kept indices grow with k, so slot `kept` is
  // never read again once written.
  std::int64_t w = -1;
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t e = order[k];
    if (map[e] != w) {
      w = map[e];
      // The pairs are parked in order, since first and second are still read for later entries.
      // The unsigned cast keeps the low half from spilling sign bits into the high half.
      order[w] = (static_cast<std::int64_t>(first[e]) << 32) | static_cast<std::uint32_t>(second[e]);
    }
  }
  // Only now are all original pairs read, so the front can be overwritten.
  for (std::int64_t k = 0; k <= kept; ++k) {
    first[k] = static_cast<int>(order[k] >> 32);
    second[k] = static_cast<int>(order[k] & 0xffffffff);
  }
  return kept + 1;
}

// Needs both stores allocated with the raw counts. On success der holds the merged patterns at the
// front of its arrays, and the caller gets the merged counts for shrinking.
int nlpdata_build_internal(const SolverModel* model, const NlpRawProblem& raw, NlpData* d, NlpDerivatives* der,
                           std::int64_t* jac_merged, std::int64_t* hess_merged) {
  SolverEnv* env = model->Env;
  const int n = raw.n, m = raw.m;
  // Variables: classify all first, so a fixed one is reported after the whole pass.
  int count[5] = {0, 0, 0, 0, 0};
  for (int j = 0; j < n; ++j) ++count[var_class(raw.lb[j], raw.ub[j])];
  if (count[kFixed] > 0) return kNlpCannotHandle;
  d->one_sided = count[kLowerOnly] + count[kUpperOnly];
  d->boxed = count[kBoxed];
  d->free_vars = count[kFree];
  d->lower = d->one_sided + d->boxed;
  // Start position of each block. With 2 lower-only, 1 upper-only, 3 boxed and 1 free variable
  // this is 0, 2, 3, 6, and 7 for the fixed slot, which is not used here.
  int next[5] = {0, count[kLowerOnly], d->one_sided, d->lower, n};
  for (int j = 0; j < n; ++j) {
    const VarClass c = var_class(raw.lb[j], raw.ub[j]);
    // Scanning in model order while advancing the block's counter keeps model order inside each
    // block.
    const int p = next[c]++;
    const double s = c == kUpperOnly ? -1.0 : 1.0;
    d->var_pos[j] = p;
    d->var_of[p] = j;
    d->var_sign[j] = s;
    // Negation swaps the bounds: x <= 5 becomes -x >= -5, so the internal lower bound is -5.
    d->lb[p] = s > 0 ? raw.lb[j] : -raw.ub[j];
    d->ub[p] = s > 0 ? raw.ub[j] : -raw.lb[j];
    d->start[p] = s * raw.start[j];
  }
  // Constraints
  const double feastol = param_dbl<kRowFeasTol>(env);
  int ccount[4] = {0, 0, 0, 0};
  for (int i = 0; i < m; ++i) ++ccount[con_class(raw.clower[i], raw.cupper[i], feastol)];
  // The interface gives every constraint a class while the right-hand sides are finite.
  assert(ccount[kNoClass] == 0);
  // Covers builds in which the assert is compiled out; cnext has no slot for this class.
  if (ccount[kNoClass] > 0) return kNlpCannotHandle;
  d->equalities = ccount[kEquality];
  d->inequalities = ccount[kUpperBounded] + ccount[kLowerBounded];
  // A boxed variable counts twice, once per bound: 3 one-sided, 3 boxed and 2 inequalities give
  // 11.
  d->pairs = d->one_sided + 2 * d->boxed + d->inequalities;
  int cnext[3] = {0, ccount[kEquality], ccount[kEquality] + ccount[kUpperBounded]};
  for (int i = 0; i < m; ++i) {
    const ConClass c = con_class(raw.clower[i], raw.cupper[i], feastol);
    const int p = cnext[c]++;
    d->con_pos[i] = p;
    d->con_of[p] = i;
    d->con_sign[i] = c == kLowerBounded ? -1.0 : 1.0;
    // An equality may have sides that differ within the tolerance, so it takes their midpoint. A
    // lower-bounded g >= 4 becomes -g <= -4.
    d->rhs[p] = c == kEquality ? 0.5 * (raw.clower[i] + raw.cupper[i])
                : c == kUpperBounded ? raw.cupper[i]
                                     : -raw.clower[i];
  }
  // Jacobian pattern in internal positions, merged.
  int* jr = der->jac_row.data();
  int* jc = der->jac_col.data();
  // Null point and values ask for the pattern only, in model indices.
  const std::int64_t jt = nlpapi_jacobian(model, m, n, nullptr, d->raw_jac, jr, jc, nullptr);
  assert(jt == d->raw_jac);
  for (std::int64_t k = 0; k < jt; ++k) {
    const int i = jr[k], j = jc[k];
    jr[k] = d->con_pos[i];
    jc[k] = d->var_pos[j];
  }
  EnvBuffer<std::int64_t> order;
  if (!grab(env, order, std::max(d->raw_jac, d->raw_hess))) return QRX_ERROR_OUT_OF_MEMORY;
  // The sign of a raw entry follows from its model indices, which the map keeps.
  EnvBuffer<signed char> negate;
  if (!grab(env, negate, std::max(d->raw_jac, d->raw_hess))) return QRX_ERROR_OUT_OF_MEMORY;
  // Must run before the merge, which overwrites jr and jc. These already hold internal positions,
  // so con_of and var_of lead back to the sign arrays, which use model indices.
  for (std::int64_t k = 0; k < jt; ++k)
    negate[static_cast<std::size_t>(k)] =
        d->con_sign[d->con_of[jr[k]]] * d->var_sign[d->var_of[jc[k]]] < 0 ? 1 : 0;
  *jac_merged = nlpdata_merge_pattern(jt, jr, jc, order.data(), d->jac_map.data());
  // The complement, unlike a minus sign, also marks slot 0: ~0 is -1.
  for (std::int64_t k = 0; k < jt; ++k)
    if (negate[static_cast<std::size_t>(k)]) d->jac_map[k] = ~d->jac_map[k];
  // Hessian pattern, lower triangle in internal positions, merged.
  int* hf = der->hess_first.data();
  int* hs = der->hess_second.data();
  const std::int64_t ht = d->raw_hess;
  nlpapi_hessian(model, m, n, nullptr, ht, hf, hs, 1.0, nullptr);
  for (std::int64_t k = 0; k < ht; ++k) {
    const int a = hf[k], b = hs[k];
    // The signs are read while a and b are still model indices.
    negate[static_cast<std::size_t>(k)] = d->var_sign[a] * d->var_sign[b] < 0 ? 1 : 0;
    const int pa = d->var_pos[a], pb = d->var_pos[b];
    // Reordering can flip a pair across the diagonal: positions 1 and 4 are stored as (4, 1)
    // whichever comes first.
    hf[k] = std::max(pa, pb);
    hs[k] = std::min(pa, pb);
  }
  *hess_merged = nlpdata_merge_pattern(ht, hf, hs, order.data(), d->hess_map.data());
  for (std::int64_t k = 0; k < ht; ++k)
    if (negate[static_cast<std::size_t>(k)]) d->hess_map[k] = ~d->hess_map[k];
  return 0;
}

namespace {

// Clears the merged values, then adds or subtracts each raw value at its map entry.
void scatter(std::int64_t merged, double* values, std::int64_t raw, const double* raw_values, const std::int64_t* map) {
  // Several raw entries may share a slot, so values accumulate and must start from zero. A map
  // entry of -3 subtracts from slot 2.
  std::fill(values, values + merged, 0.0);
  for (std::int64_t k = 0; k < raw; ++k) {
    if (map[k] >= 0)
      values[map[k]] += raw_values[k];
    else
      values[~map[k]] -= raw_values[k];
  }
}

}  // namespace

void nlpdata_evaluate(const SolverModel* model, const NlpData& d, const double* x, const double* y,
                      NlpDerivatives* der) {
  const int n = d.n, m = d.m;
  double* mx = der->scratch_a.data();
  // my serves three times, for the gradient, the constraint values and the multipliers; each is
  // used up before the next overwrites it.
  double* my = der->scratch_b.data();
  nlpdata_x_to_model(d, x, mx);
  der->objective = nlpapi_objective(model, n, mx);
  nlpapi_objective_gradient(model, n, mx, my);
  // Since x_model = sign * x_internal, the chain rule puts the same sign on the gradient.
  for (int j = 0; j < n; ++j) der->grad[static_cast<std::size_t>(d.var_pos[j])] = d.var_sign[j] * my[j];
  nlpapi_constraint_values(model, m, n, mx, my);
  for (int i = 0; i < m; ++i) der->cval[static_cast<std::size_t>(d.con_pos[i])] = d.con_sign[i] * my[i];
  double* raw = der->scratch_raw.data();
  // The maps are indexed by raw entry, so values must come in the same entry order as the pattern
  // call of the build.
  nlpapi_jacobian(model, m, n, mx, d.raw_jac, nullptr, nullptr, raw);
  scatter(der->jac_count, der->jac_val.data(), d.raw_jac, raw, d.jac_map.data());
  // Moving the sign onto the multiplier keeps each product of multiplier and constraint value
  // unchanged.
  for (int i = 0; i < m; ++i) my[i] = d.con_sign[i] * y[d.con_pos[i]];
  nlpapi_hessian(model, m, n, my, d.raw_hess, nullptr, nullptr, 1.0, raw);
  scatter(der->hess_count, der->hess_val.data(), d.raw_hess, raw, d.hess_map.data());
}

void nlpdata_x_to_model(const NlpData& d, const double* x, double* model_x) {
  // The output must not overlap x, which is read by position while model_x is written by index.
  for (int j = 0; j < d.n; ++j) model_x[j] = d.var_sign[j] * x[d.var_pos[j]];
}
