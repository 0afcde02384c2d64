// Internals of the change queue and the update: the stored form of queued data,
// what survives an update, the pending-change test, column packing before rows are
// woven in, the row-wise copy, SOS order and renumbering of quadratic terms and SOS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

namespace {

// Holds a started environment with a small loaded model. The constructor uses EXPECT rather than
// ASSERT because a fatal gtest assertion returns from its function, which a constructor does not
// allow. The destructor frees the model before the environment it was loaded into.
struct Fix {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  Fix() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    // Set between creating and starting the environment, so the setting is already in force when
    // it starts.
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    // x, y in [0, 10]; c0: x + y >= 2
    int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
    double val[] = {1, 1}, rhs[] = {2}, ub[] = {10, 10};
    char sense[] = {'>'};
    EXPECT_EQ(QRXloadmodel(env, &m, "f", 2, 1, 1, 0, nullptr, sense, rhs, beg, len, ind, val, nullptr,
                           ub, nullptr, nullptr, nullptr),
              0);
  }
  ~Fix() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
};

// Queues one row and one column on top of the loaded model and reads the stored arrays after a
// single update.
TEST(QueuedData, AddedRowsAndColumnsTakeTheStoredForm) {
  Fix f;
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(f.m, 2, ind, val, '>', 2.0, "g"), 0);
  ASSERT_EQ(QRXsetintattr(f.m, "ModelSense", -1), 0);
  ASSERT_EQ(QRXaddvar(f.m, 0, nullptr, nullptr, 5.0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  const ModelData* d = f.m->Data;
  // The new row x + y >= 2 is held as -x - y <= -2, hence -2 here and the coefficients -1 below.
  EXPECT_EQ(d->Rhs[1], -2.0);
  for (int j = 0; j < 2; ++j) {
    ASSERT_EQ(d->ColLen[j], 2);
    // Each column keeps its loaded entry for row 0 at its start; the new row's entry follows at
    // offset 1.
    EXPECT_EQ(d->RowIndex[d->ColStart[j] + 1], 1);
    EXPECT_EQ(d->ColValue[d->ColStart[j] + 1], -1.0);
  }
  // Under ModelSense -1 the objective is stored negated, so the 5 given for new column 2 reads -5.
  EXPECT_EQ(d->Obj[2], -5.0);
  // Both rows are '>' here and the value is still 1, so it must not be read as a count of such
  // rows.
  EXPECT_EQ(d->GreaterRows, 1);
  // Slack entries behind the variables: [0, INF] for inequalities.
  EXPECT_EQ(d->Lb[d->NumVars + 1], 0.0);
  EXPECT_EQ(d->Ub[d->NumVars + 1], 1e30);
  EXPECT_GT(f.m->UpdateWork, 0.0);
}

// An update resets Status only when the batch holds a real change; names, tags and values equal to
// the current ones do not count.
TEST(QueuedData, OnlyNamesAndTagsKeepTheStatus) {
  Fix f;
  f.m->Status = kStatusOptimal;   // as a solve would leave it
  ASSERT_EQ(QRXsetstrattrelement(f.m, "ConstrName", 0, "renamed"), 0);
  ASSERT_EQ(QRXsetstrattrelement(f.m, "VTag", 0, "t"), 0);
  ASSERT_EQ(QRXsetdblattr(f.m, "ObjCon", 0.0), 0);       // its own value: nothing to do
  ASSERT_EQ(QRXsetintattr(f.m, "ModelSense", 1), 0);     // likewise
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->Status, kStatusOptimal);
  EXPECT_STREQ(f.m->Data->ConstrNames[0], "renamed");
  EXPECT_EQ(f.m->Data->NumTagged, 1);
  // The counterpart: one changed bound is enough to drop the status back to loaded.
  ASSERT_EQ(QRXsetdblattrelement(f.m, "UB", 0, 4.0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->Status, kStatusLoaded);
}

// Follows one batch from opened but empty, through queued additions, to being discarded by an
// error and started again.
TEST(QueuedData, PendingTestFollowsTheBatch) {
  Fix f;
  // Deleting zero variables still opens a batch, so a non-null Pending alone does not mean that
  // something waits to be applied.
  ASSERT_EQ(QRXdelvars(f.m, 0, nullptr), 0);
  ASSERT_NE(f.m->Pending, nullptr);
  EXPECT_TRUE(f.m->Pending->Flags & kPendOpen);
  EXPECT_FALSE(lpchg_has_pending_changes(f.m));
  ASSERT_EQ(QRXsetintattr(f.m, "ModelSense", 1), 0);
  ASSERT_EQ(QRXsetdblattr(f.m, "ObjCon", 0.0), 0);
  EXPECT_FALSE(lpchg_has_pending_changes(f.m));
  for (int k = 0; k < 3; ++k) ASSERT_EQ(QRXaddvar(f.m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  EXPECT_TRUE(lpchg_has_pending_changes(f.m));
  // The 2 loaded variables plus the 3 queued ones.
  EXPECT_EQ(lpchg_pending_var_count(f.m), 5);
  // The sizes are judged against the model as it will be after the update: 2 variables do not fit
  // the pending 5, while 5 variables and 1 row do.
  EXPECT_EQ(lpchg_warm_start_blocked(f.m, 2, 1), 1);
  EXPECT_EQ(lpchg_warm_start_blocked(f.m, 5, 1), 0);
  // An invalid type fails the call and also discards the batch, including the three additions
  // queued before it, as the next check shows.
  EXPECT_EQ(QRXaddvar(f.m, 0, nullptr, nullptr, 0, 0, 1, 'Q', nullptr), 10003);
  EXPECT_FALSE(lpchg_has_pending_changes(f.m));
  // Setting LB twice keeps one list entry with the second value.
  ASSERT_EQ(QRXsetdblattrelement(f.m, "LB", 1, 1.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(f.m, "LB", 1, 2.0), 0);
  const PendingBoundBuffer* b = f.m->Pending->Bounds;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->NumLB, 1);
  // LB is indexed by variable, not by position in the list: the single entry sits at index 1.
  EXPECT_EQ(b->LB[1], 2.0);
  // Reset applies what is queued first.
  ASSERT_EQ(QRXreset(f.m, 0), 0);
  // No update was called, so the value can only have arrived through the reset.
  EXPECT_EQ(f.m->Data->Lb[1], 2.0);
}

TEST(QueuedData, ValueChecksNameTheElement) {
  Fix f;
  SolverEnv* env = f.m->Env;
  // Cleared first because a message already present is not overwritten, which the "earlier" case
  // below relies on.
  errors_clear(env);
  const double v[] = {1, 2, 3, std::nan(""), 5};
  EXPECT_EQ(lpchg_check_nan_array(env, 5, v), 10003);
  EXPECT_STREQ(QRXgeterrormsg(env), "Element 3 of a double array is Nan.");
  // A null array passes the check even with a nonzero length.
  EXPECT_EQ(lpchg_check_nan_array(env, 5, nullptr), 0);
  errors_printf(env, 10003, 1, "earlier");
  // The code is still returned, but the first recorded message stays.
  EXPECT_EQ(lpchg_check_finite_array(env, 5, v), 10003);
  EXPECT_STREQ(QRXgeterrormsg(env), "earlier");
  EXPECT_EQ(lpchg_normalize_sense('G'), '>');
  EXPECT_EQ(lpchg_normalize_sense('l'), '<');
  EXPECT_EQ(lpchg_normalize_sense('e'), '=');
  // An unknown character maps to '#' instead of raising an error.
  EXPECT_EQ(lpchg_normalize_sense('*'), '#');
}

TEST(Update, ColumnsWithGapsArePackedBeforeRowsAreWovenIn) {
  Fix f;
  ModelData* d = f.m->Data;
  // Open a gap of two places before column 1.
  d->RowIndex = static_cast<int*>(malloc_realloc(f.m->Env, d->RowIndex, 6 * sizeof(int)));
  // Both entry arrays grow to the same length, and NzCap has to state it.
  d->ColValue = static_cast<double*>(malloc_realloc(f.m->Env, d->ColValue, 6 * sizeof(double)));
  d->NzCap = 6;
  // Moves the only entry of column 1 from place 1 to place 3, leaving places 1 and 2 unused.
  // ColLen needs no change, since the column still has one entry.
  d->RowIndex[3] = d->RowIndex[1];
  d->ColValue[3] = d->ColValue[1];
  d->ColStart[1] = 3;
  d->ColStart[2] = 4;
  // The indices are deliberately out of order: 7 belongs to variable 1 and 8 to variable 0.
  int ind[] = {1, 0};
  double val[] = {7, 8};
  ASSERT_EQ(QRXaddconstr(f.m, 2, ind, val, '<', 1.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(d->ColStart[0], 0);
  EXPECT_EQ(d->ColStart[1], 2);
  EXPECT_EQ(d->ColStart[2], 4);
  // Column 0 becomes (row 0: -1, row 1: 8) and column 1 (row 0: -1, row 1: 7). The -1 entries come
  // from the loaded '>' row; the '<' row keeps its signs.
  const int rows[] = {0, 1, 0, 1};
  const double vals[] = {-1, 8, -1, 7};
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(d->RowIndex[q], rows[q]);
    EXPECT_EQ(d->ColValue[q], vals[q]);
  }
}

TEST(Update, RowCopyIsBuiltOnDemandAndDroppedByAnUpdate) {
  Fix f;
  int ind[] = {1};
  double val[] = {3};
  ASSERT_EQ(QRXaddconstr(f.m, 1, ind, val, '=', 1.0, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(f.m, 0, nullptr, nullptr, '<', 1.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  ModelData* d = f.m->Data;
  ASSERT_EQ(misc_build_row_matrix(f.m), 0);
  EXPECT_EQ(d->RowEnd[0] - d->RowStart[0], 2);
  EXPECT_EQ(d->RowColIndex[d->RowStart[0]], 0);
  EXPECT_EQ(d->RowColIndex[d->RowStart[0] + 1], 1);
  EXPECT_EQ(d->RowEnd[2], d->RowStart[2]);   // a row without entries
  // A right-hand side touches no matrix entry, yet applying it drops the row copy too, so callers
  // must build it again after an update.
  ASSERT_EQ(QRXsetdblattrelement(f.m, "RHS", 0, 3.0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(d->RowStart, nullptr);
}

// Three SOS over four variables: weights {3, 1, 2}, {1, 2, 2, 5}, {2, 1, 2}.
void add_sos(SolverModel* m) {
  // Writes the sets straight into the model data, past the change queue. The arrays come from the
  // library's allocator because the model owns them from here on.
  SolverEnv* env = m->Env;
  ModelData* d = m->Data;
  // One more start than there are sets; the last one, 10, is the total number of members.
  const int start[] = {0, 3, 7, 10};
  const int member[] = {0, 1, 2, 0, 1, 2, 3, 3, 2, 1};
  const double weight[] = {3, 1, 2, 1, 2, 2, 5, 2, 1, 2};
  d->NumSOS = 3;
  d->SOSType = static_cast<int*>(malloc_calloc(env, 3, sizeof(int)));
  d->SOSStart = static_cast<int*>(malloc_calloc(env, 4, sizeof(int)));
  d->SOSMember = static_cast<int*>(malloc_calloc(env, 10, sizeof(int)));
  d->SOSWeight = static_cast<double*>(malloc_calloc(env, 10, sizeof(double)));
  for (int s = 0; s < 3; ++s) d->SOSType[s] = 1;
  std::memcpy(d->SOSStart, start, sizeof start);
  std::memcpy(d->SOSMember, member, sizeof member);
  std::memcpy(d->SOSWeight, weight, sizeof weight);
}

TEST(Update, SosMembersAreSortedByWeightAndRenumbered) {
  Fix f;
  // The sets refer to variables 0 to 3 and the fixture has only two, so two more must be applied
  // before the sets are written.
  for (int k = 0; k < 2; ++k) ASSERT_EQ(QRXaddvar(f.m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  add_sos(f.m);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);   // sorts even with nothing queued
  const ModelData* d = f.m->Data;
  EXPECT_EQ(d->SOSSorted, 1);
  // Set 0 is sorted by decreasing weight: 3, 2, 1 puts its members in the order 0, 2, 1.
  EXPECT_EQ(d->SOSMember[0], 0);
  EXPECT_EQ(d->SOSMember[1], 2);
  EXPECT_EQ(d->SOSMember[2], 1);
  EXPECT_EQ(d->SOSWeight[1], 2.0);
  EXPECT_EQ(d->SOSWeight[3], 1.0);   // monotone: left alone
  EXPECT_EQ(d->SOSWeight[5], 2.0);
  // {2, 1, 2}: equal weights perturbed apart, still decreasing.
  EXPECT_GT(d->SOSWeight[7], d->SOSWeight[8]);
  EXPECT_GT(d->SOSWeight[8], d->SOSWeight[9]);
  int nm = 0;
  // With null arrays the call reports only the member count, 3 + 4 + 3.
  ASSERT_EQ(QRXgetsos(f.m, &nm, nullptr, nullptr, nullptr, nullptr, 0, 3), 0);
  EXPECT_EQ(nm, 10);
  // Deleting variable 1 drops it from every SOS; the others keep their weights.
  int del[] = {1};
  ASSERT_EQ(QRXdelvars(f.m, 1, del), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // Variable 1 is in all three sets, so the sizes 3, 4, 3 become 2, 3, 2 and the last start is 7.
  EXPECT_EQ(d->SOSStart[1], 2);
  EXPECT_EQ(d->SOSStart[3], 7);
  EXPECT_EQ(d->SOSMember[0], 0);
  EXPECT_EQ(d->SOSMember[1], 1);   // old variable 2
  EXPECT_EQ(d->SOSWeight[1], 2.0);
}

// Loads the terms (0,1), (1,1) and (2,2) and deletes variable 0: the first term goes with it, the
// other two move down by one index.
TEST(Update, QuadraticTermsAreRenumberedOrDropped) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  SolverModel* m = nullptr;
  std::int64_t beg[] = {0, 0, 0};
  int len[] = {0, 0, 0};
  int qrow[] = {0, 1, 2}, qcol[] = {1, 1, 2};
  double qval[] = {2, 4, 6};
  ASSERT_EQ(model_load_core(env, &m, 1, 0, "q", 3, 0, -1, 0.0, nullptr, nullptr, nullptr, beg, len, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 3, qrow, qcol, qval, nullptr, nullptr, 1, 0),
            0);
  int del[] = {0};
  ASSERT_EQ(QRXdelvars(m, 1, del), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int n = 0, r[3], c[3];
  double v[3];
  ASSERT_EQ(QRXgetq(m, &n, r, c, v), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(v[0], 2.0);   // stored 0.5*4 terms, maximisation undone
  EXPECT_EQ(r[1], 1);
  // The 6 given comes back as 3, in the same way as the 4 above comes back as 2.
  EXPECT_EQ(v[1], 3.0);
  ASSERT_EQ(QRXdelq(m), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXgetq(m, &n, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

// Dropped names and tags are first only counted; a later update with another kind of change
// compacts both stores and resets the counters.
TEST(Update, ArenasAreCompactedOnceEnoughTextIsDropped) {
  Fix f;
  const int n = 100001;
  ASSERT_EQ(QRXaddvars(f.m, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // Sized in full before any pointer is taken, since growing the vector would move the strings and
  // leave ptrs dangling.
  std::vector<std::string> names(n + 2);
  std::vector<char*> ptrs(n + 2);
  for (int j = 0; j < n + 2; ++j) {
    names[static_cast<std::size_t>(j)] = "v" + std::to_string(j);
    ptrs[static_cast<std::size_t>(j)] = names[static_cast<std::size_t>(j)].data();
  }
  ASSERT_EQ(QRXsetstrattrarray(f.m, "VarName", 0, n + 2, ptrs.data()), 0);
  ASSERT_EQ(QRXsetstrattrarray(f.m, "VTag", 0, 1100, ptrs.data()), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);     // names and tags only: no compaction
  std::vector<char*> none(1100, nullptr);
  ASSERT_EQ(QRXsetstrattrarray(f.m, "VTag", 0, 1100, none.data()), 0);
  ASSERT_EQ(QRXsetstrattrelement(f.m, "VTag", 5, "kept"), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->NameGarbage, n + 2);
  // Of the 1100 tags, number 5 ends the batch with a new text, which leaves 1099.
  EXPECT_EQ(f.m->TagGarbage, 1099);
  // A bound is neither a name nor a tag, so this update does compact.
  ASSERT_EQ(QRXsetdblattrelement(f.m, "UB", 0, 3.0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->NameGarbage, 0);
  EXPECT_EQ(f.m->TagGarbage, 0);
  char* s = nullptr;
  // Read after the compaction to show that the stored pointers followed the moved text.
  ASSERT_EQ(QRXgetstrattrelement(f.m, "VarName", 77777, &s), 0);
  EXPECT_STREQ(s, "v77777");
  ASSERT_EQ(QRXgetstrattrelement(f.m, "VTag", 5, &s), 0);
  EXPECT_STREQ(s, "kept");
  EXPECT_EQ(f.m->Data->NumTagged, 1);
}

}  // namespace
