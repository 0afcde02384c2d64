// Internals of the model store: the stored form of loaded data, a busy model,
// the classification predicates, the model-data getters on scaled and negated
// data, and the shared utilities.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/attrget.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/misc.h"
#include "runtime/thread.h"
#include "runtime/querycb.h"

namespace {

// Builds small models through the C calls, then reads or edits the ModelData record behind them to
// check what is stored and how the getters and predicates turn it back into the caller's terms.
// Each test owns a quiet, started environment, and the model in it must be freed before that
// environment. DataFixture keeps this order by itself and gives the later tests a record to edit
// by hand. The busy tests set the model's flags directly instead of running a solve, and the
// utility tests mostly work on plain arrays.
struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    // Set between QRXemptyenv and QRXstartenv, so the start itself already runs with output off.
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

TEST(StoredForm, MaximisationAndGreaterRowsAreStoredNegated) {
  Env e;
  // max x + 2y + 3 s.t. 2x + y >= 4, x <= 1 (rows 0 and 1)
  int beg[] = {0, 2}, len[] = {2, 1}, ind[] = {0, 1, 0};
  double val[] = {2, 1, 1}, obj[] = {1, 2}, rhs[] = {4, 1};
  char sense[] = {'>', '<'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXloadmodel(e.env, &m, nullptr, 2, 2, -1, 3.0, obj, sense, rhs, beg, len, ind, val,
                         nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  const ModelData* d = m->Data;
  EXPECT_EQ(d->ObjSense, -1);
  // Maximising x + 2y + 3 is held as minimising -x - 2y - 3, so the constant changes sign along
  // with the coefficients.
  EXPECT_EQ(d->Obj[0], -1);
  EXPECT_EQ(d->Obj[1], -2);
  EXPECT_EQ(d->ObjCon, -3);
  EXPECT_EQ(d->GreaterRows, 1);
  // The row 2x + y >= 4 is held as -2x - y <= -4; the '<' row keeps its right-hand side of 1.
  EXPECT_EQ(d->Rhs[0], -4);
  EXPECT_EQ(d->Rhs[1], 1);
  // Column 0: row 0 (negated 2) and row 1 (1); column 1: row 0 (negated 1).
  EXPECT_EQ(d->ColValue[d->ColStart[0]], -2);
  EXPECT_EQ(d->ColValue[d->ColStart[0] + 1], 1);
  EXPECT_EQ(d->ColValue[d->ColStart[1]], -1);
  EXPECT_EQ(d->ColCap, 4);  // variables plus constraints
  // The load passed no bounds, yet only the upper end is flagged infinite: the default lower bound
  // is finite.
  EXPECT_EQ(d->InfFlags[0], kInfUpper);
  // -1 means that the answer has not been worked out yet; misc_model_objective_bounded fills it
  // in.
  EXPECT_EQ(d->ObjBounded, -1);
  // Expected from the size of the model: 2 variables, 2 constraints and 3 nonzeros give 26 + 14 +
  // 69 = 109.
  EXPECT_EQ(m->Seed, 13u * 2 + 7u * 2 + 23u * 3);
  QRXfreemodel(m);
}

TEST(StoredForm, ObjsenseOtherThanPlusMinusOneIsAMinimisation) {
  Env e;
  double obj[] = {5};
  int beg[] = {0}, len[] = {0}, ind[] = {0};
  double val[] = {0};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXloadmodel(e.env, &m, nullptr, 1, 0, 7, 2.0, obj, nullptr, nullptr, beg, len, ind,
                         val, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  int sense = 0;
  double c = 0, o = 0;
  EXPECT_EQ(QRXgetintattr(m, "ModelSense", &sense), 0);
  EXPECT_EQ(QRXgetdblattr(m, "ObjCon", &c), 0);
  EXPECT_EQ(QRXgetdblattrelement(m, "Obj", 0, &o), 0);
  // The 7 passed at load is not kept: the model reads back as a minimisation, and neither the
  // constant nor the coefficient changes sign.
  EXPECT_EQ(sense, 1);
  EXPECT_EQ(c, 2.0);
  EXPECT_EQ(o, 5.0);
  // The record is read as well, because a negation at load that the getter undid would still read
  // back as 5.
  EXPECT_EQ(m->Data->Obj[0], 5.0);
  QRXfreemodel(m);
}

TEST(StoredForm, EmptyModelHasOneColumnStartAndNoRowArrays) {
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXloadmodel(e.env, &m, nullptr, 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The column starts exist even without columns, while the value arrays stay null, so code must
  // go by the counts before it touches those.
  EXPECT_NE(m->Data->ColStart, nullptr);
  EXPECT_EQ(m->Data->Rhs, nullptr);
  EXPECT_EQ(m->Data->Sense, nullptr);
  EXPECT_EQ(m->Data->Obj, nullptr);
  EXPECT_EQ(m->Data->RowCap, 0);
  // Without rows this reads -1 rather than 0, so it can't be used unchecked as a plain count.
  EXPECT_EQ(m->Data->GreaterRows, -1);
  QRXfreemodel(m);
}

// Return codes collected inside the callback and compared by the test afterwards; value receives
// the NumVars that the read delivered.
struct BusyCalls {
  int check, read, value, write_lb, write_sense, free, reset;
};

int busy_callback(SolverModel* m, void*, int, void* usrdata) {
  auto* r = static_cast<BusyCalls*>(usrdata);
  r->check = QRXcheckmodel(m);  // reads are accepted from the model's own callback ...
  r->read = QRXgetintattr(m, "NumVars", &r->value);
  r->write_lb = QRXsetdblattrelement(m, "LB", 0, 1.0);  // ... writes, free and reset are not
  r->write_sense = QRXsetintattr(m, "ModelSense", -1);
  // Were this free to succeed, the reset below and the rest of the test would work on a freed
  // model.
  r->free = QRXfreemodel(m);
  r->reset = QRXresetmodel(m);
  return 0;
}

TEST(BusyModel, FreeResetAndWritesAreRefusedEvenInsideACallback) {
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // Stands in for a running solve: from here on calls from outside the callback are refused with
  // 10017.
  m->Optimizing = 1;
  int n = 0;
  EXPECT_EQ(QRXcheckmodel(m), 10017);
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &n), 10017);
  EXPECT_EQ(QRXfreemodel(m), 10017);
  EXPECT_EQ(QRXreset(m, 0), 10017);
  m->InCallback = 1;  // the flag alone lets no thread in: only the callback's thread
  EXPECT_EQ(QRXcheckmodel(m), 10017);

  BusyCalls r{};
  ASSERT_EQ(querycb_set_callback(m->Env, m, busy_callback, nullptr, &r, 0), 0);
  // The callback runs before this returns, so r is filled when the checks below read it.
  EXPECT_EQ(querycb_invoke(m->Env, nullptr, kCbSimplex), 0);
  EXPECT_EQ(r.check, 0);
  EXPECT_EQ(r.read, 0);
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(r.write_lb, 10017);
  EXPECT_EQ(r.write_sense, 10017);
  EXPECT_EQ(r.free, 10017);
  EXPECT_EQ(r.reset, 10017);
  // Both flags go back to 0 first, since QRXfreemodel would otherwise refuse again and the model
  // would outlive its environment.
  m->Optimizing = 0;
  m->InCallback = 0;
  EXPECT_EQ(QRXfreemodel(m), 0);
}

TEST(BusyModel, FreedSlotIsClearedAndEmptySlotsAreAccepted) {
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  SolverModel* slot = m;
  // Takes the address of the pointer so that it can null it. Only slot is cleared: m still holds
  // the old address and must not be used any more.
  model_free(&slot);
  EXPECT_EQ(slot, nullptr);
  model_free(&slot);
  model_free(nullptr);
}

// A hand-made model data record for the predicates and getters.
struct DataFixture {
  // Must be declared before m is created in the constructor body. On the way out the destructor
  // body frees the model first, and only then does this member free the environment.
  Env e;
  QRXmodel* m = nullptr;
  DataFixture(int nvars, const char* vtype = nullptr) {
    std::vector<double> lb(static_cast<std::size_t>(nvars), 0.0);
    EXPECT_EQ(QRXnewmodel(e.env, &m, nullptr, nvars, nullptr, lb.data(), nullptr,
                          const_cast<char*>(vtype), nullptr),
              0);
  }
  ~DataFixture() { QRXfreemodel(m); }
};

TEST(Classify, MipQpQcpAndBoundsOnly) {
  DataFixture f(2, "CI");
  ModelData* d = f.m->Data;
  EXPECT_EQ(misc_model_is_mip(f.m), 1);
  EXPECT_EQ(misc_model_is_mip(nullptr), 0);
  // The predicate goes by this count: variable 1 was created as type 'I', yet with the count at 0
  // the model no longer passes as a MIP.
  d->NumIntVars = 0;
  EXPECT_EQ(misc_model_is_mip(f.m), 0);
  d->NumScenarios = 2;  // scenarios make a MIP of a continuous model
  EXPECT_EQ(misc_model_is_mip(f.m), 1);
  d->NumScenarios = 0;
  d->NumQNZs = 1;
  EXPECT_EQ(misc_model_is_qp(f.m), 1);
  // One quadratic constraint moves the model from QP to QCP, so the two answers exclude each other
  // even though NumQNZs is still 1.
  d->NumQConstrs = 1;
  EXPECT_EQ(misc_model_is_qp(f.m), 0);
  EXPECT_EQ(misc_model_is_qcp(f.m), 1);
  EXPECT_EQ(misc_model_is_quadratic(f.m), 1);
  d->NumQConstrs = 0;
  d->NumQNZs = 0;
  EXPECT_EQ(misc_model_is_bounds_only(f.m), 1);
  d->Lb[1] = 5;
  // The upper bound lies 1e-11 below the lower bound, a crossing small enough to be tolerated; the
  // bound of 4 under a lower bound of 5 is not.
  d->Ub[1] = 5 - 1e-11;
  EXPECT_EQ(misc_model_is_bounds_only(f.m), 1);
  d->Ub[1] = 4;
  EXPECT_EQ(misc_model_is_bounds_only(f.m), 0);
}

TEST(Classify, ObjectiveBoundedIsCached) {
  DataFixture f(1);
  ModelData* d = f.m->Data;
  d->Obj[0] = 1;
  d->Lb[0] = -1e30;
  // With cost 1 in a minimisation and no finite lower bound, the objective can fall without limit.
  EXPECT_EQ(misc_model_objective_bounded(f.m), 0);
  // Clears the cached answer; without this the 0 from the call above would come back despite the
  // new bound.
  d->ObjBounded = -1;
  d->Lb[0] = 0;
  EXPECT_EQ(misc_model_objective_bounded(f.m), 1);
  d->Lb[0] = -1e30;  // the cache answers until the data is marked changed
  EXPECT_EQ(misc_model_objective_bounded(f.m), 1);
}

TEST(ModelDataGetters, ScaledAndNegatedColumnsComeBackInCallerTerms) {
  DataFixture f(2);
  ModelData* d = f.m->Data;
  d->ObjSense = -1;
  d->Obj[0] = -4;  // stored minimisation form of a user coefficient 1 at scale 2 * 2
  d->Obj[1] = 3;   // column 1 stored negated: user coefficient 3
  d->Lb[0] = 0.5;
  d->Ub[0] = 1e30;
  d->Lb[1] = -2;   // negated column: user upper bound 2, lower -inf
  d->Ub[1] = 1e30;
  std::vector<double> scale = {2.0, 1.0};
  std::vector<signed char> neg = {0, 1};
  // The record only borrows the memory of these local vectors.
  d->ColScale = scale.data();
  d->ObjScale = 2.0;
  d->ColNegated = neg.data();
  d->NegatedCols = 1;
  double lb[2], ub[2], obj[2];
  attrget_lb(f.m, 0, 2, nullptr, lb);
  attrget_ub(f.m, 0, 2, nullptr, ub);
  attrget_obj(f.m, 0, 2, nullptr, obj);
  // Stored bound times column scale: 0.5 * 2 = 1. For the negated column the ends swap and change
  // sign, so the stored lower bound -2 becomes the upper bound 2.
  EXPECT_EQ(lb[0], 1.0);
  EXPECT_EQ(lb[1], -1e100);
  EXPECT_EQ(ub[0], 1e100);
  EXPECT_EQ(ub[1], 2.0);
  EXPECT_EQ(obj[0], 1.0);   // -1 * -4 / (2 * 2)
  EXPECT_EQ(obj[1], 1.5);   // -(-1 * 3) / (2 * 1)
  // This getter keeps the internal infinity of 1e30, where attrget_lb reports 1e100 for the same
  // bound.
  EXPECT_EQ(lpsol_unscaled_lb(f.m, 1), -1e30);
  EXPECT_EQ(lpsol_unscaled_ub(f.m, 1), 2.0);
  int list[] = {1};
  // With a list the variables come from its entries and the results are packed from ub[0] on; the
  // return value is the number of values written.
  EXPECT_EQ(attrget_ub(f.m, 0, 1, list, ub), 1);
  EXPECT_EQ(ub[0], 2.0);
  EXPECT_EQ(attrget_lb(f.m, 0, -1, nullptr, lb), 2);  // negative count: every variable
  // The vectors are destroyed before f, so pointers left here would be dangling by the time
  // QRXfreemodel runs.
  d->ColScale = nullptr;
  d->ColNegated = nullptr;
}

TEST(Utility, NextPrime) {
  // The result is the smallest prime not below the argument: 24 skips 25 and 27 and gives 29,
  // while a prime gives itself. 0 and 1 come back unchanged, and a negative argument gives
  // 2000000011.
  const int cases[][2] = {{1000, 1009}, {4, 5}, {2, 3}, {3, 3}, {0, 0}, {1, 1}, {-5, 2000000011},
                          {7, 7},       {8, 11}, {24, 29}, {1999999974, 2000000011}, {1999999973, 1999999973}};
  for (const auto& c : cases) EXPECT_EQ(utility_next_prime(c[0]), c[1]) << c[0];
}

TEST(Utility, HashFindNameWithOverflowList) {
  char a[] = "alpha", b[] = "beta", g[] = "gamma";
  char* names[] = {a, b, g};
  const int size = 7;
  // A bucket holds -1 when empty, the index of its single name when 0 or more, and a negated
  // position in the overflow array for several names.
  std::vector<int> buckets(size, -1);
  const int hb = misc_string_hash("beta", size);
  const int overflow[] = {0, 0, 3, 0, 1, 2};  // list at 2: count 3, then 0, 1, 2
  // -2 leads to overflow[2], the count 3, followed by the candidates 0, 1 and 2; "beta" matches
  // the second of them, index 1.
  buckets[static_cast<std::size_t>(hb)] = -2;
  EXPECT_EQ(utility_hash_find_name("beta", names, buckets.data(), overflow, size), 1);
  const int hz = misc_string_hash("zeta", size);
  if (hz != hb) {
    EXPECT_EQ(utility_hash_find_name("zeta", names, buckets.data(), overflow, size), -1);
  }
  // Now the bucket names "gamma" directly. A hit still needs equal text, so "beta" isn't found.
  buckets[static_cast<std::size_t>(hb)] = 2;
  EXPECT_EQ(utility_hash_find_name("beta", names, buckets.data(), overflow, size), -1);
}

TEST(Utility, TransposesListRowsByColumnAndCountWork) {
  // 2 x 3 matrix [[1, 0, 2], [3, 4, 0]]; column 1 also has a gap entry skipped by len.
  const int start[] = {0, 2, 4}, len[] = {2, 1, 1};
  // Column 1 starts at entry 2 with length 1, so entry 3 is never read; its row 9 would lie
  // outside the matrix.
  const int ind[] = {0, 1, 1, 9, 0};
  const double val[] = {1, 3, 4, 0, 2};
  int out_start[3], work[3], out_ind[4];
  double out_val[4], w = 0;
  utility_transpose_csc32(2, 3, start, len, ind, val, out_start, work, out_ind, out_val, &w);
  EXPECT_EQ(std::vector<int>(out_start, out_start + 3), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(std::vector<int>(out_ind, out_ind + 4), (std::vector<int>{0, 2, 0, 1}));
  EXPECT_EQ(std::vector<double>(out_val, out_val + 4), (std::vector<double>{1, 2, 3, 4}));
  // counting 2*4 + 3*3, starts 2*2, scattering 5*4 + 3*3
  EXPECT_EQ(w, 8 + 9 + 4 + 20 + 9);

  // 64-bit starts without lengths; rows at or beyond the limit 1 are left out.
  const std::int64_t s64[] = {0, 2, 3, 4};
  const int ind64[] = {0, 1, 1, 0};
  std::int64_t os64[2];
  int w64[1], oi64[2];
  double ov64[2];
  // The 10 is added to the output starts only: row 0 has two entries, giving 10 and 12, while the
  // entries themselves are written from oi64[0]. The null last argument leaves the work uncounted.
  utility_transpose_csc64(1, 3, s64, nullptr, ind64, val, os64, w64, oi64, ov64, 10, nullptr);
  EXPECT_EQ(os64[0], 10);
  EXPECT_EQ(os64[1], 12);
  EXPECT_EQ(oi64[0], 0);
  EXPECT_EQ(oi64[1], 2);

  // Start-only form: the work array becomes the output starts.
  const int st[] = {0, 2, 3, 4};
  int wk[3], oi[4];
  double ov[4];
  // val is laid out for the matrix with the gap, so here only the starts and column indices are
  // compared, not ov.
  utility_transpose_starts32(2, 3, st, ind64, val, wk, oi, ov, nullptr);
  EXPECT_EQ(std::vector<int>(wk, wk + 3), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(std::vector<int>(oi, oi + 4), (std::vector<int>{0, 2, 0, 1}));
}

TEST(Utility, ObjectiveValueOfAMaximisation) {
  DataFixture f(2);
  ModelData* d = f.m->Data;
  // User objective max 2x + 3y + 1 in stored form.
  d->ObjSense = -1;
  d->Obj[0] = -2;
  d->Obj[1] = -3;
  d->ObjCon = -1;
  const double x[] = {1, 1};
  // The sense times the stored sum: -1 * (-2 - 3 - 1) = 6.
  EXPECT_EQ(model_objective_value(d, x), 6.0);
  double amax, amin, omax, omin;
  utility_coef_ranges(2, d->ColStart, d->ColLen, d->ColValue, d->Obj, &amax, &amin, &omax, &omin);
  // The model has no matrix entries, so the largest stays at 0 and the smallest at 1e100. The
  // objective range uses magnitudes: -2 and -3 give 2 and 3.
  EXPECT_EQ(amax, 0);
  EXPECT_EQ(amin, 1e100);
  EXPECT_EQ(omax, 3);
  EXPECT_EQ(omin, 2);
}

}  // namespace

namespace {
// Runs on pool workers, possibly several at once, so the counter is atomic and no increment is
// lost.
void add_one(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }
}  // namespace

TEST(ModelPool, EachModelRunsTasksOnItsOwnPool) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel *a = nullptr, *b = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &a, "a", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXnewmodel(env, &b, "b", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(model_pool(a), nullptr);
  EXPECT_NE(model_pool(a), model_pool(b));
  std::atomic<int> count{0};
  PoolTask* tasks[3];
  for (PoolTask*& t : tasks) {
    t = thread_pool_submit(a->Env, model_pool(a), add_one, &count);
    ASSERT_NE(t, nullptr);
  }
  // Every task is waited for before count is read, and before this local counter can go out of
  // scope under a worker.
  for (PoolTask* t : tasks) thread_pool_wait(a->Env, t);
  EXPECT_EQ(count.load(), 3);
  QRXfreemodel(a);  // stops and joins its workers
  QRXfreemodel(b);
  QRXfreeenv(env);
}
