// The extended model of a multi-scenario solve and the driver that solves it. The
// extended model holds the base model, one binary indicator y_s per scenario and the
// choice row sum y_s = 1; each scenario change becomes a coefficient of y_s, so that
// y_s = 1 turns the extended model into scenario s. A row or bound that is infinite in
// some scenarios and finite in others gets a binary switch z and becomes an indicator
// constraint "z = 1 implies the row". Every value written goes through the model calls
// in the user's sign. A failed build frees the partial model and leaves the user's
// model as it was.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/transform.h"
#include "io/io.h"
#include "model/savedsols.h"
#include "mip/scenserv.h"
#include "model/mipquality.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/quality.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "model/multiobj.h"
#include "solve/optimize.h"
#include "runtime/querycb.h"
#include "model/scenarios.h"
#include "solve/scenarios_build.h"

namespace {

// The infinity tests use >= and <=, and kScenBase (1e101) lies above this value, so a value must
// be compared with kScenBase before it is tested for infinity; otherwise "keeps the base value"
// would read as +infinity.
constexpr double kInf = 1e100;        // an infinite right-hand side
constexpr double kInfBound = 1e30;    // an infinite bound
// The tolerance is absolute, not relative to the size of the base value.
constexpr double kChangeTol = 1e-10;  // a scenario value differing by more changes the element
constexpr double kWorkPerElement = 1.0;

// Records a refused scenario value on the user's model: 10008.
template <class... A>
int invalid(SolverModel* model, const char* fmt, A... a) {
  // The message goes to the user's environment and not to that of E, because a refused value ends
  // the build and E is then freed.
  errors_printf(model->Env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, fmt, a...);
  return QRX_ERROR_VALUE_OUT_OF_RANGE;
}

// One scenario's applied vector of a set (all "keeps the base value" without a set).
void scenario_row(SolverModel* model, ArraySet* set, int s, int width, double* out) {
  if (!set) {
    std::fill(out, out + width, kScenBase);
    return;
  }
  double* row = nullptr;
  if (arrayset_checkout_row(model->Env, set, s, 0, &row) != 0 || !row) {
    std::fill(out, out + width, kScenBase);
    return;
  }
  // The values are copied out so that the row can be released at once; the clipping and comparing
  // done later works on the build's own arrays and leaves the set as it is.
  std::memcpy(out, row, sizeof(double) * static_cast<std::size_t>(width));
  arrayset_release_row(set, &row);
}

// The kScenBase test is exact because it is a marker and not a measured value. With base 5, a
// scenario value of 5 + 1e-12 counts as unchanged and gets no coefficient, while 5.1 counts as a
// change.
bool changes(double v, double base) { return v != kScenBase && std::fabs(v - base) > kChangeTol; }

// The user's model read once: base values, scenario vectors and the statistics of
// what the scenarios change.
struct Build {
  SolverModel* M;
  // Build has no destructor for E. On success scenarios_build_extended hands it to the caller's
  // slot, and on failure it frees it there, so an early return inside a build step needs no
  // cleanup of its own.
  SolverModel* E = nullptr;
  int n = 0, m = 0, S = 0;
  // These start as the user's base values, but merge() may overwrite rhs, lb and ub. The steps
  // after it must use these arrays and not read the model again; obj is not merged.
  EnvVector<double> rhs, lb, ub, obj;
  EnvVector<char> sense, vtype;
  // Flat arrays, one scenario after another: entry (s, j) is at s * width + j, which row_of
  // computes. The width passed must be n for the bounds and the objective, and m for srhs.
  EnvVector<double> slb, sub, sobj, srhs;  // S rows each, n or m wide
  // How many scenarios change the element, measured against the current base. The minima and
  // maxima below cover those changing scenarios alone, so for an untouched element they keep their
  // start values.
  EnvVector<int> rowcnt, lbcnt, ubcnt;
  EnvVector<double> rowmin, rowmax, lbmin, ubmax;
  // The first three give the column of the element's switch z, the last two the position in E of
  // its bound row; -1 means there is none.
  EnvVector<int> rowsw, lbsw, ubsw, lbrow, ubrow;
  double work = 0.0;

  // The allocators read M->Env while the members are being initialized, so M has to stay the first
  // member declared.
  explicit Build(SolverModel* model)
      : M(model),
        rhs(da()), lb(da()), ub(da()), obj(da()), sense(ca()), vtype(ca()), slb(da()), sub(da()), sobj(da()),
        srhs(da()), rowcnt(ia()), lbcnt(ia()), ubcnt(ia()), rowmin(da()), rowmax(da()), lbmin(da()), ubmax(da()),
        rowsw(ia()), lbsw(ia()), ubsw(ia()), lbrow(ia()), ubrow(ia()) {}
  EnvAllocator<double> da() const { return EnvAllocator<double>(M->Env); }
  EnvAllocator<char> ca() const { return EnvAllocator<char>(M->Env); }
  EnvAllocator<int> ia() const { return EnvAllocator<int>(M->Env); }

  bool binary(int j) const { return vtype[static_cast<std::size_t>(j)] == 'B'; }
  double* row_of(EnvVector<double>& v, int s, int width) {
    return v.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(width);
  }
  // A scenario's bound value as the comparisons see it (binary columns clipped).
  double slb_at(int s, int j) {
    const double v = row_of(slb, s, n)[j];
    // The marker test comes first for the same reason as in sub_at, so both treat a kept value
    // alike. A binary column's lower bound of -3 reads as 0, which equals the clipped base and
    // therefore counts as no change.
    return v != kScenBase && binary(j) && v <= 0 ? 0.0 : v;
  }
  double sub_at(int s, int j) {
    const double v = row_of(sub, s, n)[j];
    // Without the kScenBase test the marker 1e101 would pass v >= 1 and turn into a real upper
    // bound of 1.
    return v != kScenBase && binary(j) && v >= 1 ? 1.0 : v;
  }

