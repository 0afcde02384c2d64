// Branching on the product columns of violated bilinear constraints: the relaxation of
// such a constraint (its envelope rows, rewritten from each node's bounds) is exact once
// one product column is fixed, and its error shrinks with the product of the ranges.
#include <algorithm>
#include <cmath>

#include "mip/bilinear.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/param.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
// A continuous split stays this share of the range away from either bound.
constexpr double kSplitMargin = 0.1;
// A continuous range narrower than this (relative to 1 + |value|) is not split again.
constexpr double kMinSplitWidth = 1e-7;
constexpr double kInf = 1e30;

// A product column's error reaches the user's rows through every row it has an entry
// in: each tie gets this share of the tolerance, the rows' own slack the rest.
constexpr double kTieShare = 0.5;
// Ties q x y - q z = 0 are read within these of their shape.
constexpr double kTieShapeTol = 1e-10;

// The product column z of a tie q x y - q z = 0, or -1 for any other bilinear constraint.
int tie_column(const ModelData* d, int k) {
  const int p = d->BLStart[k];
  if (d->BLStart[k + 1] - p != 1 || std::fabs(d->BLRhs[k]) > kTieShapeTol) return -1;
  const double q = d->BLCoef[k];
  return std::fabs(d->BLVal[p] + q) <= kTieShapeTol * std::max(1.0, std::fabs(q)) ? d->BLInd[p] : -1;
}

// How much a unit error of z = x y moves the worst row that holds z, counted so that
// errors of all product columns of a row together stay within the row's tolerance:
// per row |a| times the number of columns that may carry such an error.
double tie_weight(const ModelData* d, int z) {
  if (!d->ColStart || !d->ColLen) return 1.0;
  const std::int64_t b = d->ColStart[z], e = b + d->ColLen[z];
  double w = 1.0;
  for (std::int64_t p = b; p < e; ++p) {
    const int i = d->RowIndex[p];
    double share = d->NumBilinear;
    if (d->RowStart && d->RowEnd) share = std::min(share, static_cast<double>(d->RowEnd[i] - d->RowStart[i]));
    w = std::max(w, std::fabs(d->ColValue[p]) * std::max(share, 1.0));
  }
  return w;
}

// The constraint's violation at x; for a tie also its error weighted by the rows of its
// product column, so that a point within the tolerance meets the model the ties stand in
// for, not only each tie alone.
double violation(const ModelData* d, int k, const double* x) {
  const double prod = d->BLCoef[k] * x[d->BLVar1[k]] * x[d->BLVar2[k]];
  double act = prod;
  for (int p = d->BLStart[k]; p < d->BLStart[k + 1]; ++p) act += d->BLVal[p] * x[d->BLInd[p]];
  const double rhs = d->BLRhs[k];
  double v;
  switch (d->BLSense[k]) {
    case '<': v = act - rhs; break;
    case '>': v = rhs - act; break;
    default: v = std::fabs(act - rhs);
  }
  if (v <= 0) return v;
  if (const int z = tie_column(d, k); z >= 0) {
    const double err = v / std::fabs(d->BLCoef[k]);
    v = std::max(v, err * tie_weight(d, z) / kTieShare);
  }
  return v;
}

int child(MipNode* node, int j, double value, char sense, double x, MipNode** out, double* work) {
  *out = nullptr;
  if (int rc = node_create_child(node->owner, node, out); rc != 0) return rc;
  MipNode* c = *out;
  c->data->branch_col = j;
  c->data->branch_value = x;
  c->data->branch_dir = sense;
  c->data->key = c->lower_bound;
  return node_add_bound_changes(out, 1, &j, &value, &sense, 1, work);
}

}  // namespace

int bilinear_violated_count(const ModelData* d, const double* x, double tol) {
  int count = 0;
  for (int k = 0; k < d->NumBilinear; ++k)
    if (violation(d, k, x) > tol) ++count;
  return count;
}

int bilinear_branch_node(MipNode* node, MipNode** children, int* count, double* work) {
  *count = 0;
  const MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || d->NumBilinear == 0) return 0;
  const double* x = res->solution;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const double tol = param_dbl<kRowFeasTol>(s->model->Env);
  const double itol = param_dbl<kRowIntFeasTol>(s->model->Env);
  // The most violated constraint that has a column left to split; ties to the lower index.
  int best_col = -1;
  double best_viol = tol, split = 0.0;
  bool integer = false;
  for (int k = 0; k < d->NumBilinear; ++k) {
    const double v = violation(d, k, x);
    if (!(v > best_viol)) continue;
    int pick = -1;
    bool pick_int = false;
    double pick_width = -1.0, pick_split = 0.0;
    const int cols[2] = {d->BLVar1[k], d->BLVar2[k]};
    for (int j : cols) {
      const double l = lb[j], u = ub[j];
      if (s->col_types[j] != 'C') {
        if (u - l < 0.5) continue;
        double f = std::floor(x[j] + itol);
        if (f >= u) f = u - 1.0;
        if (f < l) f = l;
        const double w = u - l;
        if (!pick_int || w > pick_width) pick = j, pick_int = true, pick_width = w, pick_split = f;
        continue;
      }
      if (pick_int) continue;
      const double w = (l <= -kInf || u >= kInf) ? kInf : u - l;
      if (w <= kMinSplitWidth * (1.0 + std::fabs(x[j]))) continue;
      double at = x[j];
      if (w < kInf) at = std::clamp(at, l + kSplitMargin * w, u - kSplitMargin * w);
      else if (l > -kInf) at = std::max(at, l + 1.0);
      else if (u < kInf) at = std::min(at, u - 1.0);
      if (w > pick_width) pick = j, pick_width = w, pick_split = at;
    }
    if (pick < 0) continue;
    best_col = pick;
    best_viol = v;
    split = pick_split;
    integer = pick_int;
  }
  if (work) *work += 4.0 * d->NumBilinear;
  if (best_col < 0) return 0;
  const double xv = x[best_col];
  const double values[2] = {split, integer ? split + 1.0 : split};
  const char senses[2] = {'<', '>'};
  for (int side = 0; side < 2; ++side) {
    MipNode** slot = &children[*count];
    const int rc = child(node, best_col, values[side], senses[side], xv, slot, work);
    if (*slot) ++*count;
    if (rc != 0) return rc;
  }
  return 0;
}
