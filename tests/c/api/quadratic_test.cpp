// Quadratic objective terms, quadratic constraints, SOS and cones through the public
// header: queued by their add calls, applied and read back after the update,
// changed and deleted across updates; objective replacement and the sparse cleaners.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Queues changes to the quadratic objective, quadratic constraints, SOS and cones of a small
// model, applies them with an update and checks what the reads return. The fixture builds a fresh
// model for each test, and its helpers read attributes, objective terms and the last message.
// Changes wait in a batch until QRXupdatemodel, and the error tests expect a refused call to throw
// away what was queued before it. The cleaner tests at the end need no model and work on plain
// arrays. The function here stores log lines in the vector passed as data.
int collect(char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(msg);
  return 0;
}

// Indices 0 to 5 are valid in a new test, so the tests use 6 as the first index out of range, or
// as the index of a variable they queue themselves.
class Quad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "q", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // x0 .. x5 in [0, 10]
    double ub[] = {10, 10, 10, 10, 10, 10};
    ASSERT_EQ(QRXaddvars(m, 6, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub, nullptr, nullptr), 0);
    // The variables are applied here, so a batch discarded by a later error cannot take them with
    // it.
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // Console output is turned off before OutputFlag is raised, so the lines go to the callback and
  // not to the terminal. The vector must outlive the callback, or the callback must be removed
  // first.
  void log_to(std::vector<std::string>* lines) {
    QRXenv* menv = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, collect, lines), 0);
  }
  int iattr(const char* n) {
    // The start value -7 keeps a read that wrote nothing from passing as a plausible count or
    // flag.
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  // Three parallel arrays: term k is v[k] times the variables r[k] and c[k].
  struct Terms {
    std::vector<int> r, c;
    std::vector<double> v;
  };
  Terms q() {
    int n = -1;
    // The first call asks for the count, which sizes the arrays for the second. Terms still queued
    // are not included.
    EXPECT_EQ(QRXgetq(m, &n, nullptr, nullptr, nullptr), 0);
    Terms t{std::vector<int>(n), std::vector<int>(n), std::vector<double>(n)};
    EXPECT_EQ(QRXgetq(m, &n, t.r.data(), t.c.data(), t.v.data()), 0);
    return t;
  }
  std::string msg() const { return QRXgetmerrormsg(m); }
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
};

// ---------------------------------------------------------------- quadratic objective

