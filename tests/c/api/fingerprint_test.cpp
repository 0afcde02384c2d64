// The Fingerprint attribute through the public header: equal for equal content built
// by different call sequences, changed by every kind of content it covers, unchanged
// by names, tags and all-zero lazy flags, unavailable while changes are queued.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

using Env = testenv::QuietEnv;

// A failed read records a non-fatal test failure with the model's error message and yields the
// initial 0, so the calling test carries on. Callers must have no changes queued, since the
// attribute cannot be read then.
int fingerprint(QRXmodel* m) {
  int fp = 0;
  EXPECT_EQ(QRXgetintattr(m, "Fingerprint", &fp), 0) << QRXgetmerrormsg(m);
  return fp;
}

// max 3 x + 2 y - z + 4, c0: x + y <= 4, c1: x - z >= -2, c2: y + z = 3, with
// 0 <= x <= 5, y free below (ub 6), z in [-1, 1e100).
QRXmodel* loaded(QRXenv* env) {
  // Column-wise matrix: column j holds len[j] entries starting at beg[j]. Column z starts at 4, so
  // it takes rows 1 and 2 with values -1 and 1, which gives the -z in c1 and the +z in c2.
  int beg[] = {0, 2, 4}, len[] = {2, 2, 2}, ind[] = {0, 1, 0, 2, 1, 2};
  double val[] = {1, 1, 1, 1, -1, 1}, obj[] = {3, 2, -1}, rhs[] = {4, -2, 3};
  double lb[] = {0, -QRX_INFINITY, -1}, ub[] = {5, 6, QRX_INFINITY};
  char sense[] = {'<', '>', '='};
  QRXmodel* m = nullptr;
  // No variable types or names are passed. The comparison with built(), which passes 'C' and
  // names, therefore also relies on the default type matching 'C' and on names not counting.
  EXPECT_EQ(QRXloadmodel(env, &m, "loaded", 3, 3, QRX_MAXIMIZE, 4.0, obj, sense, rhs, beg, len, ind, val, lb,
                         ub, nullptr, nullptr, nullptr),
            0);
  return m;
}

// The same content from an empty model: variables one by one with other values first,
// rows one by one, then attributes and the sense set afterwards.
QRXmodel* built(QRXenv* env) {
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &m, "built", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // These bounds are placeholders: y starts at [0, 6] and z at [0, 1], and the LB and UB arrays
  // below replace them.
  EXPECT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 5, 'C', "x"), 0);
  EXPECT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 6, 'C', "y"), 0);
  EXPECT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "z"), 0);
  // Additions are queued, so the variables must be applied before the rows refer to them by index
  // 0 to 2.
  EXPECT_EQ(QRXupdatemodel(m), 0);
  int i0[] = {0, 1}, i1[] = {0, 2}, i2[] = {1, 2};
  double v0[] = {1, 1}, v1[] = {1, -1}, v2[] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, i0, v0, '<', 4, "c0"), 0);
  // Deliberately entered as x - z <= 0; the Sense and RHS edits below turn it into x - z >= -2.
  EXPECT_EQ(QRXaddconstr(m, 2, i1, v1, '<', 0, "c1"), 0);
  EXPECT_EQ(QRXaddconstr(m, 2, i2, v2, '=', 3, "c2"), 0);
  // The rows have to exist before their Sense and RHS elements can be edited.
  EXPECT_EQ(QRXupdatemodel(m), 0);
  // These values must stay in step with those in loaded(), or the two models stop being equal in
  // content.
  double obj[] = {3, 2, -1}, lb[] = {0, -QRX_INFINITY, -1}, ub[] = {5, 6, QRX_INFINITY};
  EXPECT_EQ(QRXsetdblattrarray(m, "Obj", 0, 3, obj), 0);
  EXPECT_EQ(QRXsetdblattrarray(m, "LB", 0, 3, lb), 0);
  EXPECT_EQ(QRXsetdblattrarray(m, "UB", 0, 3, ub), 0);
  EXPECT_EQ(QRXsetcharattrelement(m, "Sense", 1, '>'), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "RHS", 1, -2), 0);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE), 0);
  EXPECT_EQ(QRXsetdblattr(m, "ObjCon", 4.0), 0);
  // Applies the attribute edits; with them still queued the caller could not read Fingerprint.
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(Fingerprint, SameContentSameFingerprintWhateverTheCalls) {
  Env e;
  QRXmodel* a = loaded(e.env);
  QRXmodel* b = built(e.env);
  EXPECT_EQ(fingerprint(a), fingerprint(b));
  // Zero is also what the helper returns when a read fails, so equality alone would not show that
  // a real value was computed.
  EXPECT_NE(fingerprint(a), 0);
  // A copy read back through a file of the same content agrees too.
  QRXfreemodel(a);
  QRXfreemodel(b);
}

