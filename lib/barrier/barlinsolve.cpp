// Substitutions with the supernodal factor and the normal-equations solve.
//
// The sweeps read the panel layout of barfactor.h. In the forward sweep a panel
// that forms a task alone pulls its sources' contributions (their values are final
// once their states are -1); inside a longer task every panel pushes into the rows
// of the task at once. The backward sweep reads rows of later tasks after their
// states are -1; the decreasing claim order starts those tasks first.
#include "barrier/barlinsolve.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "barrier/bardense.h"
#include "barrier/barfactor.h"
#include "barrier/barthreads.h"
#include "model/model.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

template <class S>
inline const S* tri_row(const S* vals, int i) { return vals + static_cast<std::ptrdiff_t>(i) * (i + 1) / 2; }
template <class S>
inline const S* rect_row(const S* vals, int w, int q) {
  return vals + static_cast<std::ptrdiff_t>(w) * (w + 1) / 2 + static_cast<std::ptrdiff_t>(q - w) * w;
}

// The panel values in storage type S (float: a single-precision factor).
template <class S>
inline const S* panel_values(const CholeskyFactor* f, int c) {
  if constexpr (std::is_same_v<S, float>)
    return f->ColValuesSingle[c];
  else
    return f->ColValues[c];
}

// Products in double whatever the storage.
template <class S>
double dot(int n, const S* a, const double* b) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += static_cast<double>(a[k]) * b[k];
  return s;
}

void wait_done(const CholeskyFactor* f, int panel) {
  while (f->PanelState[panel].load(std::memory_order_acquire) != kPanelDone) thread_spin_pause();
}

// Rows of source panel p (from list position q on) inside [c, c + w): v[row] -= L(row, :) v(p..).
template <class S>
void gather_from(const CholeskyFactor* f, int p, int q, int c, int w, double* v) {
  wait_done(f, p);
  const int sw = f->PanelPart[p], cnt = f->ColCount[p];
  const int* list = f->ColRows[p];
  const S* vals = panel_values<S>(f, p);
  for (; q < cnt && list[q] < c + w; ++q) v[list[q]] -= dot(sw, rect_row(vals, sw, q), v + p);
}

template <class S>
void forward(CholeskyFactor* f, int first, int end, double* max_dropped, double* v) {
  for (int c = first; c < end; c += f->PanelPart[c]) {
    const int w = f->PanelPart[c], cnt = f->ColCount[c];
    const int* list = f->ColRows[c];
    const S* vals = panel_values<S>(f, c);
    if (first + w == end) {
      for (int u = f->UpdateStart[c]; u < f->UpdateStart[c + 1]; ++u) {
        const int src = f->UpdateSource[u], pos = f->UpdatePos[u];
        const int send = src + f->SuperPart[src];
        for (int p = src; p < send; p += f->PanelPart[p]) gather_from<S>(f, p, pos - (p - src), c, w, v);
      }
      const int sup = barfactor_part_first(f->SuperPart, c);
      for (int p = sup; p < c; p += f->PanelPart[p]) gather_from<S>(f, p, c - p, c, w, v);
    }
    if (f->Pivoting) {
      double buf[kPanelWidth];
      for (int i = 0; i < w; ++i) buf[i] = v[f->PivotPerm[c + i]];
      std::copy(buf, buf + w, v + c);
    }
    for (int i = 0; i < w; ++i) {
      double s = v[c + i] - dot(i, tri_row(vals, i), v + c);
      if (f->Pivots[c + i] == 0 && f->InvPivots[c + i] == 0) {
        *max_dropped = std::max(*max_dropped, std::fabs(s));
        s = 0;
      }
      v[c + i] = s;
    }
    f->PanelState[c].store(kPanelDone, std::memory_order_release);
    for (int q = w; q < cnt && list[q] < end; ++q) v[list[q]] -= dot(w, rect_row(vals, w, q), v + c);
  }
}