  int read() {
    ModelData* d = M->Data;
    n = d->NumVars;
    m = d->NumConstrs;
    S = d->NumScenarios;
    const auto un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    // One entry more than needed, so that the arrays are not empty when the model has no rows or
    // no columns.
    rhs.assign(um + 1, 0.0);
    sense.assign(um + 1, '<');
    lb.assign(un + 1, 0.0);
    ub.assign(un + 1, 0.0);
    obj.assign(un + 1, 0.0);
    vtype.assign(un + 1, 'C');
    // The model is under optimization: read past the interface's busy check.
    if (m > 0) {
      if (int rc = attributes_read_dbl_array(M, "RHS", 0, m, rhs.data()); rc != 0) return rc;
      std::memcpy(sense.data(), d->Sense, um);
    }
    if (n > 0) {
      if (int rc = attributes_read_dbl_array(M, "LB", 0, n, lb.data()); rc != 0) return rc;
      if (int rc = attributes_read_dbl_array(M, "UB", 0, n, ub.data()); rc != 0) return rc;
      if (int rc = attributes_read_dbl_array(M, "Obj", 0, n, obj.data()); rc != 0) return rc;
      // Without a type array the fill value 'C' stays, so binary() is false for all columns and
      // nothing is clipped.
      if (d->VType) std::memcpy(vtype.data(), d->VType, un);
    }
    for (int j = 0; j < n; ++j)
      if (binary(j)) {
        // The base bounds are clipped in the same way as slb_at and sub_at clip the scenario
        // values. If a binary column has upper bound 5 in the base and 3 in a scenario, both
        // become 1 and no bound row is created.
        lb[static_cast<std::size_t>(j)] = std::max(lb[static_cast<std::size_t>(j)], 0.0);
        ub[static_cast<std::size_t>(j)] = std::min(ub[static_cast<std::size_t>(j)], 1.0);
      }
    const auto us = static_cast<std::size_t>(S);
    slb.assign(us * un + 1, kScenBase);
    sub.assign(us * un + 1, kScenBase);
    sobj.assign(us * un + 1, kScenBase);
    srhs.assign(us * um + 1, kScenBase);
    for (int s = 0; s < S; ++s) {
      scenario_row(M, d->ScenLB, s, n, row_of(slb, s, n));
      scenario_row(M, d->ScenUB, s, n, row_of(sub, s, n));
      scenario_row(M, d->ScenObj, s, n, row_of(sobj, s, n));
      scenario_row(M, d->ScenRHS, s, m, row_of(srhs, s, m));
    }
    work += kWorkPerElement * static_cast<double>(us * (3 * un + um));
    return 0;
  }

  void statistics() {
    const auto un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    rowcnt.assign(um + 1, 0);
    // The extremes start at the opposite infinity, so the first changing scenario sets them. In
    // base_values() this also makes an unchanged element harmless: min(1e30, lb) gives lb again.
    rowmin.assign(um + 1, kInf);
    rowmax.assign(um + 1, -kInf);
    lbcnt.assign(un + 1, 0);
    ubcnt.assign(un + 1, 0);
    lbmin.assign(un + 1, kInfBound);
    ubmax.assign(un + 1, -kInfBound);
    for (int s = 0; s < S; ++s) {
      const double* r = row_of(srhs, s, m);
      for (int i = 0; i < m; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (!changes(r[i], rhs[u])) continue;
        ++rowcnt[u];
        rowmin[u] = std::min(rowmin[u], r[i]);
        rowmax[u] = std::max(rowmax[u], r[i]);
      }
      for (int j = 0; j < n; ++j) {
        const auto u = static_cast<std::size_t>(j);
        if (const double v = slb_at(s, j); changes(v, lb[u])) {
          ++lbcnt[u];
          lbmin[u] = std::min(lbmin[u], v);
        }
        if (const double v = sub_at(s, j); changes(v, ub[u])) {
          ++ubcnt[u];
          ubmax[u] = std::max(ubmax[u], v);
        }
      }
    }
    work += kWorkPerElement * static_cast<double>(static_cast<std::size_t>(S) * (2 * un + um));
  }

  // Elements that every scenario changes take the scenarios' widest value as base.
  bool merge() {
    bool replaced = false, rhs_replaced = false;
    for (int i = 0; i < m; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (rowcnt[u] != S) continue;
      // Widest means the smallest value for '>' and the largest otherwise. Take a '<' row with
      // base 10 and scenario values 12 and 15: the base becomes 15, the second scenario then needs
      // no coefficient, and the first gets 3, which gives a x <= 12 when its indicator is 1.
      rhs[u] = sense[u] == '>' ? rowmin[u] : rowmax[u];
      replaced = rhs_replaced = true;
    }
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      if (lbcnt[u] == S) {
        lb[u] = lbmin[u];
        replaced = true;
      }
      if (ubcnt[u] == S) {
        ub[u] = ubmax[u];
        replaced = true;
      }
    }
    // Counts and extremes are relative to the base, so they are taken again after it moved; the
    // later steps use a count above 0 to decide on switches and bound rows.
    if (replaced) statistics();
    // Only the right-hand sides are reported, because base_values() writes the bounds in any case
    // but touches RHS just when one was replaced.
    return rhs_replaced;
  }

