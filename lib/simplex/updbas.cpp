// Factor update and refactorization control.
//
// A basis change at position p replaces column p of U by the spike (the entering column
// after L and the update file). When the spike reaches steps beyond p's, row p is
// eliminated by a row eta v with v'U = d_p e_p' (v = d_p U^-T e_p, so v_p = 1), which goes
// to the update file; the new diagonal is v'spike, and p moves to a later step so that U
// stays upper triangular. A position of the singleton region that changes its column
// joins the nucleus, and the region shrinks by one step.
#include "simplex/updbas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "simplex/fbtran.h"
#include "simplex/lufac.h"
#include "simplex/dbbar.h"
#include "simplex/dpvtrow.h"
#include "simplex/rowmat.h"
#include "runtime/querycb.h"

namespace {

constexpr int kNoUpdate = 2000000000;
constexpr int kParLuInterval = param_row("QUOR_PAR_LUINTERVAL");

// ---- hooks of records that other parts of the simplex own ---------------------------
// The dual ratio test keeps rejected rows, and the dual pricing keeps edge weights by
// position. The primal pricing record does not exist yet.
template <class Real>
void release_rejected_rows(SimplexWork& w) {
  if (w.dual_pricing<Real>() && w.RejectCount != 0) dpvtrow_release_rejected<Real>(w, 0);
}
// The weights follow their basic variables to the new positions (data[k] := data[pivotPos[k]]);
// a basis change whose weight update is still pending is applied first.
template <class Real>
void permute_pricing(SimplexWork& w, const int* pivotPos) {
  DualPricing<Real>* dp = w.dual_pricing<Real>();
  if (!dp) return;
  dbbar_flush_weights<Real>(w);
  const int m = w.Rows;
  Real* t = w.factor<Real>()->WorkVal2;
  for (int k = 0; k < m; ++k) t[k] = dp->Weights[pivotPos[k]];
  for (int k = 0; k < m; ++k) {
    dp->Weights[k] = t[k];
    t[k] = Real(0);
  }
}
// A factorization starts a new cycle of the primal pricing: its multipliers are stale.
void reset_primal_pricing(SimplexWork& w) {
  if (w.PrimalPricingD) {
    w.PrimalPricingD->ItersSinceFactor = 0;
    w.PrimalPricingD->MultState = 0;
  }
  if (w.PrimalPricingQ) {
    w.PrimalPricingQ->ItersSinceFactor = 0;
    w.PrimalPricingQ->MultState = 0;
  }
}
template <class Real>
double* primal_basic_range(SimplexWork& w) {
  PrimalPricing<Real>* pp = w.primal_pricing<Real>();
  return pp ? pp->BasicRange : nullptr;
}
void primal_no_weight_cols(SimplexWork& w) {
  if (w.PrimalPricingD) w.PrimalPricingD->WeightCols = 0;
  if (w.PrimalPricingQ) w.PrimalPricingQ->WeightCols = 0;
}
bool has_quadratic_state(const SimplexWork& w) { return w.QpStateD != nullptr || w.QpStateQ != nullptr; }
bool has_dual_pricing(const SimplexWork& w) { return w.DualPricingD != nullptr || w.DualPricingQ != nullptr; }
void poll_callback(SimplexWork& w, const double* work) {
  if (w.Env && w.Env->UserCallback) querycb_invoke(w.Env, nullptr, kCbPolling, work);
}

// ---- list of singleton-region positions with U row entries ---------------------------
template <class Real>
void list_add(BasisFactor<Real>& f, int p) {
  f.PosKind[p] = f.URowPosCount;
  f.URowPosList[f.URowPosCount++] = p;
}
template <class Real>
void list_remove(BasisFactor<Real>& f, int p) {
  const int k = f.PosKind[p];
  if (k < 0) return;
  const int last = f.URowPosList[--f.URowPosCount];
  f.URowPosList[k] = last;
  f.PosKind[last] = k;
  f.PosKind[p] = -1;
}

// Removes row r's entry from the column-wise copy of column c (r in the nucleus part
// when nucleusRow, else in the singleton part).
template <class Real>
void col_remove_row(BasisFactor<Real>& f, int c, int r, bool nucleusRow) {
  int* idx = f.UColIdx;
  Real* val = f.UColVal;
  if (nucleusRow) {
    for (std::int64_t e = f.UColStart[c]; e < f.UColNucEnd[c]; ++e)
      if (idx[e] == r) {
        const std::int64_t nl = f.UColNucEnd[c] - 1, last = f.UColEnd[c] - 1;
        idx[e] = idx[nl];
        val[e] = val[nl];
        idx[nl] = idx[last];
        val[nl] = val[last];
        --f.UColNucEnd[c];
        --f.UColEnd[c];
        return;
      }
  } else {
    for (std::int64_t e = f.UColNucEnd[c]; e < f.UColEnd[c]; ++e)
      if (idx[e] == r) {
        const std::int64_t last = f.UColEnd[c] - 1;
        idx[e] = idx[last];
        val[e] = val[last];
        --f.UColEnd[c];
        return;
      }
  }
}

// Moves row r's entry of column c from the singleton part to the nucleus part.
template <class Real>
void col_promote_row(BasisFactor<Real>& f, int c, int r) {
  int* idx = f.UColIdx;
  Real* val = f.UColVal;
  for (std::int64_t e = f.UColNucEnd[c]; e < f.UColEnd[c]; ++e)
    if (idx[e] == r) {
      const std::int64_t b = f.UColNucEnd[c];
      std::swap(idx[e], idx[b]);
      std::swap(val[e], val[b]);
      ++f.UColNucEnd[c];
      return;
    }
}

// The rows a spike entry appends to grow by this much room when they are full.
template <class Real>
std::int64_t row_spare(const BasisFactor<Real>& f, std::int64_t len) {
  std::int64_t spare = len > 7 ? len / 2 : 4;
  spare = std::min<std::int64_t>(spare, f.UpdateLimit - f.UpdatesSinceFactor);
  return std::max<std::int64_t>(spare, 1);
}

// ---- Forrest-Tomlin update ------------------------------------------------------------
template <class Real>
int ft_update(SimplexWork& w, BasisFactor<Real>& f, double* work) {
  const int m = f.Rows;
  const int p = w.LeaveRow;
  if (f.ReleaseState != 0) {
    // The arrays may be lent out: only a refactorization (which re-creates them) helps.
    w.FactorWord = 11;
    return 1;
  }
  // 1. Statistics of the entering column.
  const SparseVector<Real>& pc = w.bank<Real>().PivotCol;
  int cnt = 0;
  if (pc.Count < 0) {
    for (int i = 0; i < m; ++i) cnt += real_abs(pc.Value[i]) > Real(w.ZeroTol);
  } else {
    cnt = pc.Count;
  }
  f.SpikeNnzSum += cnt + 1;
  double ops = 10.0 * (cnt + 1);

  // 2. Target step and new diagonal.
  const Real* sv = f.Spike.Value;
  const int* sIdx = f.Spike.Index;
  const int sCount = f.Spike.Count;
  const int E = f.SingletonSteps;
  const int s = f.StepOfPos[p];
  const int t0 = std::max(s, E - 1);
  int o = t0;
  int spikeLen = 0;
  for (int j = 0; j < sCount; ++j) {
    const int q = sIdx[j];
    if (q == p || sv[q] == Real(0)) continue;
    ++spikeLen;
    o = std::max(o, f.StepOfPos[q]);
  }
  const bool rowEmpty = f.URowEnd[p] == f.URowStart[p];
  const bool needEta = o > t0 && !rowEmpty;
  Real diag = sv[p];
  Real pivotScale = 1;
  bool trouble = false;
  if (needEta) {
    if (f.RowSpikePos != p || f.RowSpike.Count == 0) {
      int one[1];
      Real oneVal[1];
      SparseVector<Real> scratch{0, one, oneVal};
      double rw = 0;
      fbtran_row_spike(f, scratch, p, &rw);
      ops += rw / static_cast<double>(f.WorkWeight);
      f.RowSpikePos = p;
    }
    // v = RowSpike / RowSpike[p], so that v_p = 1.
    Real yp = 0;
    for (int j = 0; j < f.RowSpike.Count; ++j)
      if (f.RowSpike.Index[j] == p) yp = f.RowSpike.Value[j];
    if (f.RowSpike.Count == 0 || yp == Real(0)) {
      trouble = true;
    } else {
      pivotScale = yp;
      Real sum = 0;
      for (int j = 0; j < f.RowSpike.Count; ++j) sum += f.RowSpike.Value[j] * sv[f.RowSpike.Index[j]];
      diag = sum / yp;
      ops += 2.0 * f.RowSpike.Count;
    }
  }
  // 3. Pivot trouble: refactorize.
  if (trouble || real_abs(diag) < Real(1e-13)) {
    if (f.UpdatesSinceFactor == 0) {
      if (w.TroubleCount > 99) return 12;
      w.TroubleCount += 10;
      primal_no_weight_cols(w);
    }
    w.FactorWord = 6;
    return 1;
  }

  // 4. Room for the row eta, the new column and the rows it lengthens.
  const std::int64_t colBase = f.UColIdx - f.SpaceIdx;
  std::int64_t need = needEta ? f.RowSpike.Count : 0;
  if (spikeLen > f.UColCap[p] - f.UColStart[p]) need += spikeLen;
  for (int j = 0; j < sCount; ++j) {
    const int r = sIdx[j];
    if (r == p || sv[r] == Real(0) || f.URowEnd[r] < f.URowCap[r]) continue;
    const std::int64_t len = f.URowEnd[r] - f.URowStart[r];
    need += len + row_spare(f, len);
  }
  if ((needEta && f.UpdateCount >= f.UpdateLimit) || f.SpaceSize - f.SpaceUsed < need) {
    if (f.UpdatesSinceFactor > 30 || (needEta && f.UpdateCount >= f.UpdateLimit)) {
      w.FactorWord = 11;
      return 1;
    }
    f.SpaceRequest = f.SpaceSize - 1;
    if (lufac_grow_space(w, f) != 0) return QRX_ERROR_OUT_OF_MEMORY;
    w.FactorWord = 11;
    return 1;
  }

  // Remove column p from U.
  for (std::int64_t e = f.UColStart[p]; e < f.UColEnd[p]; ++e) {
    const int r = f.UColIdx[e];
    for (std::int64_t x = f.URowStart[r], end = f.URowEnd[r]; x < end; ++x)
      if (f.URowIdx[x] == p) {
        f.URowIdx[x] = f.URowIdx[end - 1];
        f.URowVal[x] = f.URowVal[end - 1];
        --f.URowEnd[r];
        break;
      }
    if (f.PosKind[r] >= 0 && f.URowEnd[r] == f.URowStart[r]) list_remove(f, r);
  }
  ops += 2.0 * static_cast<double>(f.UColEnd[p] - f.UColStart[p]);
  f.UColNucEnd[p] = f.UColEnd[p] = f.UColStart[p];

  // 5. The row eta goes to the update file; row p of U is emptied.
  if (needEta) {
    const int len = f.RowSpike.Count;
    const int rec = f.UpdateCount;
    UpdateEntry<Real>& u = f.Updates[rec];
    u.Pos = p;
    u.Len = len;
    u.Idx = f.SpaceIdx + f.SpaceUsed;
    u.Val = f.SpaceVal + f.SpaceUsed;
    for (int j = 0; j < len; ++j) {
      const int q = f.RowSpike.Index[j];
      u.Idx[j] = q;
      u.Val[j] = q == p ? Real(1) : f.RowSpike.Value[j] / pivotScale;
      f.FirstUpdateOfPos[q] = std::min(f.FirstUpdateOfPos[q], rec);
    }
    f.SpaceUsed += len;
    ++f.UpdateCount;
    f.UpdateNnz += len;
    const bool nucleusRow = s >= E;
    for (std::int64_t x = f.URowStart[p]; x < f.URowEnd[p]; ++x) {
      const int c = f.URowIdx[x];
      col_remove_row(f, c, p, nucleusRow);
      if (f.UColEnd[c] == f.UColStart[c]) f.UColEmptyTop = std::max(f.UColEmptyTop, f.StepOfPos[c]);
    }
    ops += 3.0 * len + 4.0 * static_cast<double>(f.URowEnd[p] - f.URowStart[p]);
    f.URowEnd[p] = f.URowStart[p];
  }

  // 6. New step of p.
  int* stepOf = f.StepOfPos;
  int* posOf = f.PosOfStep;
  auto shift = [&](int from, int to) {  // positions at steps from+1..to move down one
    for (int st = from; st < to; ++st) {
      const int q = posOf[st + 1];
      posOf[st] = q;
      stepOf[q] = st;
    }
    posOf[to] = p;
    stepOf[p] = to;
    ops += to - from;
  };
  int newE = E;
  if (s >= E) {
    if (o > s) {
      const int top = f.UColEmptyTop;
      const int q = top < m ? posOf[top] : -1;
      if (top >= o && top > s && q >= 0 && q != p && f.UColEnd[q] == f.UColStart[q]) {
        posOf[s] = q;
        stepOf[q] = s;
        posOf[top] = p;
        stepOf[p] = top;
        f.UColEmptyTop = s;
      } else {
        shift(s, o);
      }
    }
  } else {
    // p leaves the singleton region, which loses one step.
    const bool keepsRow = f.URowEnd[p] > f.URowStart[p];
    list_remove(f, p);
    shift(s, o);
    newE = E - 1;
    f.SingletonSteps = newE;
    f.PosKind[p] = -2;
    if (keepsRow)
      for (std::int64_t x = f.URowStart[p]; x < f.URowEnd[p]; ++x) col_promote_row(f, f.URowIdx[x], p);
    if (f.UColEmptyTop < newE) f.UColEmptyTop = newE;
  }

  // 7. The spike becomes column p of U.
  f.UDiag[p] = diag;
  std::int64_t at = f.UColStart[p];
  if (spikeLen > f.UColCap[p] - f.UColStart[p]) {
    at = f.SpaceUsed - colBase;
    f.UColStart[p] = at;
    f.UColCap[p] = at + spikeLen;
    f.SpaceUsed += spikeLen;
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int j = 0; j < sCount; ++j) {
      const int r = sIdx[j];
      if (r == p || sv[r] == Real(0)) continue;
      if ((stepOf[r] >= newE) != (pass == 0)) continue;
      f.UColIdx[at] = r;
      f.UColVal[at++] = sv[r];
    }
    if (pass == 0) f.UColNucEnd[p] = at;
  }
  f.UColEnd[p] = at;
  for (int j = 0; j < sCount; ++j) {
    const int r = sIdx[j];
    if (r == p || sv[r] == Real(0)) continue;
    if (f.URowEnd[r] == f.URowCap[r]) {
      const std::int64_t len = f.URowEnd[r] - f.URowStart[r];
      const std::int64_t to = f.SpaceUsed;
      std::memcpy(f.URowIdx + to, f.URowIdx + f.URowStart[r], static_cast<std::size_t>(len) * sizeof(int));
      for (std::int64_t x = 0; x < len; ++x) f.URowVal[to + x] = f.URowVal[f.URowStart[r] + x];
      f.URowStart[r] = to;
      f.URowEnd[r] = to + len;
      f.URowCap[r] = to + len + row_spare(f, len);
      f.SpaceUsed = f.URowCap[r];
      ops += 2.0 * len;
    }
    f.URowIdx[f.URowEnd[r]] = p;
    f.URowVal[f.URowEnd[r]++] = sv[r];
    if (stepOf[r] < newE && f.PosKind[r] == -1) list_add(f, r);
  }
  ops += 4.0 * spikeLen;
  if (spikeLen == 0) f.UColEmptyTop = std::max(f.UColEmptyTop, stepOf[p]);