template <class S>
void backward(CholeskyFactor* f, int first, int end, double* v) {
  if (end <= first) return;
  for (int c = barfactor_part_first(f->PanelPart, end - 1);; c = barfactor_part_first(f->PanelPart, c - 1)) {
    const int w = f->PanelPart[c], cnt = f->ColCount[c];
    const int* list = f->ColRows[c];
    const S* vals = panel_values<S>(f, c);
    double acc[kPanelWidth] = {};
    int waited = -1;
    for (int q = cnt - 1; q >= w; --q) {
      const int r = list[q];
      if (r >= end) {
        const int owner = barfactor_part_first(f->PanelPart, r);
        if (owner != waited) {
          wait_done(f, owner);
          waited = owner;
        }
      }
      const double vr = v[r];
      if (vr == 0) continue;
      const S* l = rect_row(vals, w, q);
      for (int i = 0; i < w; ++i) acc[i] += static_cast<double>(l[i]) * vr;
    }
    for (int i = 0; i < w; ++i) v[c + i] -= acc[i];
    for (int i = w - 1; i >= 0; --i) {
      const double vi = v[c + i];
      const S* l = tri_row(vals, i);
      for (int j = 0; j < i; ++j) v[c + j] -= static_cast<double>(l[j]) * vi;
    }
    if (f->Pivoting) {
      double buf[kPanelWidth];
      std::copy(v + c, v + c + w, buf);
      for (int i = 0; i < w; ++i) v[f->PivotPerm[c + i]] = buf[i];
    }
    f->PanelState[c].store(kPanelDone, std::memory_order_release);
    if (c == first) break;
  }
}

}  // namespace

void barlinsolve_forward(CholeskyFactor* f, int first, int end, double* max_dropped, double* v) {
  if (f->SingleValues)
    forward<float>(f, first, end, max_dropped, v);
  else
    forward<double>(f, first, end, max_dropped, v);
}

void barlinsolve_backward(CholeskyFactor* f, int first, int end, double* v) {
  if (f->SingleValues)
    backward<float>(f, first, end, v);
  else
    backward<double>(f, first, end, v);
}

void barlinsolve_solve_normal(SolverModel* model, CholeskyFactor* f, const NormalMatrix* a,
                              double* x, double* y, const double* r_x, const double* r_y,
                              double* w, WorkTimer* timer) {
  const int rows = a->Rows, cols = a->Cols, n = f->n;
  auto dense_of = [&](int j) { return a->DenseIndex ? a->DenseIndex[j] : -1; };
  for (int j = 0; j < cols; ++j) w[j] = (dense_of(j) >= 0 && !f->DenseRows) ? 0.0 : a->Theta[j] * r_x[j];
  for (int i = 0; i < rows; ++i) w[cols + i] = a->Theta[cols + i] * r_x[cols + i];
  // y = A w + r_y (slacks included), dense rows r_x of their columns.
  for (int i = 0; i < rows; ++i) y[i] = r_y[i] + (a->Sense[i] != '=' ? w[cols + i] : 0.0);
  for (int j = 0; j < cols; ++j) {
    const double wj = w[j];
    if (wj == 0) continue;
    for (std::int64_t q = a->ColStart[j]; q < a->ColStart[j] + a->ColLen[j]; ++q) y[a->RowIndex[q]] += a->ColValue[q] * wj;
  }
  for (int d = 0; d < a->NumDense; ++d) y[rows + d] = r_x[a->DenseColumn[d]];
  barthreads_parallel_forward(model, f, y);
  if (f->DenseRows) bardense_forward(f, y);
  for (int i = 0; i < n; ++i) y[i] *= f->InvPivots[i];
  if (f->DenseRows) {
    for (int i = rows; i < n; ++i) y[i] = 0;
    bardense_backward(f, y);
  }
  barthreads_parallel_backward(model, f, y);
  if (timer) timer->work += 0.75 * f->SolveWork;
  // x = A' y, then x = Theta (x - r_x); a bordered dense column takes its border entry.
  for (int j = 0; j < cols; ++j) {
    double s = 0;
    for (std::int64_t q = a->ColStart[j]; q < a->ColStart[j] + a->ColLen[j]; ++q) s += a->ColValue[q] * y[a->RowIndex[q]];
    const int d = dense_of(j);
    if (d >= 0 && !f->DenseRows)
      x[j] = y[rows + d];
    else
      x[j] = (s - r_x[j]) * a->Theta[j];
  }
  for (int i = 0; i < rows; ++i) {
    const double s = a->Sense[i] != '=' ? y[i] : 0.0;
    x[cols + i] = (s - r_x[cols + i]) * a->Theta[cols + i];
  }
  if (timer) timer->work += 0.75 * (11.0 * rows + 4.0 * cols);
}
