// Model copies: every model file of the test data and generated models holding every
// part are copied and read back identical through the public read-back calls, with the
// same Fingerprint; LPs solve to the same optimum; the switches of the copy core, the
// pending-changes warning and the remote and recording branches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/transform.h"
#include "log_lines.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "quiet_env.h"
#include "quorix_c.h"

namespace {

using Env = testenv::QuietEnv;
// Root of the test data, a macro the build has to define; CopyFile appends a slash and the path of
// its case.
const std::string kData = QRX_TEST_DATA_DIR;

// The readers here use EXPECT because gtest's ASSERT macros only work in functions returning void.
// A failed read is therefore recorded and the caller goes on with the preset -7.
int iattr(QRXmodel* m, const char* name) {
  int v = -7;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

double dattr(QRXmodel* m, const char* name) {
  double v = -7;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name << ": " << QRXgetmerrormsg(m);
  return v;
}

// A null string reads as empty, so an unset name and an empty one compare equal.
std::string sattr(QRXmodel* m, const char* name) {
  char* v = nullptr;
  EXPECT_EQ(QRXgetstrattr(m, name, &v), 0) << name;
  return v ? v : "";
}

// With n 0 the library is not called and the result is empty, so a model without rows or quadratic
// constraints passes through the same comparisons. The other array readers below do the same.
std::vector<double> darray(QRXmodel* m, const char* name, int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (n > 0) {
    EXPECT_EQ(QRXgetdblattrarray(m, name, 0, n, v.data()), 0) << name;
  }
  return v;
}

std::vector<int> iarray(QRXmodel* m, const char* name, int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  if (n > 0) {
    EXPECT_EQ(QRXgetintattrarray(m, name, 0, n, v.data()), 0) << name;
  }
  return v;
}

// The '?' filler stands for no variable type or sense used in this file, so an entry the call left
// unwritten shows up in a failure message.
std::string carray(QRXmodel* m, const char* name, int n) {
  std::string v(static_cast<std::size_t>(n), '?');
  if (n > 0) {
    EXPECT_EQ(QRXgetcharattrarray(m, name, 0, n, v.data()), 0) << name;
  }
  return v;
}

// The call hands out pointers to strings; they are turned into std::string at once, so the result
// does not depend on what later happens to the model. Null entries become empty strings.
std::vector<std::string> strarray(QRXmodel* m, const char* name, int n) {
  std::vector<char*> raw(static_cast<std::size_t>(n), nullptr);
  if (n > 0) {
    EXPECT_EQ(QRXgetstrattrarray(m, name, 0, n, raw.data()), 0) << name;
  }
  std::vector<std::string> v;
  for (char* s : raw) v.emplace_back(s ? s : "");
  return v;
}

// The matrix row-wise, as one list of (begin, index, value).
struct Rows {
  // beg has one entry more than there are rows, and ind and val one more than there are nonzeros.
  // These spare slots start as 0 on both sides, so the defaulted comparison is not upset by them.
  std::vector<int> beg, ind;
  std::vector<double> val;
  bool operator==(const Rows&) const = default;
};
// Reads in two steps: a call with null arrays yields the nonzero count, then a second call fills
// arrays of that size. With no rows, the result is just beg = {0}.
Rows rows(QRXmodel* m, int count) {
  Rows r;
  int nz = 0;
  r.beg.resize(static_cast<std::size_t>(count) + 1);
  if (count == 0) return r;
  EXPECT_EQ(QRXgetconstrs(m, &nz, nullptr, nullptr, nullptr, 0, count), 0);
  // The extra entry keeps data() non-null when there are no nonzeros; an empty vector may return
  // null, which is what the sizing call passes.
  r.ind.resize(static_cast<std::size_t>(nz) + 1);
  r.val.resize(static_cast<std::size_t>(nz) + 1);
  EXPECT_EQ(QRXgetconstrs(m, &nz, r.beg.data(), r.ind.data(), r.val.data(), 0, count), 0);
  return r;
}

// Everything a user reads back of a model, except its name and its side arrays.
void expect_same(QRXmodel* a, QRXmodel* b) {
  // The counts come first because everything below sizes its reads of both models by the counts of
  // a. A difference is recorded here but does not stop the comparison.
  for (const char* name : {"NumVars", "NumConstrs", "NumNZs", "NumQNZs", "NumQCNZs", "NumSOS",
                           "NumQConstrs", "NumGenConstrs", "NumIntVars", "NumBinVars",
                           "NumPWLObjVars", "ModelSense", "NumObj", "NumScenarios", "Fingerprint"})
    EXPECT_EQ(iattr(a, name), iattr(b, name)) << name;
  EXPECT_EQ(dattr(a, "ObjCon"), dattr(b, "ObjCon"));
  const int n = iattr(a, "NumVars"), m = iattr(a, "NumConstrs");
  // Values are compared with ==, without a tolerance: a copy has to return the very same doubles,
  // infinite bounds included, even if its source is held scaled.
  for (const char* name : {"Obj", "LB", "UB"}) EXPECT_EQ(darray(a, name, n), darray(b, name, n)) << name;
  EXPECT_EQ(darray(a, "RHS", m), darray(b, "RHS", m));
  EXPECT_EQ(carray(a, "VType", n), carray(b, "VType", n));
  EXPECT_EQ(carray(a, "Sense", m), carray(b, "Sense", m));
  EXPECT_EQ(strarray(a, "VarName", n), strarray(b, "VarName", n));
  EXPECT_EQ(strarray(a, "ConstrName", m), strarray(b, "ConstrName", m));
  EXPECT_EQ(strarray(a, "VTag", n), strarray(b, "VTag", n));
  EXPECT_EQ(iarray(a, "Lazy", m), iarray(b, "Lazy", m));
  EXPECT_TRUE(rows(a, m) == rows(b, m));

  // The quadratic objective is sized on both sides first. The counts must agree before the arrays
  // are filled, since the buffers for b take their size from a. The order of the terms has to
  // match as well.
  int qa = 0, qb = 0;
  ASSERT_EQ(QRXgetq(a, &qa, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXgetq(b, &qb, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(qa, qb);
  std::vector<int> ra(static_cast<std::size_t>(qa) + 1), ca(ra.size()), rb(ra.size()), cb(ra.size());
  std::vector<double> va(ra.size()), vb(ra.size());
  ASSERT_EQ(QRXgetq(a, &qa, ra.data(), ca.data(), va.data()), 0);
  ASSERT_EQ(QRXgetq(b, &qb, rb.data(), cb.data(), vb.data()), 0);
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(va, vb);

  const int nqc = iattr(a, "NumQConstrs");
  EXPECT_EQ(carray(a, "QCSense", nqc), carray(b, "QCSense", nqc));
  EXPECT_EQ(darray(a, "QCRHS", nqc), darray(b, "QCRHS", nqc));
  EXPECT_EQ(strarray(a, "QCName", nqc), strarray(b, "QCName", nqc));
  for (int k = 0; k < nqc; ++k) {
    // Each quadratic constraint has two independent sizes, linear terms (la, lb) and quadratic
    // terms (na, nb). In every_part "ball" has 2 and 2, while "floor" has 0 and 1, so its linear
    // arrays hold only the spare entry.
    int la = 0, lb = 0, na = 0, nb = 0;
    ASSERT_EQ(QRXgetqconstr(a, k, &la, nullptr, nullptr, &na, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXgetqconstr(b, k, &lb, nullptr, nullptr, &nb, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(la, lb);
    ASSERT_EQ(na, nb);
    std::vector<int> ia(static_cast<std::size_t>(la) + 1), ib(ia.size());
    std::vector<double> xa(ia.size()), xb(ia.size());
    std::vector<int> pa(static_cast<std::size_t>(na) + 1), pb(pa.size()), sa(pa.size()), sb(pa.size());
    std::vector<double> ya(pa.size()), yb(pa.size());
    ASSERT_EQ(QRXgetqconstr(a, k, &la, ia.data(), xa.data(), &na, pa.data(), sa.data(), ya.data()), 0);
    ASSERT_EQ(QRXgetqconstr(b, k, &lb, ib.data(), xb.data(), &nb, pb.data(), sb.data(), yb.data()), 0);
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(xa, xb);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(ya, yb);
  }

  const int nsos = iattr(a, "NumSOS");
  if (nsos > 0) {
    int ma = 0, mb = 0;
    ASSERT_EQ(QRXgetsos(a, &ma, nullptr, nullptr, nullptr, nullptr, 0, nsos), 0);
    ASSERT_EQ(QRXgetsos(b, &mb, nullptr, nullptr, nullptr, nullptr, 0, nsos), 0);
    ASSERT_EQ(ma, mb);
    // One type and one start per set, then the members of all sets in a row. The two sets of
    // every_part give starts 0 and 2 and five members in total.
    std::vector<int> ta(static_cast<std::size_t>(nsos)), tb(ta.size()), ba(ta.size()), bb(ta.size());
    std::vector<int> ia(static_cast<std::size_t>(ma)), ib(ia.size());
    std::vector<double> wa(ia.size()), wb(ia.size());
    ASSERT_EQ(QRXgetsos(a, &ma, ta.data(), ba.data(), ia.data(), wa.data(), 0, nsos), 0);
    ASSERT_EQ(QRXgetsos(b, &mb, tb.data(), bb.data(), ib.data(), wb.data(), 0, nsos), 0);
    EXPECT_EQ(ta, tb);
    EXPECT_EQ(ba, bb);
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(wa, wb);
  }

  const int ngc = iattr(a, "NumGenConstrs");
  // General constraints are read back directly only by type and name; their operands are not
  // compared one by one here.
  EXPECT_EQ(iarray(a, "GenConstrType", ngc), iarray(b, "GenConstrType", ngc));
  EXPECT_EQ(strarray(a, "GenConstrName", ngc), strarray(b, "GenConstrName", ngc));

  // Point counts are asked for column by column, and a column without a piecewise-linear objective
  // reports 0 and is skipped. In every_part only column 6 has one, with 3 points.
  for (int j = 0; j < n; ++j) {
    int pa = 0, pb = 0;
    ASSERT_EQ(QRXgetpwlobj(a, j, &pa, nullptr, nullptr), 0);
    ASSERT_EQ(QRXgetpwlobj(b, j, &pb, nullptr, nullptr), 0);
    ASSERT_EQ(pa, pb) << j;
    if (pa == 0) continue;
    std::vector<double> xa(static_cast<std::size_t>(pa)), ya(xa.size()), xb(xa.size()), yb(xa.size());
    ASSERT_EQ(QRXgetpwlobj(a, j, &pa, xa.data(), ya.data()), 0);
    ASSERT_EQ(QRXgetpwlobj(b, j, &pb, xb.data(), yb.data()), 0);
    EXPECT_EQ(xa, xb);
    EXPECT_EQ(ya, yb);
  }

  // Each objective and each scenario, read with the selecting parameter on both sides.
  QRXenv* ea = QRXgetenv(a);
  QRXenv* eb = QRXgetenv(b);
  // The ObjN attributes refer to the objective chosen by ObjNumber, so both environments are moved
  // together. The second condition skips models with a single objective; with NumObj 2 the loop
  // runs for 0 and 1. The parameter stays at the last index afterwards, on the source too.
  for (int o = 0; o < iattr(a, "NumObj") && iattr(a, "NumObj") > 1; ++o) {
    ASSERT_EQ(QRXsetintparam(ea, "ObjNumber", o), 0);
    ASSERT_EQ(QRXsetintparam(eb, "ObjNumber", o), 0);
    EXPECT_EQ(darray(a, "ObjN", n), darray(b, "ObjN", n)) << o;
    for (const char* name : {"ObjNCon", "ObjNWeight", "ObjNAbsTol", "ObjNRelTol"})
      EXPECT_EQ(dattr(a, name), dattr(b, name)) << name << o;
    EXPECT_EQ(iattr(a, "ObjNPriority"), iattr(b, "ObjNPriority"));
    EXPECT_EQ(sattr(a, "ObjNName"), sattr(b, "ObjNName"));
  }
  // Works like the loop above with ScenarioNumber as selector, and does nothing for a model
  // without scenarios. Bounds and objective are read per column, right-hand sides per row.
  for (int k = 0; k < iattr(a, "NumScenarios"); ++k) {
    ASSERT_EQ(QRXsetintparam(ea, "ScenarioNumber", k), 0);
    ASSERT_EQ(QRXsetintparam(eb, "ScenarioNumber", k), 0);
    for (const char* name : {"ScenNLB", "ScenNUB", "ScenNObj"})
      EXPECT_EQ(darray(a, name, n), darray(b, name, n)) << name << k;
    EXPECT_EQ(darray(a, "ScenNRHS", m), darray(b, "ScenNRHS", m)) << k;
    EXPECT_EQ(sattr(a, "ScenNName"), sattr(b, "ScenNName"));
  }
}

// A copy made through the public call, checked against its source.
QRXmodel* checked_copy(QRXmodel* m) {
  // The caller owns the result and must free it. Null comes back when the copy failed, already
  // recorded as a failure, so tests that go on to use the pointer need to allow for that.
  QRXmodel* c = QRXcopymodel(m);
  EXPECT_NE(c, nullptr) << QRXgetmerrormsg(m);
  if (!c) return nullptr;
  // A copy starts out as merely loaded even when its source has been solved.
  EXPECT_EQ(iattr(c, "Status"), QRX_LOADED);
  // A failed ASSERT inside expect_same only leaves that function, so the copy is still returned
  // and can be freed.
  expect_same(m, c);
  return c;
}

// ---------------------------------------------------------------- generated models

// max 2x0 + x1 + 0.5 x2 (+ pieces) with rows of every sense, a free-below column, an
// integer column with fractional bounds, binaries, semi-variables, a quadratic objective,
// quadratic and bilinear constraints, SOS of both types, general constraints of several
// kinds, a piecewise-linear objective, names, tags and lazy flags.
QRXmodel* every_part(QRXenv* env) {
  // Columns are numbered in the order of names: x0 to x5 are 0 to 5, y is 6 and s is 7. The index
  // arrays below rely on this, and tests refer to the same numbers.
  QRXmodel* m = nullptr;
  double obj[] = {2, 1, 0.5, 0, 0, -1, 0, 0};
  double lb[] = {0, -1.5, 0, 2, 1, -QRX_INFINITY, 0, -3};
  double ub[] = {10, 4.5, 1, 5, 6, 3, 20, -1};
  char vtype[] = {'C', 'I', 'B', 'S', 'N', 'C', 'C', 'S'};
  const char* names[] = {"x0", "x1", "x2", "x3", "x4", "x5", "y", "s"};
  EXPECT_EQ(QRXnewmodel(env, &m, "parts", 8, obj, lb, ub, vtype, const_cast<char**>(names)), 0);
  // The rows are x0 + 2 x1 - x5 <= 8, then 3 x0 + x2 + x3 >= 1, then x4 - 2 y = 2. b carries a
  // fourth entry, 8, the end of the last row.
  int b[] = {0, 3, 6, 8}, ind[] = {0, 1, 5, 0, 2, 3, 4, 6};
  double val[] = {1, 2, -1, 3, 1, 1, 1, -2};
  char sense[] = {'<', '>', '='};
  double rhs[] = {8, 1, 2};
  const char* cn[] = {"le", "ge", "eq"};
  EXPECT_EQ(QRXaddconstrs(m, 3, 8, b, ind, val, sense, rhs, const_cast<char**>(cn)), 0);
  // Adds -x0^2 + 0.5 x0 x1 - 2 x1^2 to the objective.
  int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
  double qv[] = {-1, 0.5, -2};
  EXPECT_EQ(QRXaddqpterms(m, 3, qr, qc, qv), 0);
  // "ball" is x0 - x5 + x0^2 + x1^2 <= 9. "floor" reuses only the first quadratic term and has no
  // linear part: x0^2 >= -1.
  int li[] = {0, 5};
  double lv[] = {1, -1};
  int qqr[] = {0, 1}, qqc[] = {0, 1};
  double qqv[] = {1, 1};
  EXPECT_EQ(QRXaddqconstr(m, 2, li, lv, 2, qqr, qqc, qqv, '<', 9, "ball"), 0);
  EXPECT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, qqr, qqc, qqv, '>', -1, "floor"), 0);
  // A set of type 1 over x0 and y, and one of type 2 over x3, x4 and y. sb holds the starts 0 and
  // 2 within the five members.
  int st[] = {1, 2}, sb[] = {0, 2}, si[] = {0, 6, 3, 4, 6};
  double sw[] = {1, 2, 1, 2, 3};
  EXPECT_EQ(QRXaddsos(m, 2, 5, st, sb, si, sw), 0);
  // The four general constraints from here on are what lets EveryPartReadsBackIdentical ask for
  // more than 3.
  int mx[] = {0, 6};
  EXPECT_EQ(QRXaddgenconstrMax(m, "mx", 5, 2, mx, 1.5), 0);
  int ii[] = {0, 6};
  double iv[] = {1, 1};
  EXPECT_EQ(QRXaddgenconstrIndicator(m, "ind", 2, 1, 2, ii, iv, '<', 7), 0);
  double px[] = {0, 1, 2}, py[] = {0, 1, 4};
  EXPECT_EQ(QRXaddgenconstrPWL(m, "pwl", 0, 6, 3, px, py), 0);
  EXPECT_EQ(QRXaddgenconstrExp(m, "exp", 6, 0, "FuncPieces=10"), 0);
  // The objective piece on y rises with slope 1 up to 5 and with slope 0.2 from there to 20, where
  // it reaches 8.
  double ox[] = {0, 5, 20}, oy[] = {0, 5, 8};
  EXPECT_EQ(QRXsetpwlobj(m, 6, 3, ox, oy), 0);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  EXPECT_EQ(QRXsetdblattr(m, "ObjCon", 2.5), 0);
  // Bounds set through attributes escape the rounding that loading gives integer columns.
  EXPECT_EQ(QRXsetdblattrelement(m, "UB", 1, 4.5), 0);
  // Until this update the columns and rows above are only pending. The core call and the per-row
  // attributes below refer to them by index, so they have to be in the model first.
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  // The bilinear row lives below the building calls: the nonconvex procedures make it.
  int bi[] = {5};
  double bv[] = {1};
  // The row is 2 x0 y + x5 <= 30. The tests look for its coefficient 2 and its linear column 5
  // again in the copies.
  EXPECT_EQ(lpchg_add_qconstr_core(QRXgetenv(m), m, 1, bi, bv, 0, 6, '<', 2.0, 30, "bl", 0), 0);
  int lazy[] = {0, 2, 1};
  EXPECT_EQ(QRXsetintattrarray(m, "Lazy", 0, 3, lazy), 0);
  // Only columns 0 and 5 get a tag, so the comparison of VTag covers set and unset entries side by
  // side.
  char* tags[] = {const_cast<char*>("t0"), const_cast<char*>("t5")};
  int tagged[] = {0, 5};
  EXPECT_EQ(QRXsetstrattrlist(m, "VTag", 2, tagged, tags), 0);
  char* qtag[] = {const_cast<char*>("q1")};
  int qtagged[] = {1};
  EXPECT_EQ(QRXsetstrattrlist(m, "QCTag", 1, qtagged, qtag), 0);
  // The attributes set since the first update are pending as well; a copy taken before this call
  // would lack them.
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  return m;
}

// Two objectives and two scenarios over a small LP, with a cone.
QRXmodel* objectives_and_scenarios(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[] = {1, 2, 0};
  double ub[] = {4, 4, 9};
  EXPECT_EQ(QRXnewmodel(env, &m, "multi", 3, obj, nullptr, ub, nullptr, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, ind, val, '>', 1, "cover"), 0);
  // The members are deliberately not in ascending order in this list, so a copy that sorted them
  // would be noticed.
  int cone[] = {2, 0, 1};
  EXPECT_EQ(QRXaddcone(m, 3, cone), 0);
  int i1[] = {1};
  double v1[] = {3};
  // "first" takes both entries of ind and val, x0 + x1 with constant 1; "second" is 3 x1 with
  // constant -2. Their priorities are 2 and 1, so every per-objective attribute differs in at
  // least one way from a default shared by both.
  EXPECT_EQ(QRXsetobjectiven(m, 0, 2, 1.0, 0.1, 0.01, "first", 1.0, 2, ind, val), 0);
  EXPECT_EQ(QRXsetobjectiven(m, 1, 1, 0.5, 0.0, 0.0, "second", -2.0, 1, i1, v1), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  // The scenarios are put into the model by an update of their own before the loop selects them
  // and sets their values.
  EXPECT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  QRXenv* menv = QRXgetenv(m);
  // Scenario 0, "low", gives column 0 the upper bound 2 and the row the right-hand side 0.5.
  // Scenario 1, "high", gives column 1 the upper bound 3 and the row the right-hand side 1. Mixing
  // up the two would change bounds, sides and names.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", k), 0);
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNUB", k, 2.0 + k), 0);
    EXPECT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 0, 0.5 * (k + 1)), 0);
    EXPECT_EQ(QRXsetstrattr(m, "ScenNName", k == 0 ? "low" : "high"), 0);
  }
  // Puts the selector back to the first scenario, so the model is not handed out pointing at the
  // last one.
  EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  return m;
}

TEST(Copy, EveryPartReadsBackIdentical) {
  Env e;
  QRXmodel* m = every_part(e.env);
  ASSERT_GT(iattr(m, "NumGenConstrs"), 3);
  // Makes sure the source really holds the fractional bound on its integer column. Had it been
  // rounded to 4, the comparison could not tell whether copying rounds bounds.
  ASSERT_EQ(darray(m, "UB", 8)[1], 4.5);
  QRXmodel* c = checked_copy(m);
  EXPECT_EQ(sattr(c, "ModelName"), "parts_copy");
  EXPECT_EQ(sattr(m, "ModelName"), "parts");
  // The bilinear row comes back as a bilinear row, not as a quadratic constraint.
  EXPECT_EQ(iattr(c, "NumQConstrs"), 2);
  // The public counts leave bilinear rows out, so the copy's internal data is looked at directly.
  ASSERT_EQ(c->Data->NumBilinear, 1);
  EXPECT_EQ(c->Data->BLCoef[0], 2.0);
  EXPECT_EQ(c->Data->NumCones, 0);
  // The copy is independent: changing it leaves the source alone.
  const int fp = iattr(m, "Fingerprint");
  // Changes the bound of x0 from 10 to 3 in the copy and applies it. Any array shared between the
  // two models would show in the source's fingerprint, taken just before.
  ASSERT_EQ(QRXsetdblattrelement(c, "UB", 0, 3.0), 0);
  ASSERT_EQ(QRXupdatemodel(c), 0);
  EXPECT_EQ(iattr(m, "Fingerprint"), fp);
  QRXfreemodel(c);
  QRXfreemodel(m);
}

TEST(Copy, ObjectivesScenariosAndConesReadBackIdentical) {
  Env e;
  QRXmodel* m = objectives_and_scenarios(e.env);
  // With fewer than two objectives expect_same would skip its loop over them, and the test would
  // pass without comparing any.
  ASSERT_EQ(iattr(m, "NumObj"), 2);
  QRXmodel* c = checked_copy(m);
  ASSERT_EQ(c->Data->NumCones, 1);
  EXPECT_EQ(std::vector<int>(c->Data->ConeMember, c->Data->ConeMember + 3), (std::vector<int>{2, 0, 1}));
  QRXfreemodel(c);
  QRXfreemodel(m);
}

TEST(Copy, SideArraysOnlyWithExtras) {
  Env e;
  QRXmodel* m = every_part(e.env);
  // These settings live in side arrays, which a plain copy drops and only the copy with extras
  // carries over.
  int prio[] = {3, 0, 1, 0, 0, 0, 0, 2};
  ASSERT_EQ(QRXsetintattrarray(m, "BranchPriority", 0, 8, prio), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "Start", 1, 2.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "VarHintVal", 0, 4.0), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "IISConstrForce", 2, 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);

  SolverModel* extras = nullptr;
  ASSERT_EQ(transform_copy_with_extras(m, m->Env, &extras), 0);
  // The fingerprint covers side arrays: it agrees here and differs for the plain copy below.
  // checked_copy, which demands equal fingerprints, therefore suits only sources without such
  // settings.
  EXPECT_EQ(iattr(extras, "Fingerprint"), iattr(m, "Fingerprint"));
  EXPECT_EQ(iarray(extras, "BranchPriority", 8), std::vector<int>(prio, prio + 8));
  EXPECT_EQ(darray(extras, "Start", 8), darray(m, "Start", 8));
  EXPECT_EQ(darray(extras, "VarHintVal", 8), darray(m, "VarHintVal", 8));
  EXPECT_EQ(iarray(extras, "IISConstrForce", 3), iarray(m, "IISConstrForce", 3));
  EXPECT_EQ(iattr(extras, "NumStart"), iattr(m, "NumStart"));
  // Absent on the source, absent on the copy.
  EXPECT_EQ(extras->Partition, nullptr);

  QRXmodel* plain = QRXcopymodel(m);
  ASSERT_NE(plain, nullptr);
  // The arrays are not allocated at all in the plain copy, yet reading the attribute still works
  // and yields the default 0 for each column.
  EXPECT_EQ(plain->BranchPriority, nullptr);
  EXPECT_EQ(plain->Starts, nullptr);
  EXPECT_EQ(iarray(plain, "BranchPriority", 8), std::vector<int>(8, 0));
  EXPECT_NE(iattr(plain, "Fingerprint"), iattr(m, "Fingerprint"));
  // Copies from the internal calls are released with model_free, which takes the address of the
  // pointer; those from the public call go to QRXfreemodel.
  model_free(&extras);
  QRXfreemodel(plain);
  QRXfreemodel(m);
}

TEST(Copy, SwitchesRelaxDropObjectiveAndTurnBilinearRowsQuadratic) {
  Env e;
  QRXmodel* m = every_part(e.env);

  // The relaxation makes every column continuous and drops SOS, general constraints and lazy
  // flags, but keeps the quadratic constraints.
  SolverModel* relaxed = nullptr;
  ASSERT_EQ(transform_relaxed_copy(m, &relaxed), 0);
  EXPECT_EQ(carray(relaxed, "VType", 8), std::string(8, 'C'));
  EXPECT_EQ(iattr(relaxed, "NumIntVars"), 0);
  // Semi-continuous [2, 5] and [-3, -1] take 0 into their range; the rest keeps its bounds.
  std::vector<double> lb = darray(m, "LB", 8), ub = darray(m, "UB", 8);
  // Column 4, semi-integer on [1, 6], is widened to [0, 6] in the same way. The integer x1 keeps
  // its fractional bounds -1.5 and 4.5.
  lb[3] = lb[4] = 0.0;
  ub[7] = 0.0;
  EXPECT_EQ(darray(relaxed, "LB", 8), lb);
  EXPECT_EQ(darray(relaxed, "UB", 8), ub);
  for (const char* name : {"NumSOS", "NumGenConstrs"}) EXPECT_EQ(iattr(relaxed, name), 0) << name;
  EXPECT_EQ(iarray(relaxed, "Lazy", 3), std::vector<int>(3, 0));
  EXPECT_EQ(iattr(relaxed, "NumQConstrs"), 2);
  model_free(&relaxed);

  // The feasibility copy loses the whole objective, linear, constant, quadratic and piecewise, and
  // its sense goes from maximize to 1. Constraints of all the kinds counted here stay, and so do
  // the lazy flags, unlike in the relaxation.
  SolverModel* feas = nullptr;
  ASSERT_EQ(transform_feasibility_copy(m, &feas), 0);
  EXPECT_EQ(iattr(feas, "ModelSense"), 1);
  EXPECT_EQ(darray(feas, "Obj", 8), std::vector<double>(8, 0.0));
  EXPECT_EQ(dattr(feas, "ObjCon"), 0.0);
  for (const char* name : {"NumQNZs", "NumPWLObjVars"}) EXPECT_EQ(iattr(feas, name), 0) << name;
  for (const char* name : {"NumSOS", "NumGenConstrs", "NumQConstrs", "NumConstrs"})
    EXPECT_EQ(iattr(feas, name), iattr(m, name)) << name;
  EXPECT_EQ(iarray(feas, "Lazy", 3), iarray(m, "Lazy", 3));
  model_free(&feas);

  SolverModel* quad = nullptr;
  ASSERT_EQ(transform_copy_bilinear_as_quadratic(m, m->Env, &quad), 0);
  // The bilinear row is appended after "ball" and "floor", which makes it number 2 of three
  // quadratic constraints.
  ASSERT_EQ(iattr(quad, "NumQConstrs"), 3);
  // Two entries per array are enough, as the row has one linear and one quadratic term.
  int nl = 0, nq = 0, lind[2], qrow[2], qcol[2];
  double lval[2], qval[2];
  ASSERT_EQ(QRXgetqconstr(quad, 2, &nl, lind, lval, &nq, qrow, qcol, qval), 0);
  EXPECT_EQ(nl, 1);
  EXPECT_EQ(lind[0], 5);
  ASSERT_EQ(nq, 1);
  EXPECT_EQ(qval[0], 2.0);
  EXPECT_EQ(strarray(quad, "QCName", 3)[2], "bl");
  model_free(&quad);
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- small LPs

// max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18, written with a '>' row and a column
// free below (z = -y): the optimum is 36 at (2, 6).
QRXmodel* lp1(QRXenv* env) {
  QRXmodel* m = nullptr;
  // Given by columns: x has 1 in row 0 and 3 in row 2, z has 2 in row 1 and -2 in row 2. The rows
  // read x <= 4, 2z >= -12 and 3x - 2z <= 18. At x = 2, z = -6 the last is 6 + 12 = 18 and the
  // objective 6 + 30 = 36.
  int beg[] = {0, 2}, len[] = {2, 2}, ind[] = {0, 2, 1, 2};
  double val[] = {1, 3, 2, -2}, obj[] = {3, -5}, rhs[] = {4, -12, 18};
  double lb[] = {0, -QRX_INFINITY}, ub[] = {QRX_INFINITY, 0};
  char sense[] = {'<', '>', '<'};
  EXPECT_EQ(QRXloadmodel(env, &m, "lp1", 2, 3, QRX_MAXIMIZE, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub,
                         nullptr, nullptr, nullptr),
            0);
  return m;
}

TEST(Copy, SolvedAndScaledSourceCopiesAndSolvesAlike) {
  Env e;
  QRXmodel* m = lp1(e.env);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(iattr(m, "Status"), QRX_OPTIMAL);
  // Read after the solve and before the copy, to show later that copying did not disturb what the
  // source reports.
  const std::vector<double> rhs = darray(m, "RHS", 3);
  // The solve left the data scaled with the free-below column negated.
  ASSERT_NE(m->Data->ColScale, nullptr);
  // Both checks are preconditions: without a scaled matrix and a negated column the test would not
  // reach the case it is about.
  ASSERT_EQ(m->Data->NegatedCols, 1);
  QRXmodel* c = checked_copy(m);
  // Copying has to leave the source in its scaled form, not merely give the right values to the
  // copy.
  EXPECT_NE(m->Data->ColScale, nullptr);
  EXPECT_EQ(m->Data->NegatedCols, 1);
  // The source reads as before and keeps its solution; the copy has none.
  EXPECT_EQ(darray(m, "RHS", 3), rhs);
  EXPECT_NEAR(dattr(m, "ObjVal"), 36.0, 1e-9);
  double v = 0;
  // The copy takes over no solution, so asking for its objective value is an error until it has
  // been optimized itself.
  EXPECT_EQ(QRXgetdblattr(c, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_EQ(QRXoptimize(c), 0);
  EXPECT_NEAR(dattr(c, "ObjVal"), 36.0, 1e-9);
  QRXfreemodel(c);
  QRXfreemodel(m);
}

TEST(Copy, PendingChangesAreLeftOutWithTwoWarningLines) {
  Env e;
  QRXmodel* m = lp1(e.env);
  testlog::LogLines log;
  // The console is switched off before output goes on, so the log lines reach the callback without
  // being printed.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetlogcallbackfunc(m, testlog::LogLines::callback, &log), 0);
  // Taken while nothing is pending, this copy shows that the warning stays away then, and gives
  // the fingerprint the later copy must match.
  QRXmodel* clean = QRXcopymodel(m);
  ASSERT_NE(clean, nullptr);
  EXPECT_FALSE(log.has("Warning: model has pending changes."));
  // Two kinds of pending change, a new column and a new bound on an existing one; neither is
  // followed by an update.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1.0, 0, 1, 'C', "late"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 2.0), 0);
  QRXmodel* c = QRXcopymodel(m);
  ASSERT_NE(c, nullptr);
  const int at = log.index_of("Warning: model has pending changes.");
  ASSERT_GE(at, 0);
  // The second line is read by position, so it has to exist before it is accessed.
  ASSERT_LT(at + 1, static_cast<int>(log.lines.size()));
  EXPECT_EQ(log.lines[static_cast<std::size_t>(at) + 1], "New model does not contain these changes.");
  // The copy has the two original columns, not three, and the bound of column 0 is still infinite,
  // not 2.
  EXPECT_EQ(iattr(c, "NumVars"), 2);
  EXPECT_EQ(darray(c, "UB", 2)[0], QRX_INFINITY);
  EXPECT_EQ(iattr(c, "Fingerprint"), iattr(clean, "Fingerprint"));
  QRXfreemodel(clean);
  QRXfreemodel(c);
  QRXfreemodel(m);
}

TEST(Copy, RefusalsAndStandIns) {
  Env e;
  EXPECT_EQ(QRXcopymodel(nullptr), nullptr);
  QRXmodel* m = lp1(e.env);
  // A model on a compute server is copied there; this build has no remote services.
  m->RemoteId = 1;
  EXPECT_EQ(QRXcopymodel(m), nullptr);
  SolverModel* out = nullptr;
  EXPECT_EQ(transform_copy_model(m, m->Env, &out), QRX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(transform_copy_variant(m, m->Env, &out, 1), QRX_ERROR_NOT_SUPPORTED);
  // Back to a local model; otherwise each copy below would be refused as remote.
  m->RemoteId = 0;
  // No presolved model is attached yet, so there is nothing for this kind to copy.
  EXPECT_EQ(transform_copy_variant(m, m->Env, &out, kCopyPresolved), QRX_ERROR_DATA_NOT_AVAILABLE);
  // A kept presolved model (the model owns it) is what kind 1 copies.
  QRXmodel* pre = every_part(e.env);
  // From here on pre is released together with m, which is why the end of the test does not free
  // it.
  m->Presolved = pre;
  ASSERT_EQ(transform_copy_variant(m, m->Env, &out, kCopyPresolved), 0);
  EXPECT_EQ(iattr(out, "Fingerprint"), iattr(pre, "Fingerprint"));
  model_free(&out);
  EXPECT_EQ(transform_copy_variant(m, m->Env, &out, kCopyRelaxation), QRX_ERROR_DATA_NOT_AVAILABLE);
  // An unknown kind is not reported as an error: the code is 0 and out is null, so a caller has to
  // check the pointer as well as the code.
  EXPECT_EQ(transform_copy_variant(m, m->Env, &out, 7), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(transform_copy_variant(m, m->Env, &out, kCopyModel), 0);
  EXPECT_EQ(iattr(out, "Fingerprint"), iattr(m, "Fingerprint"));
  model_free(&out);
  // An unnamed model's copy.
  QRXmodel* anon = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &anon, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXmodel* c = QRXcopymodel(anon);
  ASSERT_NE(c, nullptr);
  // The suffix is added to an empty name, leaving just "_copy".
  EXPECT_EQ(sattr(c, "ModelName"), "_copy");
  QRXfreemodel(c);
  QRXfreemodel(anon);
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- model files

struct FileCase {
  const char* path;   // below tests/data
  // Becomes the test's name suffix, which gtest requires to be unique and made of letters, digits
  // and underscores; a file name with its dots would not do.
  const char* name;
  bool solve;         // solved on both sides (LP, MIP or QP) to the same optimum
};

class CopyFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(CopyFile, ReadsBackIdenticalAndSolvesAlike) {
  const FileCase& k = GetParam();
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + k.path).c_str(), &m), 0) << k.path;
  if (k.solve) {
    ASSERT_EQ(QRXoptimize(m), 0);
    ASSERT_EQ(iattr(m, "Status"), QRX_OPTIMAL);
  }
  // When solve is set, the copy is taken after the source was optimized, so expect_same also
  // checks that the scaled data reads back unscaled.
  QRXmodel* c = checked_copy(m);
  ASSERT_NE(c, nullptr);
  if (k.solve) {
    // The source was solved and scaled when it was copied.
    ASSERT_EQ(QRXoptimize(c), 0);
    ASSERT_EQ(iattr(c, "Status"), QRX_OPTIMAL);
    const double want = dattr(m, "ObjVal");
    // The tolerance is relative, but never below 1e-9: an optimum of 36 allows 3.6e-8, one of 0.5
    // allows 1e-9.
    EXPECT_NEAR(dattr(c, "ObjVal"), want, 1e-9 * std::max(1.0, std::fabs(want)));
  }
  QRXfreemodel(c);
  QRXfreemodel(m);
}

// Some models occur in two formats, such as afiro, kb2, flugpl and p0033. The prefix glpk_ keeps
// their test names apart.
INSTANTIATE_TEST_SUITE_P(
    Data, CopyFile,
    ::testing::Values(FileCase{"netlib/afiro.mps.gz", "afiro", true},
                      FileCase{"netlib/25fv47.mps.gz", "n25fv47", true},
                      FileCase{"netlib/boeing1.mps.gz", "boeing1", true},
                      FileCase{"netlib/bore3d.mps.gz", "bore3d", true},
                      FileCase{"netlib/degen2.mps.gz", "degen2", true},
                      FileCase{"netlib/e226.mps.gz", "e226", true},
                      FileCase{"netlib/kb2.mps.gz", "kb2", true},
                      FileCase{"netlib/pilot4.mps.gz", "pilot4", true},
                      FileCase{"netlib/recipe.mps.gz", "recipe", true},
                      FileCase{"lp/pilot.mps.gz", "pilot", true},
                      FileCase{"fixedmps/forplan.mps.gz", "forplan", true},
                      FileCase{"glpk/afiro.lp", "glpk_afiro", true},
                      FileCase{"glpk/kb2.lp", "glpk_kb2", true},
                      FileCase{"glpk/flugpl.lp", "glpk_flugpl", true},
                      FileCase{"glpk/p0033.lp", "glpk_p0033", true},
                      FileCase{"miplib/bell5.mps.gz", "bell5", true},
                      FileCase{"miplib/egout.mps.gz", "egout", true},
                      FileCase{"miplib/flugpl.mps.gz", "flugpl", true},
                      FileCase{"miplib/p0033.mps.gz", "p0033", true},
                      FileCase{"miplib/stein27.mps.gz", "stein27", true},
                      FileCase{"miplib/vpm2.mps.gz", "vpm2", true},
                      FileCase{"qp/cvxqp1_s.mps.gz", "cvxqp1_s", true},
                      FileCase{"qp/hs21.mps.gz", "hs21", true},
                      FileCase{"qp/qafiro.mps.gz", "qafiro", true}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

}  // namespace