  // 8. Done; the spike is consumed.
  ++f.UpdatesSinceFactor;
  for (int j = 0; j < sCount; ++j) f.Spike.Value[sIdx[j]] = Real(0);
  f.Spike.Count = 0;
  f.RowSpikePos = -1;
  f.RowSpike.Count = 0;
  if (work) *work += ops * static_cast<double>(f.WorkWeight);
  return 0;
}

// ---- refactorization ---------------------------------------------------------------------

// Replaces the k dependent columns the factorization reported by the slacks of their
// paired rows. 0: factor again; -1: stop with Status set; otherwise a result code.
template <class Real>
int repair(SimplexWork& w, BasisFactor<Real>& f, int k) {
  const int m = f.Rows, n = w.Cols;
  int* status = w.VarStatus;
  auto lower = [&](int v) { return w.Lower ? w.Lower[v] : 0.0; };
  auto upper = [&](int v) { return w.Upper ? w.Upper[v] : 0.0; };
  auto make_basic_slack = [&](int pos, int row) {
    f.Header[pos] = n + row;
    if (status) status[n + row] = pos;
    if (w.BasicBoundCode) w.BasicBoundCode[pos] = 'N';
    if (double* range = primal_basic_range<Real>(w); range && w.Side == 0)
      range[pos] = w.Upper[n + row] >= w.InfBound ? w.InfBound : w.Upper[n + row] - w.Lower[n + row];
  };
  if (w.CrossoverState == 2 || w.CrossoverState == 3) {
    for (int st = m - k; st < m; ++st) {
      const int pos = f.PivotPos[st], row = f.RowOfPos[st], v = f.Header[pos];
      if (status) {
        if (w.CrossoverState == 3) {
          if (v < n) {
            double sign = 1.0;
            if (lower(v) > -w.InfBound) {
              status[v] = -1;
            } else if (upper(v) < w.InfBound) {
              status[v] = -2;
              sign = -1.0;
            } else {
              status[v] = -3;
            }
            rowmat_add_column(w.RowMat, w, v, sign);
          } else {
            status[v] = -1;
          }
        } else {
          status[v] = w.SnapStatus ? w.SnapStatus[v] : -1;
        }
      }
      make_basic_slack(pos, row);
    }
    if (w.CrossoverState == 2) w.CrossoverState = 1;
    return 0;
  }
  w.ExactNorm = 0;
  if (has_quadratic_state(w)) {
    // The quadratic simplex steps back through its basis history here; it has none yet.
    // Nothing is dropped: the caller falls back to its crash, so no warning says so.
    return 12;
  }
  if (w.Iters + w.PriorIters == 0 && (w.WarmBasis == 1 || w.WarmBasis == 2)) return 100000 + w.WarmBasis;
  if (w.Iters > 0 || w.PriorIters <= 0) {
    if (w.RunState < 6) log_printf(w.Env, "Warning: %d variables dropped from basis\n", k);
    if (w.SubMipLevel > 1 || (w.EndFactor == 0 && w.RunState > 4)) return 12;
    ++w.TroubleCount;
    primal_no_weight_cols(w);
    updbas_lower_update_limit(w);
    if (w.RunState == 0) {
      w.MarkowitzTol = std::max(0.5, w.MarkowitzTol);
      w.RunState = 1;
    } else {
      w.MarkowitzTol = std::max(0.9, w.MarkowitzTol);
      ++w.RunState;
    }
    if (w.RunState <= 5 && w.SnapGrade > 0) {
      w.Status = -1002;
      return -1;
    }
  }
  if (w.TempFixCount >= w.TempFixCap) return 12;
  for (int st = m - k; st < m; ++st) {
    const int pos = f.PivotPos[st], row = f.RowOfPos[st], v = f.Header[pos];
    if (status) {
      const bool freeBelow = lower(v) <= -w.InfBound;
      if (st == m - 1) {
        status[v] = freeBelow ? -6 : -4;
        if (w.TempFixList) w.TempFixList[w.TempFixCount] = v;
        ++w.TempFixCount;
      } else {
        status[v] = freeBelow ? -3 : -1;
        if (freeBelow) ++w.FreeNonbasicCount;
        if (v < n) rowmat_add_column(w.RowMat, w, v, 1.0);
      }
    }
    make_basic_slack(pos, row);
  }
  // The primal's reference framework follows the new basis (its reference weights join
  // with the primal pricing record).
  if (PrimalPricing<Real>* pp = w.primal_pricing<Real>(); status && pp && w.Side == 0) {
    if (w.PricingScheme != 0) {
      for (int v = 0; v < n + m; ++v) {
        pp->RefWeights[v] = status[v] < 0 ? 1.0 : 0.0;
        if (w.NonbasicFlag) w.NonbasicFlag[v] = status[v] < 0 ? 1 : 0;
      }
    } else if (pp->RefreshPeriod != 0) {
      w.FactorWord = 6;
    }
  }
  if (status && w.SuperIndex) {
    int c = 0;
    for (int t = 0; t < w.SuperCount; ++t)
      if (status[w.SuperIndex[t]] < 0) {
        w.SuperIndex[c] = w.SuperIndex[t];
        if (w.SuperValue) w.SuperValue[c] = w.SuperValue[t];
        ++c;
      }
    w.SuperCount = c;
  }
  return 0;
}

