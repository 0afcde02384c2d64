#pragma once
// Small shared readings of a model's stored form for the LP result services: column
// negation, scale factors and the sign of '>' rows, and the work area of one number type.
#include "model/model.h"
#include "simplex/work.h"

// Column j is stored negated (the per-column flag; callers decide whether the model's
// negation word must also be in force).
inline bool lpterms_col_flag(const ModelData* d, int j) { return d && d->ColNegated && d->ColNegated[j] == 1; }
// Column j is negated while negation is in force.
inline bool lpterms_col_negated(const ModelData* d, int j) { return d && d->NegatedCols == 1 && lpterms_col_flag(d, j); }
inline double lpterms_col_scale(const SimplexWork& w, int j) { return w.ColScale ? w.ColScale[j] : 1.0; }
inline double lpterms_row_scale(const SimplexWork& w, int i) { return w.RowScale ? w.RowScale[i] : 1.0; }
inline bool lpterms_greater(const SimplexWork& w, int i) { return w.RowSense[i] == '>'; }

// Runs f.template operator()<Real>() in the work area's number type.
template <class F>
decltype(auto) lpterms_dispatch(const SimplexWork& w, F&& f) {
  if (w.Precision == 1) return f.template operator()<Quad>();
  return f.template operator()<double>();
}