  int add_binaries(int count) {
    if (count == 0) return 0;
    EnvVector<double> zero(static_cast<std::size_t>(count), 0.0, da()), one(static_cast<std::size_t>(count), 1.0, da());
    EnvVector<char> type(static_cast<std::size_t>(count), 'B', ca());
    // The zero vector serves as both objective and lower bound. The columns start without entries;
    // switch_rows() refers to them by position afterwards.
    if (int rc = QRXaddvars(E, count, 0, nullptr, nullptr, nullptr, zero.data(), zero.data(), one.data(), type.data(),
                            nullptr);
        rc != 0)
      return rc;
    // The update has to run before switch_rows(), which sizes its map by E's column count and adds
    // rows that refer to the new columns.
    return QRXupdatemodel(E);
  }

  // Steps of the build on E, in order.
  int switches(int* first_switch, int* nswitch) {
    const auto un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    rowsw.assign(um + 1, -1);
    lbsw.assign(un + 1, -1);
    ubsw.assign(un + 1, -1);
    // Numbers are handed out before the columns exist: rows first, then for each column its lower
    // and its upper bound. They fit because add_binaries() appends exactly that many columns
    // directly after the n base columns.
    int next = n;
    *first_switch = n;
    for (int i = 0; i < m; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (rowcnt[u] <= 0) continue;
      bool sw = false;
      // A switch is needed when just one of the base and the widest scenario value is infinite.
      // For '>' with base -1e100 and a lowest scenario value of 4 the two sides are true and
      // false, so the row gets one. An '=' row gets none, since an infinite value is refused for
      // it in indicators().
      if (sense[u] == '>') sw = (rhs[u] <= -kInf) != (rowmin[u] <= -kInf);
      else if (sense[u] == '<') sw = (rhs[u] >= kInf) != (rowmax[u] >= kInf);
      if (sw) rowsw[u] = next++;
    }
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      // The same test for bounds, with 1e30 as infinity. A column can receive two switches, one
      // for each bound.
      if (lbcnt[u] > 0 && (lb[u] <= -kInfBound) != (lbmin[u] <= -kInfBound)) lbsw[u] = next++;
      if (ubcnt[u] > 0 && (ub[u] >= kInfBound) != (ubmax[u] >= kInfBound)) ubsw[u] = next++;
    }
    *nswitch = next - n;
    return add_binaries(next - n);
  }

  // One '=' row per switch column: z is 1 while the base value is finite.
  int switch_rows(EnvVector<int>& switch_row_of_col) {
    switch_row_of_col.assign(static_cast<std::size_t>(E->Data->NumVars) + 1, -1);
    // Rows are queued here and become part of E at the update that ends this method, so their
    // positions are counted by hand. Each QRXaddconstr below must go with exactly one row++, in
    // the same order, or the stored positions point at wrong rows.
    int row = E->Data->NumConstrs;
    // Adds the row z = 1 for a finite base and z = 0 for an infinite one. indicators() later puts
    // coefficients of y_s into it, so that a scenario can flip the switch.
    const auto add = [&](int z, bool finite) {
      int ind[] = {z};
      double val[] = {1.0};
      switch_row_of_col[static_cast<std::size_t>(z)] = row++;
      return QRXaddconstr(E, 1, ind, val, '=', finite ? 1.0 : 0.0, nullptr);
    };
    for (int i = 0; i < m; ++i)
      if (int z = rowsw[static_cast<std::size_t>(i)]; z >= 0)
        if (int rc = add(z, std::fabs(rhs[static_cast<std::size_t>(i)]) < kInf); rc != 0) return rc;
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      if (lbsw[u] >= 0)
        if (int rc = add(lbsw[u], lb[u] > -kInfBound); rc != 0) return rc;
      if (ubsw[u] >= 0)
        if (int rc = add(ubsw[u], ub[u] < kInfBound); rc != 0) return rc;
    }
    // Bound rows: -x_j <= -l_j, then x_j <= u_j, for bounds some scenario changes.
    const auto un = static_cast<std::size_t>(n);
    lbrow.assign(un + 1, -1);
    ubrow.assign(un + 1, -1);
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      int ind[] = {j};
      if (lbcnt[u] > 0) {
        double val[] = {-1.0};
        lbrow[u] = row++;
        // The lower bound is written as a '<' row, so its sign is turned: x >= 2 becomes -x <= -2.
        // When the base is infinite and the row has a switch, switch_constraints() replaces this
        // right-hand side by 0.
        if (int rc = QRXaddconstr(E, 1, ind, val, '<', -lb[u], nullptr); rc != 0) return rc;
      }
      if (ubcnt[u] > 0) {
        double val[] = {1.0};
        ubrow[u] = row++;
        if (int rc = QRXaddconstr(E, 1, ind, val, '<', ub[u], nullptr); rc != 0) return rc;
      }
    }
    // The columns added in indicators() carry entries in these rows, so the rows must be in the
    // model before that step.
    return QRXupdatemodel(E);
  }

  // The indicator columns y_s with their coefficients.
  int indicators(const EnvVector<int>& switch_row_of_col) {
    EnvVector<int> ind(ia());
    EnvVector<double> val(da());
    // The columns are appended in scenario order, which is what makes y_s column first_y + s in
    // objective_terms(), in the choice row and in the marker.
    for (int s = 0; s < S; ++s) {
      ind.clear();
      val.clear();
      const double* r = row_of(srhs, s, m);
      for (int i = 0; i < m; ++i) {
        const double v = r[i];
        // A kept value is skipped before the infinity test, which would otherwise refuse 1e101 on
        // a '>' or '=' row.
        if (v == kScenBase) continue;
        const auto u = static_cast<std::size_t>(i);
        const char sg = sense[u];
        // Only the side that relaxes the row may be infinite: +infinity for '<', -infinity for
        // '>', and neither for '='.
        if ((v >= kInf && sg != '<') || (v <= -kInf && sg != '>'))
          return invalid(M, "Cannot set rhs of %c= constraint to %cinfinity in scenario %d", sg, v > 0 ? '+' : '-',
                         s);
        const double b = rhs[u];
        if ((b >= kInf && sg != '<') || (b <= -kInf && sg != '>'))
          return invalid(M, "Cannot set rhs of %c= constraint to %cinfinity in master model", sg, b > 0 ? '+' : '-');
        const bool vfin = std::fabs(v) < kInf, bfin = std::fabs(b) < kInf;
        if (vfin && changes(v, b)) {
          ind.push_back(i);
          // The row reads a x + c y_s <= b, so y_s = 1 leaves b - c on the right, and c = b - v
          // makes that v. With b = 10 and v = 7 the coefficient is 3. With an infinite base the
          // row is later given right-hand side 0, so c = -7 yields a x <= 7.
          val.push_back(bfin ? -(v - b) : -v);
        }
        // The switch row was set up for the base. Finite base, infinite scenario: z + y_s = 1, so
        // y_s = 1 forces z = 0 and the row no longer applies. Infinite base, finite scenario: z -
        // y_s = 0, so y_s = 1 forces z = 1 and the row applies. If both are of the same kind no
        // entry is needed.
        if (const int z = rowsw[u]; z >= 0) {
          const int sr = switch_row_of_col[static_cast<std::size_t>(z)];
          if (!bfin && vfin) {
            ind.push_back(sr);
            val.push_back(-1.0);
          } else if (bfin && !vfin) {
            ind.push_back(sr);
            val.push_back(1.0);
          }
        }
      }
      for (int j = 0; j < n; ++j) {
        const auto u = static_cast<std::size_t>(j);
        if (const double v = slb_at(s, j); v != kScenBase) {
          if (v >= kInfBound) return invalid(M, "Cannot set lower bound to +infinity in scenario %d", s);
          const double l = lb[u];
          if (l >= kInfBound) return invalid(M, "%s", "Cannot set lower bound to +infinity in master model");
          const bool vfin = v > -kInfBound, lfin = l > -kInfBound;
          if (vfin && changes(v, l)) {
            ind.push_back(lbrow[u]);
            // The row is -x + c y_s <= -l, hence the sign opposite to that of a right-hand side.
            // With l = 2 and v = 5, c = 3 gives -x <= -5, that is x >= 5. With an infinite base
            // the right-hand side becomes 0 and c = v.
            val.push_back(lfin ? v - l : v);
          }
          // The switch of a lower bound follows the same scheme as that of a row: -1 turns it on
          // in this scenario, +1 turns it off.
          if (const int z = lbsw[u]; z >= 0) {
            const int sr = switch_row_of_col[static_cast<std::size_t>(z)];
            if (!lfin && vfin) {
              ind.push_back(sr);
              val.push_back(-1.0);
            } else if (lfin && !vfin) {
              ind.push_back(sr);
              val.push_back(1.0);
            }
          }
        }
        if (const double v = sub_at(s, j); v != kScenBase) {
          if (v <= -kInfBound) return invalid(M, "Cannot set upper bound to -infinity in scenario %d", s);
          const double w = ub[u];
          if (w <= -kInfBound) return invalid(M, "%s", "Cannot set upper bound to -infinity in master model");
          const bool vfin = v < kInfBound, ufin = w < kInfBound;
          if (vfin && changes(v, w)) {
            ind.push_back(ubrow[u]);
            // Here the row is x + c y_s <= u, so the sign is that of a right-hand side: u = 8 and
            // v = 3 give c = 5 and x <= 3.
            val.push_back(ufin ? -(v - w) : -v);
          }
          if (const int z = ubsw[u]; z >= 0) {
            const int sr = switch_row_of_col[static_cast<std::size_t>(z)];
            if (!ufin && vfin) {
              ind.push_back(sr);
              val.push_back(-1.0);
            } else if (ufin && !vfin) {
              ind.push_back(sr);
              val.push_back(1.0);
            }
          }
        }
      }
      // The indicator has no objective coefficient of its own; changed objective coefficients come
      // in through the products that objective_terms() adds.
      if (int rc = QRXaddvar(E, static_cast<int>(ind.size()), ind.data(), val.data(), 0.0, 0.0, 1.0, 'B', nullptr);
          rc != 0)
        return rc;
      work += kWorkPerElement * static_cast<double>(ind.size() + static_cast<std::size_t>(n + m));
    }
    return QRXupdatemodel(E);
  }

  // d x_j y_s for every objective coefficient a scenario changes.
  int objective_terms(int first_y) {
    for (int s = 0; s < S; ++s) {
      const double* o = row_of(sobj, s, n);
      for (int j = 0; j < n; ++j) {
        const double v = o[j];
        if (v == kScenBase) continue;
        if (std::fabs(v) >= kInf)
          return invalid(M, "Cannot set objective coefficient to %cinfinity in scenario %d", v > 0 ? '+' : '-', s);
        // Only the difference is attached to the product. With base 4 and scenario value 6 the
        // objective has 4 x + 2 x y_s, which is 6 x when y_s = 1 and 4 x in a scenario that keeps
        // the base. A difference within the tolerance adds no term.
        const double d = v - obj[static_cast<std::size_t>(j)];
        if (std::fabs(d) <= kChangeTol) continue;
        int row[] = {j}, col[] = {first_y + s};
        double val[] = {d};
        if (int rc = QRXaddqpterms(E, 1, row, col, val); rc != 0) return rc;
      }
    }
    return QRXupdatemodel(E);
  }

  int base_values(bool rhs_replaced) {
    if (rhs_replaced && m > 0)
      if (int rc = QRXsetdblattrarray(E, "RHS", 0, m, rhs.data()); rc != 0) return rc;
    if (n == 0) return QRXupdatemodel(E);
    // The column bounds of E must admit the values of all scenarios, while the bound rows do the
    // tightening. With base upper bound 8 and a scenario value of 12 the bound row has -4 y_s and
    // allows x <= 12, which a column bound left at 8 would still cut off.
    EnvVector<double> lo(lb), hi(ub);
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      lo[u] = std::min(lbmin[u], lb[u]);
      hi[u] = std::max(ubmax[u], ub[u]);
      // A binary column whose widened bounds are not all 0 or 1, such as an upper bound of 0.5, is
      // made a general integer column before those bounds are written.
      const bool unit = (lo[u] == 0.0 || lo[u] == 1.0) && (hi[u] == 0.0 || hi[u] == 1.0);
      if (binary(j) && !unit)
        if (int rc = QRXsetcharattrelement(E, "VType", j, 'I'); rc != 0) return rc;
    }
    if (int rc = QRXsetdblattrarray(E, "LB", 0, n, lo.data()); rc != 0) return rc;
    if (int rc = QRXsetdblattrarray(E, "UB", 0, n, hi.data()); rc != 0) return rc;
    return QRXupdatemodel(E);
  }

  // Rows that carry a switch become indicator constraints on it.
  int switch_constraints() {
    const int cols = E->Data->NumVars;
    EnvVector<int> del(ia()), ind(ia());
    EnvVector<double> val(da());
    // A row of E has at most one entry per column, so this size holds whichever row move()
    // fetches.
    ind.resize(static_cast<std::size_t>(cols) + 1);
    val.resize(static_cast<std::size_t>(cols) + 1);
    // Copies a row with all its entries, including the y_s coefficients, into an indicator
    // constraint that applies when z = 1. It must therefore run after indicators(); a row copied
    // earlier would lack the scenario changes.
    const auto move = [&](int row, int z, char sg, double r) {
      int nz = 0, beg = 0;
      if (int rc = QRXgetconstrs(E, &nz, &beg, ind.data(), val.data(), row, 1); rc != 0) return rc;
      if (int rc = QRXaddgenconstrIndicator(E, nullptr, z, 1, nz, ind.data(), val.data(), sg, r); rc != 0) return rc;
      // Deletion waits until all rows have been copied. Removing one at once would shift the rows
      // behind it and make i, lbrow and ubrow point at wrong positions.
      del.push_back(row);
      return 0;
    };
    for (int i = 0; i < m; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (rowsw[u] < 0) continue;
      // An infinite base becomes right-hand side 0, matching the full -v that indicators() stored:
      // for v = 7 the constraint is a x - 7 y_s <= 0, so a x <= 7 when y_s = 1.
      if (int rc = move(i, rowsw[u], sense[u], std::fabs(rhs[u]) < kInf ? rhs[u] : 0.0); rc != 0) return rc;
    }
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      if (lbsw[u] >= 0)
        if (int rc = move(lbrow[u], lbsw[u], '<', lb[u] > -kInfBound ? -lb[u] : 0.0); rc != 0) return rc;
      if (ubsw[u] >= 0)
        if (int rc = move(ubrow[u], ubsw[u], '<', ub[u] < kInfBound ? ub[u] : 0.0); rc != 0) return rc;
    }
    if (del.empty()) return 0;
    if (int rc = QRXdelconstrs(E, static_cast<int>(del.size()), del.data()); rc != 0) return rc;
    return QRXupdatemodel(E);
  }

  int run() {
    if (int rc = read(); rc != 0) return rc;
    // The counts must exist before merge(), which finds the elements changed by all scenarios from
    // them.
    statistics();
    const bool rhs_replaced = merge();
    if (int rc = transform_copy_with_extras(M, M->Env, &E); rc != 0) return rc;
    // The scenarios are expressed through the added columns from here on, so the copy must not
    // have scenarios of its own.
    if (int rc = QRXsetintattr(E, "NumScenarios", 0); rc != 0) return rc;
    if (int rc = QRXupdatemodel(E); rc != 0) return rc;
    int first_switch = 0, nswitch = 0;
    if (int rc = switches(&first_switch, &nswitch); rc != 0) return rc;
    EnvVector<int> switch_row_of_col(ia());
    if (int rc = switch_rows(switch_row_of_col); rc != 0) return rc;
    const int first_y = n + nswitch;
    if (int rc = indicators(switch_row_of_col); rc != 0) return rc;
    if (int rc = objective_terms(first_y); rc != 0) return rc;
    if (int rc = base_values(rhs_replaced); rc != 0) return rc;
    if (nswitch > 0)
      if (int rc = switch_constraints(); rc != 0) return rc;
    // Exactly one y_s is 1 in a solution, so exactly one scenario's changes apply at a time.
    EnvVector<int> ind(static_cast<std::size_t>(S), 0, ia());
    EnvVector<double> one(static_cast<std::size_t>(S), 1.0, da());
    for (int s = 0; s < S; ++s) ind[static_cast<std::size_t>(s)] = first_y + s;
    if (int rc = QRXaddconstr(E, S, ind.data(), one.data(), '=', 1.0, nullptr); rc != 0) return rc;
    if (int rc = QRXupdatemodel(E); rc != 0) return rc;
    // The marker stores where the y_s begin and how many there are. linearize_indicator_terms()
    // reads it back to tell indicators from other columns.
    return scenarios_set_marker(E, first_y, S);
  }
};

}  // namespace