// Steps 8 and 9 after a factorization: the header in step order, the maps reset.
template <class Real>
void renumber(SimplexWork& w, BasisFactor<Real>& f) {
  const int m = f.Rows;
  int* tmp = f.WorkList;
  const int* pivotPos = f.PivotPos;
  int* const header = f.Header;
  // The header and the basic values are gathered in one pass.
  if (Real* x = w.bank<Real>().BasicValue) {
    Real* t = f.WorkVal;
    for (int k = 0; k < m; ++k) {
      const int q = pivotPos[k];
      tmp[k] = header[q];
      t[k] = x[q];
    }
    for (int k = 0; k < m; ++k) {
      header[k] = tmp[k];
      x[k] = t[k];
      t[k] = Real(0);
    }
  } else {
    for (int k = 0; k < m; ++k) tmp[k] = header[pivotPos[k]];
    for (int k = 0; k < m; ++k) header[k] = tmp[k];
  }
  if (char* const code = w.BasicBoundCode) {
    // A local pointer and a byte buffer: char stores alias everything, so the loops
    // would otherwise reload the record's pointer at every entry.
    char* const t = reinterpret_cast<char*>(tmp);
    for (int k = 0; k < m; ++k) t[k] = code[pivotPos[k]];
    std::memcpy(code, t, static_cast<std::size_t>(m));
  }
  // Position-indexed arrays of the primal pricing state follow the renumbering.
  if (PrimalPricing<Real>* pp = w.primal_pricing<Real>(); pp && pp->DualWeights) {
    Real* t = f.WorkVal;
    for (int k = 0; k < m; ++k) t[k] = Real(pp->DualWeights[pivotPos[k]]);
    for (int k = 0; k < m; ++k) {
      pp->DualWeights[k] = static_cast<double>(t[k]);
      t[k] = Real(0);
    }
  }
  if (double* range = primal_basic_range<Real>(w)) {
    Real* t = f.WorkVal;
    for (int k = 0; k < m; ++k) t[k] = Real(range[pivotPos[k]]);
    for (int k = 0; k < m; ++k) {
      range[k] = static_cast<double>(t[k]);
      t[k] = Real(0);
    }
  }
  permute_pricing<Real>(w, pivotPos);
  if (w.LeaveRow >= 0 && w.LeaveRow < m) w.LeaveRow = f.StepOfPivotPos[w.LeaveRow];
  if (w.VarStatus)
    for (int k = 0; k < m; ++k) w.VarStatus[f.Header[k]] = k;

  for (int k = 0; k < m; ++k) {
    f.PivotPos[k] = k;
    f.StepOfPivotPos[k] = k;
    f.FirstUpdateOfPos[k] = kNoUpdate;
    f.UColEnd[k] = f.UColStart[k + 1];
    f.UColCap[k] = f.UColStart[k + 1];
    f.URowEnd[k] = f.URowStart[k + 1];
    f.URowCap[k] = f.URowStart[k + 1];
  }
  f.StepOfPos = f.PivotPos;
  f.PosOfStep = f.StepOfPivotPos;
  const int E = f.SingletonSteps;
  // Kinds by step range: the triangle, the listed singleton rows, the nucleus (a count
  // in a local, which the kinds' int stores could otherwise alias).
  {
    const int T = std::min(f.TriangleSteps, m);
    const int S = std::max(T, std::min(E, m));
    int* const kind = f.PosKind;
    int* const list = f.URowPosList;
    std::fill_n(kind, T, -1);
    int c = 0;
    for (int k = T; k < S; ++k) {
      kind[k] = c;
      list[c++] = k;
    }
    std::fill_n(kind + S, m - S, -2);
    f.URowPosCount = c;
  }
  f.UColEmptyTop = E;
  for (int k = m - 1; k >= E; --k)
    if (f.UColEnd[k] == f.UColStart[k]) {
      f.UColEmptyTop = k;
      break;
    }
  f.RowSpike.Count = 0;
  f.RowSpikePos = -1;
}