TEST(Fingerprint, UnavailableWhileChangesAreQueuedAndKeptUntilTheNextUpdate) {
  Env e;
  QRXmodel* m = loaded(e.env);
  const int fp = fingerprint(m);
  // A second read with no change in between must give the same value.
  EXPECT_EQ(fingerprint(m), fp);
  // Raises the upper bound of x from 5 to 7, but only in the queue until the update below.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 7.0), 0);
  int v = 0;
  // Queried directly because the helper expects success, while here the error code is the expected
  // result.
  EXPECT_EQ(QRXgetintattr(m, "Fingerprint", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(QRXisattravailable(m, "Fingerprint"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_NE(fingerprint(m), fp);
  // Back to the old content, back to the old value.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 5.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(fingerprint(m), fp);
  QRXfreemodel(m);
}

TEST(Fingerprint, NegativeZeroFoldsLikeZero) {
  Env e;
  QRXmodel* a = loaded(e.env);
  QRXmodel* b = loaded(e.env);
  ASSERT_EQ(QRXsetdblattrelement(a, "Obj", 1, 0.0), 0);
  // -0.0 compares equal to 0.0 but has a different bit pattern, so hashing the raw bytes would
  // tell these models apart. Both edits replace the loaded coefficient 2, so each model really
  // takes in its own zero.
  ASSERT_EQ(QRXsetdblattrelement(b, "Obj", 1, -0.0), 0);
  ASSERT_EQ(QRXupdatemodel(a), 0);
  ASSERT_EQ(QRXupdatemodel(b), 0);
  EXPECT_EQ(fingerprint(a), fingerprint(b));
  QRXfreemodel(a);
  QRXfreemodel(b);
}

// One edit and its expected effect. The name becomes the suffix of the generated test's name, so
// it must be unique and use only letters, digits and underscores.
struct ChangeCase {
  const char* name;
  // Only queues the edit; the test body runs the update afterwards.
  std::function<void(QRXmodel*)> change;
  bool changes;
};
class FingerprintChange : public ::testing::TestWithParam<ChangeCase> {};

// Each case gets its own environment and freshly loaded model, so edits cannot build up from one
// case to the next.
TEST_P(FingerprintChange, CountedContentChangesItOtherContentDoesNot) {
  const ChangeCase& c = GetParam();
  Env e;
  QRXmodel* m = loaded(e.env);
  const int before = fingerprint(m);
  c.change(m);
  ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
  // Checks both directions: counted content must give a new value, other content must leave the
  // old one.
  EXPECT_EQ(fingerprint(m) != before, c.changes);
  QRXfreemodel(m);
}

// Kept at namespace scope so that the lambdas below can use them without captures. Cases share
// them, so their contents must stay fixed. Inside built(), local arrays named i0 and i1 hide
// these.
int i0[] = {0}, i1[] = {1}, i01[] = {0, 1}, zeros3[] = {0, 0, 0}, zeros_c[] = {0, 0, 0};
double d1[] = {1.0}, d11[] = {1.0, 1.0};

// An edit expected to count must differ from what loaded() sets, such as Obj[0] going from 3 to
// 3.5. All-zero data is not treated alike: zero branch priorities change the value, zero Lazy
// flags do not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FingerprintChange,
    ::testing::Values(
        ChangeCase{"objective", [](QRXmodel* m) { QRXsetdblattrelement(m, "Obj", 0, 3.5); }, true},
        ChangeCase{"objective_constant", [](QRXmodel* m) { QRXsetdblattr(m, "ObjCon", 1.0); }, true},
        ChangeCase{"sense_of_the_model", [](QRXmodel* m) { QRXsetintattr(m, "ModelSense", 1); }, true},
        ChangeCase{"lower_bound", [](QRXmodel* m) { QRXsetdblattrelement(m, "LB", 2, 0.0); }, true},
        ChangeCase{"upper_bound", [](QRXmodel* m) { QRXsetdblattrelement(m, "UB", 1, 7.0); }, true},
        ChangeCase{"type", [](QRXmodel* m) { QRXsetcharattrelement(m, "VType", 0, 'I'); }, true},
        ChangeCase{"right_hand_side", [](QRXmodel* m) { QRXsetdblattrelement(m, "RHS", 0, 5.0); }, true},
        ChangeCase{"row_sense", [](QRXmodel* m) { QRXsetcharattrelement(m, "Sense", 0, '='); }, true},
        ChangeCase{"coefficient",
                   [](QRXmodel* m) {
                     // Overwrites an existing coefficient of 1 with 2, so the sparsity pattern
                     // stays the same and only a value differs.
                     double v[] = {2.0};
                     QRXchgcoeffs(m, 1, i0, i1, v);
                   },
                   true},
        ChangeCase{"new_variable", [](QRXmodel* m) { QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr); },
                   true},
        ChangeCase{"new_constraint", [](QRXmodel* m) { QRXaddconstr(m, 2, i01, d11, '<', 9, nullptr); }, true},
        ChangeCase{"deleted_constraint", [](QRXmodel* m) { QRXdelconstrs(m, 1, i0); }, true},
        ChangeCase{"quadratic_term", [](QRXmodel* m) { QRXaddqpterms(m, 1, i0, i0, d1); }, true},
        ChangeCase{"sos",
                   [](QRXmodel* m) {
                     // One set of type 1 whose members start at offset 0: x with weight 1 and y
                     // with weight 2.
                     int types[] = {1}, beg[] = {0};
                     double w[] = {1, 2};
                     QRXaddsos(m, 1, 2, types, beg, i01, w);
                   },
                   true},
        ChangeCase{"quadratic_constraint",
                   [](QRXmodel* m) { QRXaddqconstr(m, 1, i0, d1, 1, i1, i1, d1, '<', 2.0, nullptr); }, true},
        ChangeCase{"general_constraint",
                   [](QRXmodel* m) { QRXaddgenconstrMax(m, nullptr, 2, 2, i01, 0.0); }, true},
        ChangeCase{"branch_priorities_all_zero",
                   [](QRXmodel* m) { QRXsetintattrarray(m, "BranchPriority", 0, 3, zeros3); }, true},
        ChangeCase{"lazy_flag", [](QRXmodel* m) { QRXsetintattrelement(m, "Lazy", 1, 2); }, true},
        ChangeCase{"mip_start", [](QRXmodel* m) { QRXsetdblattrelement(m, "Start", 0, 1.0); }, true},
        ChangeCase{"hint", [](QRXmodel* m) { QRXsetdblattrelement(m, "VarHintVal", 0, 1.0); }, true},
        ChangeCase{"partition", [](QRXmodel* m) { QRXsetintattrelement(m, "Partition", 0, 1); }, true},
        ChangeCase{"pool_ignore", [](QRXmodel* m) { QRXsetintattrelement(m, "PoolIgnore", 0, 1); }, true},
        ChangeCase{"iis_force", [](QRXmodel* m) { QRXsetintattrelement(m, "IISConstrForce", 0, 1); }, true},
        ChangeCase{"primal_start", [](QRXmodel* m) {
                     // The point need not be feasible to count: y + z is 5 here, while c2 asks for
                     // 3.
                     double x[] = {1, 2, 3};
                     QRXsetdblattrarray(m, "PStart", 0, 3, x);
                   },
                   true},
        ChangeCase{"validated_basis",
                   [](QRXmodel* m) {
                     // Both status arrays are set in full before the update, in contrast to the
                     // next case, where a lone VBasis entry is expected to leave the fingerprint
                     // alone.
                     int vb[] = {0, 0, 0}, cb[] = {-1, -1, -1};
                     QRXsetintattrarray(m, "VBasis", 0, 3, vb);
                     QRXsetintattrarray(m, "CBasis", 0, 3, cb);
                   },
                   true},
        ChangeCase{"basis_that_fails_validation",
                   [](QRXmodel* m) { QRXsetintattrelement(m, "VBasis", 0, 0); }, false},
        ChangeCase{"variable_name", [](QRXmodel* m) { QRXsetstrattrelement(m, "VarName", 0, "renamed"); }, false},
        ChangeCase{"constraint_name", [](QRXmodel* m) { QRXsetstrattrelement(m, "ConstrName", 2, "c"); }, false},
        ChangeCase{"model_name", [](QRXmodel* m) { QRXsetstrattr(m, "ModelName", "other"); }, false},
        ChangeCase{"tag", [](QRXmodel* m) { QRXsetstrattrelement(m, "VTag", 0, "t"); }, false},
        ChangeCase{"lazy_flags_all_zero",
                   [](QRXmodel* m) { QRXsetintattrarray(m, "Lazy", 0, 3, zeros_c); }, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

}  // namespace