int scenarios_build_extended(SolverModel* model, SolverModel** slot, double* work) {
  // A model kept from an earlier optimize is used as it stands, without comparing it with the
  // user's model. The slot is filled only after a complete build, so a non-null slot means a
  // finished extended model.
  if (*slot) return 0;
  Build b(model);
  int rc;
  // The vectors of the build report a failed allocation by throwing; here that becomes an error
  // code like the others, and E is still released below.
  try {
    rc = b.run();
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  // The work is charged before the error check, so a failed build also counts what it spent.
  if (work) *work += b.work;
  if (rc != 0) {
    model_free(&b.E);
    return rc;
  }
  *slot = b.E;
  return 0;
}

namespace {

// It has to be a compile-time constant because param_int takes the row as a template argument.
constexpr int kRowScenarioNumber = param_row("ScenarioNumber");

// The copy of a vector cut to the first n entries (one value more, so n may be 0).
double* cut_copy(SolverEnv* env, const double* v, int n) {
  // The base columns come first in E, so cutting its vectors at the user's n drops the switches,
  // indicators and product columns. The zeroed spare entry makes the request non-empty for n = 0,
  // so a null result can be taken as lack of memory.
  auto* p = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  if (p && v && n > 0) std::memcpy(p, v, sizeof(double) * static_cast<std::size_t>(n));
  return p;
}

// The results of the extended model E as results of the user's model M.
int copy_results(SolverModel* M, SolverModel* E) {
  SolverEnv* env = M->Env;
  const int n = M->Data->NumVars, m = M->Data->NumConstrs;
  // The old results go first and the new store is hung on M at once. A later failure returns
  // without freeing it, because M already owns what has been copied.
  model_free_solution_record(M);
  if (int rc = savedsols_create(env, &M->Saved); rc != 0) return rc;
  SavedSolutionStore* out = M->Saved;
  const SavedSolutionStore* in = E->Saved;
  // Without a store E has only a status to pass on, and M then gets a store holding just that.
  if (!in) {
    out->Status = E->Status;
    M->Status = E->Status;
    return 0;
  }
  out->Status = in->Status;
  out->ObjVal = in->ObjVal;
  out->ObjBound = in->ObjBound;
  out->ObjBoundC = in->ObjBoundC;
  out->PoolObjBound = in->PoolObjBound;
  out->NodeCount = in->NodeCount;
  out->OpenNodeCount = in->OpenNodeCount;
  out->TOpen = in->TOpen;
  out->FirstSolNode = in->FirstSolNode;
  out->SolCount = in->SolCount;
  out->IterCount = in->IterCount;
  out->IterCount0 = in->IterCount0;
  out->BarIterCount = in->BarIterCount;
  out->Threads = in->Threads;
  out->MIPGap = in->MIPGap;
  out->ConcurrentJobs = in->ConcurrentJobs;
  out->DistributedJobs = in->DistributedJobs;
  out->BestObj = in->BestObj;
  if (in->X && !(out->X = cut_copy(env, in->X, n))) return QRX_ERROR_OUT_OF_MEMORY;
  if (in->Count > 0) {
    const auto c = static_cast<std::size_t>(in->Count);
    out->Vectors = static_cast<double**>(malloc_calloc(env, c, sizeof(double*)));
    out->Sums = static_cast<double*>(malloc_calloc(env, c, sizeof(double)));
    out->Objs = static_cast<double*>(malloc_calloc(env, c, sizeof(double)));
    if (!out->Vectors || !out->Sums || !out->Objs) return QRX_ERROR_OUT_OF_MEMORY;
    out->Capacity = in->Count;
    for (int k = 0; k < in->Count; ++k) {
      if (!(out->Vectors[k] = cut_copy(env, in->Vectors[k], n))) return QRX_ERROR_OUT_OF_MEMORY;
      // The stored sums cover E's columns and would not fit the shortened vectors, so they are
      // marked as not available.
      out->Sums[k] = kNotAvailable;
      out->Objs[k] = in->Objs[k];
      // The count grows with each finished copy, so after a failure it covers just the vectors
      // that exist.
      out->Count = k + 1;
    }
    out->LargestCount = in->Count;
  }
  if (in->ScenCount > 0) {
    const auto c = static_cast<std::size_t>(in->ScenCount);
    out->ScenVectors = static_cast<double**>(malloc_calloc(env, c, sizeof(double*)));
    out->ScenObjs = static_cast<double*>(malloc_calloc(env, c, sizeof(double)));
    if (!out->ScenVectors || !out->ScenObjs) return QRX_ERROR_OUT_OF_MEMORY;
    out->ScenCount = in->ScenCount;
    out->ScenFirstCol = -1;
    for (int k = 0; k < in->ScenCount; ++k) {
      out->ScenObjs[k] = in->ScenObjs[k];
      // A null vector stays null for its scenario; testing the source first keeps this case apart
      // from a failed copy.
      if (in->ScenVectors[k] && !(out->ScenVectors[k] = cut_copy(env, in->ScenVectors[k], n)))
        return QRX_ERROR_OUT_OF_MEMORY;
    }
  }

  // Slacks of the user's rows from its own rows and X: a row that became an indicator
  // constraint in E no longer sits at its position there.
  double* slack = nullptr;
  if (out->X) {
    if (!M->Stats) {
      M->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
      if (!M->Stats) return QRX_ERROR_OUT_OF_MEMORY;
      model_clear_solve_stats(env, M->Stats);
    }
    // The slack array of an earlier optimize is replaced. The new one has m + 1 entries, so it is
    // non-null even for a model without rows and the check below means lack of memory only.
    malloc_free(env, M->Stats->Extra);
    M->Stats->Extra = slack = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
    if (!slack) return QRX_ERROR_OUT_OF_MEMORY;
    if (m > 0) quality_constr_slacks(M, out->X, slack, 1);
  }
  const auto bind = [&](const char* name, void* address) { attributes_bind_value(M, name, address); };
  // The old bindings point into the store that was freed above, so they are dropped before the new
  // addresses are set.
  attributes_unbind_results(M);
  bind("ObjVal", out->SolCount > 0 ? &out->ObjVal : nullptr);
  // For arrays the address of the pointer is bound, for single values the address of the value
  // itself. A null address stands for a result that does not exist, such as ObjVal without a
  // solution.
  bind("X", out->X ? &out->X : nullptr);
  bind("Slack", slack ? &M->Stats->Extra : nullptr);
  bind("ObjBound", &out->ObjBound);
  bind("ObjBoundC", &out->ObjBoundC);
  bind("PoolObjBound", &out->PoolObjBound);
  bind("MIPGap", &out->MIPGap);
  bind("NodeCount", &out->NodeCount);
  bind("OpenNodeCount", &out->OpenNodeCount);
  bind("TOpen", &out->TOpen);
  bind("IterCount", &out->IterCount);
  bind("IterCount0", &out->IterCount0);
  bind("BarIterCount", &out->BarIterCount);
  // Read through their getters: the rows are not unbound when the store goes.
  bind("SolCount", nullptr);
  bind("FirstSolNode", nullptr);
  M->Status = out->Status;
  return 0;
}

// The objective terms d x_j y_s of changed objective coefficients, made linear for the
// search, which takes no product of columns in the objective: each becomes a column
// w = x_j y_s with objective d, appended after the indicators so that the scenario
// marker still holds. With x_j bounded four rows hold w to the product (exact for a
// binary y_s); otherwise two indicator constraints do (y_s = 1: w = x_j, y_s = 0:
// w = 0). Other quadratic terms stay. Once done, no such term is left, so a kept
// extended model is made linear once.
int linearize_indicator_terms(SolverModel* E) {
  int first = -1;
  const int S = scenarios_marker(E, &first);
  int nq = 0;
  if (int rc = QRXgetintattr(E, "NumQNZs", &nq); rc != 0) return rc;
  if (S <= 0 || nq <= 0) return 0;
  SolverEnv* env = E->Env;
  EnvVector<int> qrow(static_cast<std::size_t>(nq), 0, EnvAllocator<int>(env));
  EnvVector<int> qcol(static_cast<std::size_t>(nq), 0, EnvAllocator<int>(env));
  EnvVector<double> qval(static_cast<std::size_t>(nq), 0.0, EnvAllocator<double>(env));
  if (int rc = QRXgetq(E, &nq, qrow.data(), qcol.data(), qval.data()); rc != 0) return rc;
  const auto indicator = [&](int j) { return j >= first && j < first + S; };
  // The products in the order first met, each pair once (x then y).
  EnvVector<int> px{EnvAllocator<int>(env)}, py{EnvAllocator<int>(env)};
  EnvVector<double> pd{EnvAllocator<double>(env)};
  EnvVector<int> keep_r{EnvAllocator<int>(env)}, keep_c{EnvAllocator<int>(env)};
  EnvVector<double> keep_v{EnvAllocator<double>(env)};
  for (int k = 0; k < nq; ++k) {
    const int r = qrow[static_cast<std::size_t>(k)], c = qcol[static_cast<std::size_t>(k)];
    const double v = qval[static_cast<std::size_t>(k)];
    // Products of two indicators or of two ordinary columns are not scenario terms; they are set
    // aside and put back unchanged.
    if (indicator(r) == indicator(c)) {
      keep_r.push_back(r);
      keep_c.push_back(c);
      keep_v.push_back(v);
      continue;
    }
    // A term can be stored in either order, so the pair is normalized to ordinary column and
    // indicator. Entries (x, y) with 2 and (y, x) with 3 add up to one product with coefficient 5,
    // and hence to one new column.
    const int x = indicator(r) ? c : r, y = indicator(r) ? r : c;
    std::size_t t = 0;
    while (t < px.size() && !(px[t] == x && py[t] == y)) ++t;
    if (t == px.size()) {
      px.push_back(x);
      py.push_back(y);
      pd.push_back(0.0);
    }
    pd[t] += v;
  }
  // Returns before the quadratic part is touched, so a model without such products is not
  // modified.
  if (px.empty()) return 0;
  // The whole quadratic objective is removed and the terms set aside are added again, since the
  // products to drop are mixed in with the others.
  if (int rc = QRXdelq(E); rc != 0) return rc;
  if (!keep_v.empty())
    if (int rc = QRXaddqpterms(E, static_cast<int>(keep_v.size()), keep_r.data(), keep_c.data(), keep_v.data());
        rc != 0)
      return rc;
  int base = 0;
  if (int rc = QRXupdatemodel(E); rc != 0) return rc;
  // Read after the update, so that base is the position the first new column will get; product t
  // then becomes column base + t.
  if (int rc = QRXgetintattr(E, "NumVars", &base); rc != 0) return rc;
  const std::size_t T = px.size();
  EnvVector<double> lx(T, 0.0, EnvAllocator<double>(env)), ux(T, 0.0, EnvAllocator<double>(env));
  EnvVector<double> lw(T, 0.0, EnvAllocator<double>(env)), uw(T, 0.0, EnvAllocator<double>(env));
  for (std::size_t t = 0; t < T; ++t) {
    if (int rc = QRXgetdblattrelement(E, "LB", px[t], &lx[t]); rc != 0) return rc;
    if (int rc = QRXgetdblattrelement(E, "UB", px[t], &ux[t]); rc != 0) return rc;
    const bool bounded = lx[t] > -kInfBound && ux[t] < kInfBound;
    // The range of w must include 0, the value it takes for y_s = 0. For x in [2, 5] it is [0, 5],
    // for x in [-3, -1] it is [-3, 0]. If either bound of x is infinite, w is left free and the
    // indicator constraints below tie it down.
    lw[t] = bounded ? std::min(0.0, lx[t]) : -kInfBound;
    uw[t] = bounded ? std::max(0.0, ux[t]) : kInfBound;
  }
  if (int rc = QRXaddvars(E, static_cast<int>(T), 0, nullptr, nullptr, nullptr, pd.data(), lw.data(), uw.data(),
                          nullptr, nullptr);
      rc != 0)
    return rc;
  if (int rc = QRXupdatemodel(E); rc != 0) return rc;
  for (std::size_t t = 0; t < T; ++t) {
    const int w = base + static_cast<int>(t), x = px[t], y = py[t];
    const double l = lx[t], u = ux[t];
    if (l > -kInfBound && u < kInfBound) {
      // w <= u y, w >= l y, w <= x - l (1 - y), w >= x - u (1 - y).
      int iy[] = {w, y}, ixy[] = {w, x, y};
      // With x in [2, 5], y = 1 turns the third and fourth row into w <= x and w >= x, so w = x.
      // With y = 0 the first two become w <= 0 and w >= 0, so w = 0, and the other two, w <= x - 2
      // and w >= x - 5, hold for any x in its range.
      double a1[] = {1, -u}, a2[] = {1, -l}, a3[] = {1, -1, -l}, a4[] = {1, -1, -u};
      if (int rc = QRXaddconstr(E, 2, iy, a1, '<', 0.0, nullptr); rc != 0) return rc;
      if (int rc = QRXaddconstr(E, 2, iy, a2, '>', 0.0, nullptr); rc != 0) return rc;
      if (int rc = QRXaddconstr(E, 3, ixy, a3, '<', -l, nullptr); rc != 0) return rc;
      if (int rc = QRXaddconstr(E, 3, ixy, a4, '>', -u, nullptr); rc != 0) return rc;
    } else {
      // These four rows use the bounds as coefficients, which an infinite bound rules out, so the
      // two cases of y_s are stated as separate constraints.
      int iwx[] = {w, x}, iw[] = {w};
      double same[] = {1, -1}, one[] = {1};
      if (int rc = QRXaddgenconstrIndicator(E, nullptr, y, 1, 2, iwx, same, '=', 0.0); rc != 0) return rc;
      if (int rc = QRXaddgenconstrIndicator(E, nullptr, y, 0, 1, iw, one, '=', 0.0); rc != 0) return rc;
    }
  }
  return QRXupdatemodel(E);
}

}  // namespace

int scenarios_optimize(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  // Refused before anything is built, so no extended model is left on the user's model in this
  // case.
  if (multiobj_is_multiobj(model)) {
    log_printf(env, "Multi-scenario optimization with multi-objectives is not supported\n");
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Multi-scenario with multi-objectives");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  log_printf(env, "\n");
  log_printf(env, "Solving a multi-scenario model with %d scenarios...\n", model->Data->NumScenarios);
  log_printf(env, "\n");
  // The model stays on the user's model after the solve, and scenarios_get_scennobjbound() can
  // still ask it for bounds. The work of building it is added to the timer when there is one.
  if (int rc = scenarios_build_extended(model, &model->ScenarioModel, timer ? &timer->work : nullptr); rc != 0)
    return rc;
  SolverModel* E = model->ScenarioModel;
  E->RemoteId = model->RemoteId;
  // A kept extended model solves under the user's settings of this optimize.
  if (int rc = param_copy_all(E->Env, env); rc != 0) return rc;
  // This must follow the copy of the parameters, which would bring the user's value back. The
  // decision to write is taken from the user's environment below.
  param_int<kParDump>(E->Env) = 0;
  // The bundle is written before the products are made linear, so a freshly built model is written
  // with its x_j y_s terms still in the objective.
  if (param_int<kParDump>(env) != 0)
    if (int rc = io_write_model_bundle(E, "multiscenario"); rc != 0) return rc;
  if (int rc = querycb_inherit_callbacks(env, E->Env, E); rc != 0) return rc;
  if (int rc = linearize_indicator_terms(E); rc != 0) return rc;
  if (int rc = solve_model(E, timer); rc != 0) return rc;
  // Runs between the solve and copy_results(), which takes the per-scenario vectors and objective
  // values from E's store.
  if (int rc = scenarios_save_results(E); rc != 0) return rc;
  return copy_results(model, E);
}

int scenarios_get_scennobjbound(SolverModel* model, double* value) {
  *value = kNotAvailable;
  // The value was set to kNotAvailable first, so a caller that gets an error here still finds a
  // defined result.
  if (int rc = scenarios_check_result(model); rc != 0) return rc;
  // The search the extended model keeps knows the bound of a scenario it has not
  // solved (a limit stopped it); a solved scenario's bound is its objective value.
  const int k = param_int<kRowScenarioNumber>(model->Env);
  const SavedSolutionStore* st = model->Saved;
  // A scenario without a stored entry counts as infinite, so the minimum below falls back to the
  // bound from the search.
  const double e = st && k < st->ScenCount ? st->ScenObjs[k] : kInf;
  const double b = scenarios_kept_bound(scenarios_result_model(model), k);
  *value = model->Data->ObjSense * std::min({e, b, kInf});
  return 0;
}