template <class Real>
int refactor(SimplexWork& w, BasisFactor<Real>& f, double* work) {
  const int m = f.Rows;
  // 1. Rejected rows, row spike, cycling watch.
  release_rejected_rows<Real>(w);
  f.RowSpikePos = -1;
  if (w.Iters - w.WatchIter > m / 5.0) {
    if (w.WatchRepeats >= 31 && !has_quadratic_state(w)) {
      w.Status = -1004;
      return 0;
    }
    if (w.WatchRepeats == 0 || w.WatchVar == -1 || w.Iters - w.WatchIter > 2.0 * m) {
      w.WatchVar = w.EnterVar >= 0 ? w.EnterVar : -2;
      w.WatchIter = w.Iters;
      w.WatchPeriod = 0;
    }
  }
  // 2. Spike statistics of the closing cycle.
  f.AvgSpikeNnz = f.UpdatesSinceFactor > 0 ? f.SpikeNnzSum / f.UpdatesSinceFactor : 0;
  f.SpikeNnzSum = 0;
  reset_primal_pricing(w);
  // 3. Arrays handed back.
  if (f.ReleaseState == 2 && (has_dual_pricing(w) || has_quadratic_state(w))) {
    w.Status = -1000;
    return 0;
  }
  if (f.ReleaseState != 0)
    if (int rc = updbas_realloc_factor(w.Env, m, f, 1); rc != 0) return rc;
  // 4.
  ++w.RefactorCount;
  if ((w.FactorWord == 5 || w.FactorWord == 6 || w.FactorWord == 7) && w.EndFactor != 0 && w.SubMipLevel <= 1)
    w.MarkowitzTol = std::max(0.5, w.MarkowitzTol);
  poll_callback(w, work);
  // 5. Factor, growing the space, tightening the threshold or repairing as needed.
  int result = 0;
  int noPivot = 0;
  int repairs = 0;
  double localWork = 0;
  double* wk = work ? work : &localWork;
  for (;;) {
    f.Arena.Used = 0;
    f.SpaceRequest = f.SpaceSize - 1;
    f.SpaceUsed = 0;
    w.FactorWorkMark = *wk;
    const int r = lufac_factor(w, f, wk);
    if (r == 0) {
      if (w.MarkowitzTol < 0.9 && m > 0) {
        Real hi = 0, lo = real_abs(f.UDiag[0]);
        for (int k = 0; k < m; ++k) {
          const Real a = real_abs(f.UDiag[k]);
          hi = std::max(hi, a);
          lo = std::min(lo, a);
        }
        const double q = lo > Real(0) ? static_cast<double>(hi / lo) : 1e300;
        if ((q > 1e12 && w.ColScale) || q > 1e15) {
          w.MarkowitzTol = w.MarkowitzTol < 0.5 ? 0.5 : 0.9;
          noPivot = 0;
          continue;
        }
      }
      break;
    }
    if (r == -1) {
      if (lufac_grow_space(w, f) != 0) return QRX_ERROR_OUT_OF_MEMORY;
      continue;
    }
    if (r == -10014) {
      // A repeat on unchanged input that again finds no pivot cannot succeed.
      if (noPivot) return 12;
      noPivot = 1;
      result = 10014;
      continue;
    }
    if (r > 0 && r < 10000) {
      if (++repairs > m + 1) return 12;
      const int rc = repair(w, f, r);
      if (rc == -1) return 0;
      if (rc != 0) return rc;
      noPivot = 0;
      continue;
    }
    return r;
  }
  w.FactorWorkMark = *wk;
  // 6.
  if (w.CrossoverState == 3) w.CrossoverState = 0;
  f.SlackBasis = 0;
  if (m > 0) {
    f.LNnz = f.LColStart[m] + m;
    f.UNnz = f.URowStart[m] + m;
  } else {
    f.LNnz = f.UNnz = 0;
  }
  // The primal's scan window (steepest edge keeps its candidate list, which the new
  // factor leaves valid, unless superbasic or rejected variables must come first).
  if (PrimalPricing<Real>* pp = w.primal_pricing<Real>()) {
    if (w.PricingScheme != 0) {
      if (w.SuperCount != 0 || w.RejectCount != 0) pp->ListLen = 0;
    } else {
      const int half = f.AvgSpikeNnz / 2;
      pp->ListLen = f.UpdatesSinceFactor > 0 && half > 9 ? half : 10;
    }
  }
  // 7. The update file is empty again.
  f.UpdateCount = f.UpdateNnz = f.UpdatesSinceFactor = 0;
  for (int j = 0; j < f.Spike.Count; ++j) f.Spike.Value[f.Spike.Index[j]] = Real(0);
  f.Spike.Count = 0;
  // 8, 9.
  if (m > 0) renumber(w, f);
  return result;
}

}  // namespace