TEST_F(Quad, ObjectiveTermsAreMergedOrderedAndCancelled) {
  // (5, 2) is stored as (2, 5); the pair given twice is summed; (0, 0) cancels later.
  int r[] = {5, 1, 1, 0}, c[] = {2, 2, 2, 0};
  // After the update the list is (0, 0) 1.0, (1, 2) 0.5 + 0.5 = 1.0 and (2, 5) 1.5, ordered by row
  // and then column.
  double v[] = {1.5, 0.5, 0.5, 1.0};
  ASSERT_EQ(QRXaddqpterms(m, 4, r, c, v), 0);
  EXPECT_EQ(iattr("NumQNZs"), 0);   // reads show applied values only
  ASSERT_EQ(QRXupdatemodel(m), 0);
  Terms t = q();
  ASSERT_EQ(t.v.size(), 3u);
  EXPECT_EQ(t.r, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(t.c, (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(t.v, (std::vector<double>{1.0, 1.0, 1.5}));

  int r2[] = {0}, c2[] = {0};
  // Adding -1.0 to the stored 1.0 on (0, 0) gives zero, and the entry disappears instead of
  // staying as a zero term.
  double v2[] = {-1.0};
  ASSERT_EQ(QRXaddqpterms(m, 1, r2, c2, v2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  t = q();
  EXPECT_EQ(t.r, (std::vector<int>{1, 2}));
  EXPECT_EQ(iattr("NumQNZs"), 2);
}

TEST_F(Quad, MaximisationReadsTheGivenCoefficient) {
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  int r[] = {0}, c[] = {1};
  double v[] = {3.0};
  ASSERT_EQ(QRXaddqpterms(m, 1, r, c, v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The value reads 3.0 and not -3.0 although the model maximises.
  EXPECT_EQ(q().v, (std::vector<double>{3.0}));
  // Switching the sense keeps the caller's coefficient.
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(q().v, (std::vector<double>{3.0}));
}

TEST_F(Quad, DeletingTheObjectiveAndAddingInOneBatch) {
  int r[] = {0}, c[] = {1};
  double v[] = {3.0};
  ASSERT_EQ(QRXaddqpterms(m, 1, r, c, v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // delq then add: only the new terms
  int r2[] = {2}, c2[] = {2};
  double v2[] = {4.0};
  ASSERT_EQ(QRXdelq(m), 0);
  ASSERT_EQ(QRXaddqpterms(m, 1, r2, c2, v2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  Terms t = q();
  EXPECT_EQ(t.r, (std::vector<int>{2}));
  EXPECT_EQ(t.v, (std::vector<double>{4.0}));
  // add then delq: nothing
  ASSERT_EQ(QRXaddqpterms(m, 1, r, c, v), 0);
  // This clears both the applied term on (2, 2) and the term on (0, 1) queued just before it.
  ASSERT_EQ(QRXdelq(m), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumQNZs"), 0);
}

TEST_F(Quad, ObjectiveTermErrorsDiscardTheBatch) {
  // A count of zero is accepted even with null arrays.
  EXPECT_EQ(QRXaddqpterms(m, 0, nullptr, nullptr, nullptr), 0);
  int r[] = {0, 1}, c[] = {1, 6};
  double v[] = {1.0, 2.0}, bad[] = {1.0, 0.0 / 0.0};
  EXPECT_EQ(QRXaddqpterms(m, 2, r, nullptr, v), 10002);
  // r serves as both index arrays, so the indices are valid and the NaN at position 1 is what gets
  // refused.
  EXPECT_EQ(QRXaddqpterms(m, 2, r, r, bad), 10003);
  EXPECT_EQ(msg(), "Element 1 of a double array is Nan or Inf.");
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);   // queued x6
  EXPECT_EQ(QRXaddqpterms(m, 2, r, c, v), 0);   // x6 is addressable under UpdateMode 1
  int c7[] = {1, 7};
  // Index 7 lies past even the queued x6. The refusal also drops x6 and the terms accepted one
  // call earlier, as the counts after the update show.
  EXPECT_EQ(QRXaddqpterms(m, 2, r, c7, v), 10006);
  EXPECT_EQ(msg(), "Problem adding quadratic coefficients");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumVars"), 6);   // the queued variable went with the batch
  EXPECT_EQ(iattr("NumQNZs"), 0);
}

// ---------------------------------------------------------------- quadratic constraints

TEST_F(Quad, ConstraintPartsAreCleanedAndReadBack) {
  std::vector<std::string> lines;
  log_to(&lines);
  // 1 x3 + 2 x3 + x1 x2 - x2 x1 + 2 x0^2 <= 1e300
  int li[] = {3, 3}, qr[] = {1, 2, 0}, qc[] = {2, 1, 0};
  // The two x3 entries add up to 3. The pairs (1, 2) and (2, 1) are the same product, so 1 - 1
  // cancels and just 2 x0^2 is left.
  double lv[] = {1.0, 2.0}, qv[] = {1.0, -1.0, 2.0};
  // The sense is given as the letter 'l' and reads back as '<' below.
  ASSERT_EQ(QRXaddqconstr(m, 2, li, lv, 3, qr, qc, qv, 'l', 1e300, "first"), 0);
  // With a count of 2 this takes just the cancelling pair, so the constraint ends up with no terms
  // but is still stored and counted.
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, qr, qc, qv, '<', 1.0, nullptr), 0);
  // Both calls above drop a cancelled term, yet a single warning is expected for the two.
  int warned = 0;
  for (const auto& l : lines)
    warned += l == "Warning: zero or small (< 1e-13) coefficients in quadratic constraints, ignored\n";
  EXPECT_EQ(warned, 1);   // once per buffer
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumQConstrs"), 2);
  int nl = -1, nq = -1;
  ASSERT_EQ(QRXgetqconstr(m, 0, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(nl, 1);
  ASSERT_EQ(nq, 1);
  int ind = -1, row = -1, col = -1;
  double lval = 0, qval = 0;
  // Single variables can serve as arrays because the counts were asserted to be 1 first.
  ASSERT_EQ(QRXgetqconstr(m, 0, &nl, &ind, &lval, &nq, &row, &col, &qval), 0);
  EXPECT_EQ(ind, 3);
  EXPECT_EQ(lval, 3.0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(qval, 2.0);
  double rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "QCRHS", 0, &rhs), 0);
  ASSERT_EQ(QRXgetcharattrelement(m, "QCSense", 0, &sense), 0);
  EXPECT_EQ(rhs, 1e300);
  EXPECT_EQ(sense, '<');
  ASSERT_EQ(QRXgetqconstr(m, 1, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(nl, 0);
  EXPECT_EQ(nq, 0);
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(m, "QCName", 0, &name), 0);
  EXPECT_STREQ(name, "first");
  // lines is a local of this test and is gone before TearDown frees the model, so the callback has
  // to be removed here.
  QRXsetlogcallbackfuncenv(QRXgetenv(m), nullptr, nullptr);
}

TEST_F(Quad, ConstraintErrorsDiscardTheBatch) {
  // A count of 1 uses just the valid index 0, and a count of 2 brings in the bad index 7.
  int li[] = {0, 7};
  double lv[] = {1, 1}, nanv[] = {0.0 / 0.0};
  ASSERT_EQ(QRXaddqconstr(m, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1, "kept?"), 0);
  EXPECT_EQ(QRXaddqconstr(m, 1, li, lv, 0, nullptr, nullptr, nullptr, 'x', 1, nullptr), 10003);
  EXPECT_EQ(msg(), "Invalid constraint sense: 'x'");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumQConstrs"), 0);   // the first constraint went with the batch
  EXPECT_EQ(QRXaddqconstr(m, 2, li, lv, 0, nullptr, nullptr, nullptr, '<', 1, nullptr), 10006);
  EXPECT_EQ(msg(), "Variable index '7' out of range in cone");
  // The NaN is passed as the right-hand side here, not as a coefficient.
  EXPECT_EQ(QRXaddqconstr(m, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', nanv[0], nullptr), 10003);
  EXPECT_EQ(msg(), "Double value is Nan.");
  EXPECT_EQ(QRXaddqconstr(m, 1, nullptr, lv, 0, nullptr, nullptr, nullptr, '<', 1, nullptr), 10002);
  EXPECT_EQ(msg(), "Problem adding quadratic constraint");
}

TEST_F(Quad, ConstraintsChangedDeletedAndRenumbered) {
  int li[] = {0, 1, 2};
  // The constraints are a: x0 + x4 x5 <= 1, b: 2 x1 <= 2 and c: 3 x2 + x4 x5 >= 3. The offsets li
  // + 1 and lv + 1 pick out one entry each.
  double lv[] = {1, 2, 3};
  int qr[] = {4}, qc[] = {5};
  double qv[] = {1};
  ASSERT_EQ(QRXaddqconstr(m, 1, li, lv, 1, qr, qc, qv, '<', 1, "a"), 0);
  ASSERT_EQ(QRXaddqconstr(m, 1, li + 1, lv + 1, 0, nullptr, nullptr, nullptr, '<', 2, "b"), 0);
  ASSERT_EQ(QRXaddqconstr(m, 1, li + 2, lv + 2, 1, qr, qc, qv, '>', 3, "c"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Under UpdateMode 1 a constraint added in the open batch cannot be deleted yet.
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, '<', 4, "d"), 0);
  int three[] = {3};
  // The refused deletion also discards the queued "d". The count of 2 after the update confirms
  // it: three applied constraints less "b".
  EXPECT_EQ(QRXdelqconstrs(m, 1, three), 10006);
  int del[] = {1}, x1[] = {1};
  ASSERT_EQ(QRXdelqconstrs(m, 1, del), 0);
  // Index 2 still means "c", because the deletion of "b" is queued and numbering changes at the
  // update. The value is read back at index 1.
  ASSERT_EQ(QRXsetdblattrelement(m, "QCRHS", 2, 30.0), 0);
  ASSERT_EQ(QRXsetcharattrelement(m, "QCSense", 0, '='), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "IISQConstrForce", 2, 1), 0);
  ASSERT_EQ(QRXdelvars(m, 1, x1), 0);   // x2 .. x5 move down by one
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumQConstrs"), 2);
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(m, "QCName", 1, &name), 0);
  EXPECT_STREQ(name, "c");
  double rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "QCRHS", 1, &rhs), 0);
  EXPECT_EQ(rhs, 30.0);
  ASSERT_EQ(QRXgetcharattrelement(m, "QCSense", 0, &sense), 0);
  EXPECT_EQ(sense, '=');
  int force = 0;
  ASSERT_EQ(QRXgetintattrelement(m, "IISQConstrForce", 1, &force), 0);
  EXPECT_EQ(force, -1);   // a deletion in the batch drops the forcing values
  int nl, nq, ind, row, col;
  double lval, qval;
  ASSERT_EQ(QRXgetqconstr(m, 1, &nl, &ind, &lval, &nq, &row, &col, &qval), 0);
  EXPECT_EQ(ind, 1);   // x2 became x1
  EXPECT_EQ(lval, 3.0);
  // The product x4 x5 has become x3 x4 after the deletion of x1.
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 4);
  ASSERT_EQ(QRXgetqconstr(m, 0, &nl, &ind, &lval, &nq, &row, &col, &qval), 0);
  EXPECT_EQ(nl, 1);
  EXPECT_EQ(ind, 0);
  // One linear and one quadratic term in each of "a" and "c" make 4.
  EXPECT_EQ(iattr("NumQCNZs"), 4);
}

// ---------------------------------------------------------------- SOS

TEST_F(Quad, SosAreSortedByWeightAndReadBack) {
  // Set 0 holds x0, x1, x2 with weights 3, 1, 2, and set 1 starts at position 3 with x2, x3 and
  // weights 5, 4.
  int types[] = {1, 2}, beg[] = {0, 3}, ind[] = {0, 1, 2, 2, 3};
  double w[] = {3, 1, 2, 5, 4};
  EXPECT_EQ(QRXaddsos(m, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddsos(m, 2, 5, types, beg, ind, w), 0);   // x2 in both sets is fine
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumSOS"), 2);
  int n = -1;
  // Null arrays ask for the total number of members in the two sets from set 0 on, here 3 + 2 = 5.
  ASSERT_EQ(QRXgetsos(m, &n, nullptr, nullptr, nullptr, nullptr, 0, 2), 0);
  ASSERT_EQ(n, 5);
  int t[2], b[2], mem[5];
  double wt[5];
  ASSERT_EQ(QRXgetsos(m, &n, t, b, mem, wt, 0, 2), 0);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(b[1], 3);
  // Weights 3, 1, 2 are stored in the order 3, 2, 1, each with its member; a set of
  // two keeps its order.
  EXPECT_EQ(std::vector<int>(mem, mem + 5), (std::vector<int>{0, 2, 1, 2, 3}));
  EXPECT_EQ(std::vector<double>(wt, wt + 5), (std::vector<double>{3, 2, 1, 5, 4}));
}

TEST_F(Quad, SosMemberAndStartErrors) {
  // w0 holds a member index, not a weight, and is passed as the index array below.
  int types[] = {1, 1}, w0[] = {0};
  double w[] = {1, 2, 3};
  int dup[] = {4, 4}, b0[] = {0};
  EXPECT_EQ(QRXaddsos(m, 1, 2, types, b0, dup, w), 10018);
  int out[] = {1, 6}, b2[] = {0, 1};
  EXPECT_EQ(QRXaddsos(m, 2, 2, types, b2, out, w), 10006);
  // Bad starts are refused before any member is read.
  int far[] = {0, 9}, down[] = {0, 2, 1}, t3[] = {1, 1, 1}, late[] = {1};
  // The second start, 9, lies beyond the 3 members. w0 has one entry although the count says 3, so
  // the call has to fail before it reads members.
  EXPECT_EQ(QRXaddsos(m, 2, 3, types, far, w0, w), 10006);
  // The starts fall from 2 to 1.
  EXPECT_EQ(QRXaddsos(m, 3, 3, t3, down, w0, w), 10003);
  // The first start is 1 where 0 is required.
  EXPECT_EQ(QRXaddsos(m, 1, 1, types, late, w0, w), 10003);
  EXPECT_EQ(QRXaddsos(m, 1, 1, nullptr, b0, w0, w), 10002);
  EXPECT_EQ(QRXaddsos(m, 1, -1, types, b0, nullptr, nullptr), 10003);
  EXPECT_EQ(msg(), "Negative SOS member count -1");
}

TEST_F(Quad, SosDeletedForcedAndRenumbered) {
  // The sets are {x0, x1}, {x1, x2} and {x3, x4}.
  int types[] = {1, 1, 1}, beg[] = {0, 2, 4}, ind[] = {0, 1, 1, 2, 3, 4};
  double w[] = {1, 2, 1, 2, 1, 2};
  ASSERT_EQ(QRXaddsos(m, 3, 6, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "IISSOSForce", 2, 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int force = 0;
  ASSERT_EQ(QRXgetintattrelement(m, "IISSOSForce", 2, &force), 0);
  EXPECT_EQ(force, 1);
  // Deleting SOS 0 and forcing SOS 1 in one batch: the force value is not applied.
  int d0[] = {0};
  ASSERT_EQ(QRXdelsos(m, 1, d0), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "IISSOSForce", 1, 1), 0);
  int x2[] = {2};
  ASSERT_EQ(QRXdelvars(m, 1, x2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumSOS"), 2);
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(QRXgetintattrelement(m, "IISSOSForce", s, &force), 0);
    // The value 1 applied earlier to the last set, now set 1, is gone as well: a deletion resets
    // the forcing of the sets that remain.
    EXPECT_EQ(force, -1);
  }
  int n, t[2], b[2], mem[4];
  double wt[4];
  ASSERT_EQ(QRXgetsos(m, &n, t, b, mem, wt, 0, 2), 0);
  ASSERT_EQ(n, 3);   // x2 left the first set; x3, x4 became x2, x3
  EXPECT_EQ(mem[0], 1);
  EXPECT_EQ(wt[0], 1.0);
  EXPECT_EQ(mem[1], 2);
  EXPECT_EQ(mem[2], 3);
  int all[] = {0, 1};
  ASSERT_EQ(QRXdelsos(m, 2, all), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumSOS"), 0);
  // With no sets left, asking for one set from 0 is out of range.
  EXPECT_EQ(QRXgetsos(m, &n, nullptr, nullptr, nullptr, nullptr, 0, 1), 10006);
}

// ---------------------------------------------------------------- cones

TEST_F(Quad, ConeMembersAreChecked) {
  // bad has an index out of range and also repeats 3. The code expected for it is the one for the
  // range, while dup, with valid indices, gets the one for duplicates.
  int bad[] = {3, -1, 3}, dup[] = {3, 1, 3}, ok[] = {2, 0, 1};
  EXPECT_EQ(QRXaddcone(m, 0, nullptr), 0);
  EXPECT_EQ(QRXaddcone(m, 3, bad), 10006);
  EXPECT_EQ(msg(), "Problem adding cone");
  EXPECT_EQ(QRXaddcone(m, 3, dup), 10018);
  EXPECT_EQ(QRXaddcone(m, 1, nullptr), 10002);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The cone has no count read here, so IsQCP shows whether one was stored: 0 after the refused
  // calls, 1 after the valid one.
  EXPECT_EQ(iattr("IsQCP"), 0);   // nothing was queued
  ASSERT_EQ(QRXaddcone(m, 3, ok), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("IsQCP"), 1);
}

// ---------------------------------------------------------------- objective replacement

TEST_F(Quad, SetObjectiveReplacesEverything) {
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  double one[] = {1, 1, 1, 1, 1, 1};
  ASSERT_EQ(QRXsetdblattrarray(m, "Obj", 0, 6, one), 0);
  int r[] = {0}, c[] = {1};
  double v[] = {3.0};
  ASSERT_EQ(QRXaddqpterms(m, 1, r, c, v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);

  // The two entries for x2 are summed, 1.5 + 2.5 = 4, and variables not listed fall from 1 to 0.
  // The old product x0 x1 goes too.
  int li[] = {2, 2, 4}, qr[] = {3}, qc[] = {3};
  double lv[] = {1.5, 2.5, -1}, qv[] = {0.5};
  ASSERT_EQ(QRXsetobjective(m, 0, 7.0, 3, li, lv, 1, qr, qc, qv), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("ModelSense"), -1);   // sense 0 keeps a maximisation
  double obj[6];
  ASSERT_EQ(QRXgetdblattrarray(m, "Obj", 0, 6, obj), 0);
  EXPECT_EQ(std::vector<double>(obj, obj + 6), (std::vector<double>{0, 0, 4, 0, -1, 0}));
  double con = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjCon", &con), 0);
  EXPECT_EQ(con, 7.0);
  Terms t = q();
  EXPECT_EQ(t.r, (std::vector<int>{3}));
  EXPECT_EQ(t.v, (std::vector<double>{0.5}));

  // Empty lists clear the objective, and sense 1 turns the model to minimisation.
  ASSERT_EQ(QRXsetobjective(m, 1, 0.0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("ModelSense"), 1);
  EXPECT_EQ(iattr("NumQNZs"), 0);
}

TEST_F(Quad, SetObjectiveChecks) {
  int six[] = {6};
  double v[] = {1}, inf[] = {HUGE_VAL};
  // Index 6 is refused while the model has six variables. The same call succeeds further down once
  // a seventh is queued.
  EXPECT_EQ(QRXsetobjective(m, 0, 0, 1, six, v, 0, nullptr, nullptr, nullptr), 10006);
  EXPECT_EQ(msg(), "Problem setting objective");
  EXPECT_EQ(QRXsetobjective(m, 2, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 10003);
  EXPECT_EQ(msg(), "Invalid objective sense");
  int zero[] = {0};
  EXPECT_EQ(QRXsetobjective(m, 0, 0, 1, zero, inf, 0, nullptr, nullptr, nullptr), 10003);
  EXPECT_EQ(msg(), "Element 0 of a double array is Nan or Inf.");
  // A variable queued for addition may be addressed.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXsetobjective(m, 0, 0, 1, six, v, 0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double o = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "Obj", 6, &o), 0);
  EXPECT_EQ(o, 1.0);
  // A failure discards the batch, earlier calls included.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 3.0), 0);
  // The bound change queued just before is lost with this refusal, so UB still reads 10 after the
  // update.
  EXPECT_EQ(QRXsetobjective(m, 5, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 10003);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double ub = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "UB", 0, &ub), 0);
  EXPECT_EQ(ub, 10.0);
}

TEST_F(Quad, SetObjectiveNChecksItsArguments) {
  int zero[] = {0}, nine[] = {9};
  double v[] = {1};
  EXPECT_EQ(QRXsetobjectiven(m, -1, 0, 1, 0, 0, nullptr, 0, 1, zero, v), 10003);
  EXPECT_EQ(msg(), "Objective index must be non-negative");
  EXPECT_EQ(QRXsetobjectiven(m, 0, 0, 1, 0, 0, nullptr, 0, 1, nine, v), 10006);
  EXPECT_EQ(msg(), "Problem setting objective");
  // An index past the objectives raises their number; ObjNumber is left as it was.
  EXPECT_EQ(QRXsetobjectiven(m, 3, 1, 1, 0, 0, "o", 0, 1, zero, v), 0);
  int n = -1;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(m), "ObjNumber", &n), 0);
  EXPECT_EQ(n, 0);
}

// ---------------------------------------------------------------- sparse cleaners

TEST(SparseCleaners, HandWorked) {
  // The cleaner works in place and lowers len: index 3 sums to 1 - 1 = 0 and is removed, leaving
  // the entry 5 on index 1.
  int len = 3, ind[] = {3, 1, 3};
  double val[] = {1, 5, -1};
  QRXclean2(&len, ind, val);
  ASSERT_EQ(len, 1);
  EXPECT_EQ(ind[0], 1);
  EXPECT_EQ(val[0], 5.0);

  len = 4;
  int i2[] = {4, 0, 4, 2};
  // Index 4 gets 1 + 2 = 3, and the result is sorted by index: 0, 2, 4.
  double v2[] = {1, 2, 2, -0.5};
  QRXclean2(&len, i2, v2);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(std::vector<int>(i2, i2 + 3), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(std::vector<double>(v2, v2 + 3), (std::vector<double>{2, -0.5, 3}));

  len = 3;
  int r[] = {0, 0, 1}, c[] = {1, 1, 0};
  // The pair (0, 1) cancels, while (1, 0) is a different pair here and is neither merged with it
  // nor turned round, unlike in QRXaddqpterms.
  double v3[] = {2.0, -2.0, 1.0};
  QRXclean3(&len, r, c, v3);
  ASSERT_EQ(len, 1);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(v3[0], 1.0);

  len = 5;
  int r4[] = {2, 0, 2, 0, 0}, c4[] = {1, 3, 1, 1, 3};
  // Sums are 4 on (0, 1), 1 + 1 on (0, 3) and 1 + 1 on (2, 1), ordered by row and then column.
  double v4[] = {1, 1, 1, 4, 1};
  QRXclean3(&len, r4, c4, v4);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(std::vector<int>(r4, r4 + 3), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(std::vector<int>(c4, c4 + 3), (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(std::vector<double>(v4, v4 + 3), (std::vector<double>{4, 2, 2}));

  len = 0;
  // With length 0 the arrays may be null.
  QRXclean2(&len, nullptr, nullptr);
  EXPECT_EQ(len, 0);
}

// A NaN, alone or merged, stays for the change calls to refuse; only zero sums go.
TEST(SparseCleaners, NanStays) {
  const double nan = std::nan("");
  int len = 4, ind[] = {2, 0, 2, 1};
  // Index 2 merges NaN + 3, which is NaN, and index 1 has a NaN alone. Both survive, sorted behind
  // the 1.0 on index 0.
  double val[] = {nan, 1.0, 3.0, nan};
  QRXclean2(&len, ind, val);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(std::vector<int>(ind, ind + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(val[0], 1.0);
  // isnan is needed because a NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(val[1]) && std::isnan(val[2]));

  len = 3;
  int r[] = {1, 1, 0}, c[] = {0, 0, 0};
  // The pair (1, 0) merges to NaN and stays. The single 0.0 on (0, 0) is dropped although nothing
  // was merged into it.
  double v[] = {nan, 2.0, 0.0};
  QRXclean3(&len, r, c, v);
  ASSERT_EQ(len, 1);
  EXPECT_EQ(r[0], 1);
  EXPECT_TRUE(std::isnan(v[0]));
}

}  // namespace