template <class Real>
int updbas_update_factor(SimplexWork& w, double* work) {
  BasisFactor<Real>* f = w.factor<Real>();
  if (!f) return 0;
  if (w.FactorWord != 0) return refactor(w, *f, work);
  if (w.LeaveRow < 0 || w.LeaveRow >= f->Rows) return 0;
  return ft_update(w, *f, work);
}

int updbas_refactor_due(int updates, int limit, std::int64_t lnnz, std::int64_t unnz, int m, int spike_sum,
                        int update_nnz, int min_updates, SimplexWork& w, double* work) {
  if (updates >= limit) {
    w.FactorWord = 2;
    return 2;
  }
  const double md = m;
  const double fill = static_cast<double>(lnnz + unnz) - 1.5 * md;
  const double h = std::min(fill * fill, 4.0 * md * md * min_updates);
  if (updates >= min_updates && md * (1.5 * spike_sum + 2.0 * update_nnz) > h) {
    w.FactorWord = 10;
    return 10;
  }
  if (updates % 10 == 9 && w.FactorWork > 0) {
    const double done = (work ? *work : 0.0) - w.FactorWorkMark;
    if (done > 20.0 * w.FactorWork + 100.0 * static_cast<double>(w.Nonzeros)) {
      w.FactorWord = 10;
      return 10;
    }
  }
  return 0;
}

void updbas_lower_update_limit(SimplexWork& w) {
  if (w.Env && param_int<kParLuInterval>(w.Env) > 0) return;
  int t = static_cast<int>(std::sqrt(static_cast<double>(w.Rows)));
  const int tenth = static_cast<int>(0.9 * w.LuInterval);
  if (tenth <= t) t = tenth;
  t = std::max(t, 50);
  if (t < w.LuInterval) {
    w.LuInterval = t;
    if (w.Factor) w.Factor->UpdateLimit = std::min(w.Factor->UpdateLimit, t);
    if (w.FactorQ) w.FactorQ->UpdateLimit = std::min(w.FactorQ->UpdateLimit, t);
  }
}

template <class Real>
int updbas_realloc_factor(SolverEnv* env, int m, BasisFactor<Real>& f, int with_space) {
  const std::size_t mi = static_cast<std::size_t>(m);
  bool ok = true;
  auto ints = [&](int*& p, std::size_t count) {
    if (!p && count) p = static_cast<int*>(malloc_alloc(env, count * sizeof(int)));
    ok = ok && (count == 0 || p);
  };
  auto longs = [&](std::int64_t*& p, std::size_t count) {
    if (!p && count) p = static_cast<std::int64_t*>(malloc_calloc(env, count, sizeof(std::int64_t)));
    ok = ok && (count == 0 || p);
  };
  ints(f.RowOfPos, mi);
  ints(f.PivotPos, mi);
  ints(f.PosOfRow, mi);
  ints(f.StepOfPivotPos, mi);
  if (!f.UDiag) f.UDiag = static_cast<Real*>(malloc_calloc(env, mi + 1, sizeof(Real)));
  ok = ok && f.UDiag;
  longs(f.LColStart, mi + 1);
  longs(f.LRowStart, mi + 1);
  longs(f.UColStart, mi + 1);
  longs(f.URowStart, mi + 1);
  longs(f.UColEnd, mi);
  longs(f.UColNucEnd, mi);
  longs(f.UColCap, mi);
  longs(f.URowEnd, mi);
  longs(f.URowCap, mi);
  ints(f.URowPosList, mi);
  ints(f.PosKind, mi);
  if (!ok) return QRX_ERROR_OUT_OF_MEMORY;
  f.StepOfPos = f.PivotPos;
  f.PosOfStep = f.StepOfPivotPos;
  if (with_space && (!f.SpaceIdx || !f.SpaceVal)) {
    const std::int64_t size = std::max<std::int64_t>(f.SpaceSize, 606);
    malloc_free(env, f.SpaceIdx);
    malloc_free(env, f.SpaceVal);
    f.SpaceIdx = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(size) * sizeof(int)));
    f.SpaceVal = static_cast<Real*>(malloc_alloc(env, static_cast<std::size_t>(size) * sizeof(Real)));
    if (!f.SpaceIdx || !f.SpaceVal) return QRX_ERROR_OUT_OF_MEMORY;
    f.SpaceSize = size;
    f.SpaceUsed = 0;
    f.SpaceRequest = size - 1;
    f.URowIdx = f.SpaceIdx;
    f.URowVal = f.SpaceVal;
  }
  f.ReleaseState = 0;
  return 0;
}

template int updbas_update_factor<double>(SimplexWork&, double*);
template int updbas_update_factor<Quad>(SimplexWork&, double*);
template int updbas_realloc_factor<double>(SolverEnv*, int, BasisFactor<double>&, int);
template int updbas_realloc_factor<Quad>(SolverEnv*, int, BasisFactor<Quad>&, int);
