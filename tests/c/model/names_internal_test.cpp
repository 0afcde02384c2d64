// Internals of names: printable names for writers, the name check with its warnings
// and the names it hides for one write (general-constraint names in their records), the first-duplicate search (hand cases and a
// seeded comparison with a plain quadratic search), and name indexes and arenas that
// survive compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/genconstrs.h"
#include "model/model.h"
#include "model/names.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/querycb.h"

namespace {

// Checks how names are stored, printed, tested for a writer, searched and indexed, on a small
// model that each test builds afresh in Fix. Awkward names are mostly planted straight into the
// name arrays, past the public setters, and then the internal functions are called on them.
// Warnings travel through the model's log into LogLines, where their number and exact text are
// compared. A name check may take names out of the model and park them in a HiddenNames;
// names_restore_names must put them back before the model is used normally again.
struct LogLines {
  std::vector<std::string> lines;
  static int cb(char* msg, void* data) {
    std::string s(msg);
    // Dropped so that the expected texts can be written without the newline.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    static_cast<LogLines*>(data)->lines.push_back(s);
    return 0;
  }
};

// Variables x0 x1 x2 (x2 integer), constraints c0 c1 c2, one nonzero per column.
struct Fix {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  // A member of Fix, so it is still alive while the destructor body frees the model and
  // environment that may log into it.
  LogLines log;
  Fix() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    // Only the console is silenced; the tests still need the messages through the log callback.
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    int beg[] = {0, 1, 2}, len[] = {1, 1, 1}, ind[] = {0, 1, 2};
    double val[] = {1, 1, 1}, rhs[] = {1, 1, 1};
    char sense[] = {'<', '<', '<'}, vtype[] = {'C', 'C', 'I'};
    const char* vn[] = {"x0", "x1", "x2"};
    const char* cn[] = {"c0", "c1", "c2"};
    EXPECT_EQ(QRXloadmodel(env, &m, "f", 3, 3, 1, 0, nullptr, sense, rhs, beg, len, ind, val, nullptr, nullptr,
                           vtype, const_cast<char**>(vn), const_cast<char**>(cn)),
              0);
    // Registered on the model's own environment, and only after the load, so that messages from
    // loading don't count among the lines a test expects.
    EXPECT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), LogLines::cb, &log), 0);
  }
  ~Fix() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  ModelData* d() const { return m->Data; }
  // A name stored directly, as a reader or a derived model would store it.
  char* text(const char* s) {
    // One byte more than the length, for the closing zero. The memory belongs to the model's name
    // arena: a test replaces a name by replacing its pointer and never frees the old text.
    auto* p = static_cast<char*>(malloc_arena_alloc(m->Env, d()->NameArena, static_cast<std::int64_t>(std::strlen(s) + 1)));
    std::strcpy(p, s);
    return p;
  }
  // Bilinear names for the check; the model data frees the array.
  void bilinear(std::vector<const char*> names) {
    // Only the count and the names are filled in, with no bilinear constraints behind them, so the
    // tests set the count back to 0 before the model is freed.
    d()->NumBilinear = static_cast<int>(names.size());
    d()->BLNames = static_cast<char**>(malloc_calloc(m->Env, names.size(), sizeof(char*)));
    // A null entry stays null and stands for an unnamed constraint.
    for (std::size_t k = 0; k < names.size(); ++k) d()->BLNames[k] = names[k] ? text(names[k]) : nullptr;
  }
};

TEST(PrintableNames, ReplacedCharactersDefaultsAndArguments) {
  Fix f;
  char buf[256];
  f.d()->ConstrNames[1] = f.text("a b:c");
  ASSERT_EQ(names_row_name(f.m, 1, buf), 0);
  // The stored name keeps its space and colon; only the copy in buf gets underscores.
  EXPECT_STREQ(buf, "a_b_c");
  f.d()->ConstrNames[2] = nullptr;
  ASSERT_EQ(names_row_name(f.m, 2, buf), 0);
  EXPECT_STREQ(buf, "c2");
  EXPECT_EQ(names_row_name(f.m, 1, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgetmerrormsg(f.m), "Failed to retrieve name for row 1");
  // 3 is the number of rows and therefore the first index out of range.
  EXPECT_EQ(names_row_name(f.m, 3, buf), QRX_ERROR_INDEX_OUT_OF_RANGE);
  // A stored name beyond the writers' 255 characters is cut, not overrun.
  const std::string longname(400, 'n');
  f.d()->ConstrNames[0] = f.text(longname.c_str());
  ASSERT_EQ(names_row_name(f.m, 0, buf), 0);
  // 255 characters and the closing zero fill the 256 bytes of buf exactly.
  EXPECT_EQ(std::string(buf), longname.substr(0, 255));
  // Unnamed variables: type, index and column length.
  f.d()->VarNames[2] = nullptr;
  ASSERT_EQ(names_col_name(f.m, 2, buf), 0);
  // Type I, index 2 and one nonzero in the column.
  EXPECT_STREQ(buf, "I2(1)");
  ASSERT_EQ(names_col_name(f.m, 0, buf), 0);
  EXPECT_STREQ(buf, "x0");
  EXPECT_EQ(names_col_name(f.m, 0, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgetmerrormsg(f.m), "Failed to retrieve name for row 1");  // the first message stays
  // Unnamed quadratic and bilinear constraints.
  f.d()->NumQConstrs = 1;
  ASSERT_EQ(names_qconstr_name(f.m, 0, buf), 0);
  EXPECT_STREQ(buf, "qc0");
  // The count was raised without a constraint behind it, so it is lowered again as soon as the
  // default name has been read.
  f.d()->NumQConstrs = 0;
  f.bilinear({nullptr, "p q"});
  ASSERT_EQ(names_bilinear_name(f.m, 0, buf), 0);
  EXPECT_STREQ(buf, "bilin0");
  ASSERT_EQ(names_bilinear_name(f.m, 1, buf), 0);
  EXPECT_STREQ(buf, "p_q");
  f.d()->NumBilinear = 0;
}

TEST(NameCheck, SameVariableNamesHideVariableNamesUntilRestored) {
  Fix f;
  // Keeps the address of the array, to show later that the very same array returns rather than a
  // copy.
  char** before = f.d()->VarNames;
  f.d()->VarNames[2] = f.text("x0");
  HiddenNames hidden;
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 1, 1, &hidden), 0);
  ASSERT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.log.lines[0], "Warning: variables 0 and 2 have the same name \"x0\"");
  // The whole array is taken out, not just the two equal names, so variable 1 loses its good name
  // "x1" for the write as well.
  EXPECT_EQ(f.d()->VarNames, nullptr);
  EXPECT_NE(f.d()->ConstrNames, nullptr);
  char buf[256];
  ASSERT_EQ(names_col_name(f.m, 1, buf), 0);
  EXPECT_STREQ(buf, "C1(1)");  // what the writer prints meanwhile
  names_restore_names(f.m, &hidden);
  EXPECT_EQ(f.d()->VarNames, before);
  EXPECT_STREQ(f.d()->VarNames[1], "x1");
}

// One defect planted into otherwise good names, with the warning it must cause; what labels the
// case when it fails.
struct CheckCase {
  const char* what;
  int kind;             // 0 variables, 1 linear constraints
  int element;
  const char* name;     // NULL: drop the name
  const char* warning;
};

class NameCheckCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(NameCheckCases, FirstFailingTestWarnsAndHidesTheKind) {
  const CheckCase& c = GetParam();
  Fix f;
  // A reference to the pointer inside the record, so that arr shows null after the check and the
  // old array after the restore.
  char**& arr = c.kind == 0 ? f.d()->VarNames : f.d()->ConstrNames;
  arr[c.element] = c.name ? f.text(c.name) : nullptr;
  char** kept = arr;
  HiddenNames hidden;
  // The flags select the kinds to examine, here just variables and linear constraints.
  ASSERT_EQ(names_check_names(f.m, 1, 1, 0, 0, 0, &hidden), 0);
  // A single line, as the first test that fails ends the examination of that kind.
  ASSERT_EQ(f.log.lines.size(), 1u) << c.what;
  EXPECT_EQ(f.log.lines[0], c.warning);
  EXPECT_EQ(arr, nullptr);
  // The kind without a defect keeps its names.
  EXPECT_NE(c.kind == 0 ? f.d()->ConstrNames : f.d()->VarNames, nullptr);
  names_restore_names(f.m, &hidden);
  EXPECT_EQ(arr, kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameCheckCases,
    ::testing::Values(CheckCase{"unnamed variable", 0, 1, nullptr, "Warning: variable 1 doesn't have a name"},
                      CheckCase{"space", 0, 2, "x 2", "Warning: variable name \"x 2\" has a space"},
                      CheckCase{"colon", 1, 0, "c:0", "Warning: constraint name \"c:0\" has a colon"},
                      CheckCase{"space before colon", 1, 2, "a:b c", "Warning: constraint name \"a:b c\" has a space"},
                      CheckCase{"unnamed constraint", 1, 2, nullptr, "Warning: constraint 2 doesn't have a name"},
                      CheckCase{"equal constraints", 1, 2, "c0",
                                "Warning: linear constraint 0 and linear constraint 2 have the same name \"c0\""}));

TEST(NameCheck, ConstraintNamesMustDifferAcrossKinds) {
  Fix f;
  // "c1" is also linear constraint 1. Counted through all constraints the bilinear one would be
  // number 4, but the message must give its index among the bilinear ones, 4 - 3 = 1.
  f.bilinear({"b0", "c1", "b2"});
  char** lin = f.d()->ConstrNames;
  char** bil = f.d()->BLNames;
  HiddenNames hidden;
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 1, 1, &hidden), 0);
  ASSERT_EQ(f.log.lines.size(), 1u);
  // Each constraint by its index within its own kind; the later kind loses its names.
  EXPECT_EQ(f.log.lines[0], "Warning: linear constraint 1 and bilinear constraint 1 have the same name \"c1\"");
  EXPECT_EQ(f.d()->ConstrNames, lin);
  EXPECT_EQ(f.d()->BLNames, nullptr);
  names_restore_names(f.m, &hidden);
  EXPECT_EQ(f.d()->BLNames, bil);
  // A kind the writer does not print is not examined.
  f.log.lines.clear();
  // The fourth flag is 0, which leaves out the bilinear names, so the clash that is still there
  // goes unreported.
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 0, 1, &hidden), 0);
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_EQ(f.d()->BLNames, bil);
  f.d()->NumBilinear = 0;
}

// General constraints g0 (MAX) and g1 (ABS) named as given; drop_second: the second
// record has no name in use, as a reader or a derived model may leave it.
struct GenCheckCase {
  const char* what;
  const char* first;
  const char* second;
  bool drop_second;
  const char* warning;
};

class GenNameCheckCases : public ::testing::TestWithParam<GenCheckCase> {};

TEST_P(GenNameCheckCases, GeneralNamesAreHiddenInTheirRecordsUntilRestored) {
  const GenCheckCase& c = GetParam();
  Fix f;
  int ops[] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrMax(f.m, c.first, 0, 2, ops, 0.0), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, c.second, 1, 2), 0);
  // The added constraints are only queued until this update; the GenConstrs records read below
  // exist after it.
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  if (c.drop_second) f.d()->GenConstrs[1]->Name = nullptr;
  char** lin = f.d()->ConstrNames;
  HiddenNames hidden;
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 1, 1, &hidden), 0);
  ASSERT_EQ(f.log.lines.size(), 1u) << c.what;
  EXPECT_EQ(f.log.lines[0], c.warning);
  // These names sit in separate records instead of one array, so hiding them is noted by a flag,
  // not by a saved array pointer.
  EXPECT_TRUE(hidden.GenConstrNames);
  EXPECT_EQ(f.d()->ConstrNames, lin);  // the linear names stay in every case
  char buf[256];
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(f.d()->GenConstrs[k]->Name, nullptr);
    ASSERT_EQ(genconstrs_name(f.m, k, buf), 0);
    EXPECT_EQ(std::string(buf), "gen" + std::to_string(k));  // what the writer prints meanwhile
  }
  names_restore_names(f.m, &hidden);
  // Cleared by the restore, so the same HiddenNames can serve another check.
  EXPECT_FALSE(hidden.GenConstrNames);
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(f.m, "GenConstrName", 0, &name), 0);
  EXPECT_STREQ(name, c.first);
  ASSERT_EQ(QRXgetstrattrelement(f.m, "GenConstrName", 1, &name), 0);
  // Holds for the dropped case too: the attribute gives the name from the add call, although the
  // test had set Name to null before the check.
  EXPECT_STREQ(name, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenNameCheckCases,
    ::testing::Values(
        GenCheckCase{"space", "g 0", "g1", false, "Warning: general constraint name \"g 0\" has a space"},
        GenCheckCase{"colon", "g0", "g:1", false, "Warning: general constraint name \"g:1\" has a colon"},
        GenCheckCase{"no name", "g0", "g1", true, "Warning: general constraint 1 doesn't have a name"},
        GenCheckCase{"same name", "g", "g", false,
                     "Warning: general constraint 0 and general constraint 1 have the same name \"g\""},
        GenCheckCase{"a linear name", "g0", "c2", false,
                     "Warning: linear constraint 2 and general constraint 1 have the same name \"c2\""}));

TEST(NameCheck, GeneralNamesKeptOrNotExamined) {
  Fix f;
  int ops[] = {1, 2};
  // Shares the name "c1" with a linear constraint on purpose; each check below treats that clash
  // differently.
  ASSERT_EQ(QRXaddgenconstrMax(f.m, "c1", 0, 2, ops, 0.0), 0);
  ASSERT_EQ(QRXaddgenconstrMax(f.m, "g1", 0, 2, ops, 0.0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // Not selected: the clash with the linear constraint c1 goes unseen.
  HiddenNames hidden;
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 1, 0, &hidden), 0);
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_FALSE(hidden.GenConstrNames);
  EXPECT_STREQ(f.d()->GenConstrs[0]->Name, "c1");
  // Linear names already dropped for the write leave the general names in the clear.
  f.d()->ConstrNames[0] = f.text("c 0");
  char** lin = f.d()->ConstrNames;
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 1, 1, &hidden), 0);
  ASSERT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.log.lines[0], "Warning: constraint name \"c 0\" has a space");
  // The space in "c 0" has already taken out the linear names, so the "c1" of the general
  // constraint has nothing left to clash with and no second warning follows.
  EXPECT_EQ(f.d()->ConstrNames, nullptr);
  EXPECT_FALSE(hidden.GenConstrNames);
  EXPECT_STREQ(f.d()->GenConstrs[0]->Name, "c1");
  names_restore_names(f.m, &hidden);
  EXPECT_EQ(f.d()->ConstrNames, lin);
  // A bilinear name met again by a general constraint: the general names go.
  f.d()->ConstrNames[0] = f.text("c0");
  // Removes the old clash with the linear "c1", so that "g1" is the only name met twice in the
  // next check. The rename is queued and needs the update below.
  ASSERT_EQ(QRXsetstrattrelement(f.m, "GenConstrName", 0, "h0"), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  f.bilinear({"g1"});
  f.log.lines.clear();
  ASSERT_EQ(names_check_names(f.m, 1, 1, 1, 1, 1, &hidden), 0);
  ASSERT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.log.lines[0], "Warning: bilinear constraint 0 and general constraint 1 have the same name \"g1\"");
  // The kind examined earlier keeps its names; the later one, here the general constraints, loses
  // them.
  EXPECT_NE(f.d()->BLNames, nullptr);
  EXPECT_EQ(f.d()->GenConstrs[1]->Name, nullptr);
  names_restore_names(f.m, &hidden);
  EXPECT_STREQ(f.d()->GenConstrs[1]->Name, "g1");
  f.d()->NumBilinear = 0;
}

// ---------------------------------------------------------------- first duplicate

struct DupCase {
  std::vector<const char*> names;
  // second is the lowest index whose name occurred before, and first is where it first occurred;
  // both are -1 without a repeat. In a, b, b, a the answer is 1 and 2, because b repeats at 2,
  // before a does at 3. Null names never match each other, and case counts.
  int first, second;
};

class FirstDuplicate : public ::testing::TestWithParam<DupCase> {};

TEST_P(FirstDuplicate, HandCases) {
  const DupCase& c = GetParam();
  Fix f;
  // Neither a valid answer here nor -1, so the cases without a repeat show that both results are
  // written.
  int a = 7, b = 7;
  ASSERT_EQ(names_find_duplicate(f.m->Env, static_cast<int>(c.names.size()), c.names.data(), &a, &b), 0);
  EXPECT_EQ(a, c.first);
  EXPECT_EQ(b, c.second);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstDuplicate,
                         ::testing::Values(DupCase{{}, -1, -1}, DupCase{{"x"}, -1, -1},
                                           DupCase{{"a", "b", "c"}, -1, -1}, DupCase{{"a", "b", "a", "b"}, 0, 2},
                                           DupCase{{"a", "b", "b", "a"}, 1, 2}, DupCase{{"a", "a", "a"}, 0, 1},
                                           DupCase{{"a", nullptr, "b", nullptr, "b"}, 2, 4},
                                           DupCase{{"ab", "ba", "AB", "ab"}, 0, 3}));

TEST(FirstDuplicateRandom, AgreesWithAPlainSearch) {
  Fix f;
  // The seed is fixed, so a failing round can be repeated.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    const int n = static_cast<int>(rng() % 60);
    // Between 1 and 120 different names for at most 59 entries, so the rounds range from nearly
    // certain repeats to mostly distinct names.
    const int alphabet = 1 + static_cast<int>(rng() % 120);
    std::vector<std::string> store(static_cast<std::size_t>(n));
    std::vector<const char*> names(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      store[static_cast<std::size_t>(i)] = "n" + std::to_string(rng() % static_cast<unsigned>(alphabet));
      // Points into the string in store, which is sized up front and not changed after this, so
      // the pointer stays valid.
      names[static_cast<std::size_t>(i)] = store[static_cast<std::size_t>(i)].c_str();
    }
    int ea = -1, eb = -1;
    // Walks the later index upwards and stops at the first hit, which gives the smallest second
    // index; the inner loop then gives the lowest partner for it.
    for (int j = 1; j < n && eb < 0; ++j)
      for (int i = 0; i < j; ++i)
        if (store[static_cast<std::size_t>(i)] == store[static_cast<std::size_t>(j)]) {
          ea = i;
          eb = j;
          break;
        }
    int a = 7, b = 7;
    ASSERT_EQ(names_find_duplicate(f.m->Env, n, names.data(), &a, &b), 0);
    EXPECT_EQ(a, ea) << "round " << round;
    EXPECT_EQ(b, eb) << "round " << round;
  }
}

TEST(NameFindChar, FirstNameHoldingTheCharacter) {
  const char* names[] = {"ab", nullptr, "a:b", "c:d"};
  // The null entry is passed over but still counts as a position, so "a:b" is index 2.
  EXPECT_EQ(names_find_char(4, names, ':'), 2);
  EXPECT_EQ(names_find_char(4, names, ' '), -1);
  EXPECT_EQ(names_find_char(0, names, 'a'), -1);
}

// ---------------------------------------------------------------- indexes and arenas

TEST(NameIndex, BuiltOnFirstUseDroppedByRenamesAndUnknownKinds) {
  Fix f;
  // No index exists until a lookup asks for one.
  EXPECT_EQ(f.d()->VarIndex, nullptr);
  int k = -7;
  ASSERT_EQ(names_lookup(f.m, kNamesVars, "x1", &k), 0);
  EXPECT_EQ(k, 1);
  EXPECT_NE(f.d()->VarIndex, nullptr);
  ASSERT_EQ(QRXsetstrattrelement(f.m, "VarName", 1, "y"), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // The update that applies the rename drops the index, which would otherwise still lead from "x1"
  // to variable 1.
  EXPECT_EQ(f.d()->VarIndex, nullptr);
  // A model under optimization answers only from inside its callback.
  f.m->Optimizing = 1;
  // A value other than -1, to show that even the refused lookup resets the result.
  k = 7;
  EXPECT_EQ(QRXgetvarbyname(f.m, "x0", &k), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(k, -1);
  // From inside the model's own callback the lookup answers.
  struct Probe {
    // The static callback has no object of its own and reaches this one through the user pointer.
    int rc = -1, index = -1;
    static int cb(QRXmodel* model, void*, int, void* usr) {
      auto* p = static_cast<Probe*>(usr);
      p->rc = QRXgetvarbyname(model, "x2", &p->index);
      return 0;
    }
  } probe;
  ASSERT_EQ(querycb_set_callback(f.m->Env, f.m, Probe::cb, nullptr, &probe, 0), 0);
  querycb_invoke(f.m->Env, nullptr, kCbSimplex);
  EXPECT_EQ(probe.rc, 0);
  EXPECT_EQ(probe.index, 2);
  // Needed before Fix is destroyed, since freeing a model marked as optimizing is refused.
  f.m->Optimizing = 0;
  EXPECT_EQ(names_build_index(f.m, 3), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(names_build_index(f.m, -1), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST(NameArena, CompactionKeepsEveryNameAndLookupsAnswerAfterwards) {
  Fix f;
  // Enough renamed variables to push the count of abandoned names past the 100000 checked below.
  const int n = 100001;
  ASSERT_EQ(QRXaddvars(f.m, n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // Objective, scenario and bilinear names live in the names arena as well.
  f.bilinear({"bl0", "bl1"});
  f.d()->NumObj = 2;
  f.d()->ObjNName = static_cast<char**>(malloc_calloc(f.m->Env, 2, sizeof(char*)));
  f.d()->ObjNName[0] = f.text("cost");
  f.d()->ObjNName[1] = f.text("risk");
  char** objn = f.d()->ObjNName;
  const char* risk_before = f.d()->ObjNName[1];
  const char* bl_before = f.d()->BLNames[1];
  int k = -7;
  ASSERT_EQ(QRXgetvarbyname(f.m, "C77777", &k), 0);
  // Default names use the index in the whole model, so "C77777" is variable 77777 although three
  // variables came before the added ones.
  EXPECT_EQ(k, 77777);
  // Three more than n, as x0, x1 and x2 are renamed too.
  std::vector<std::string> names(static_cast<std::size_t>(n) + 3);
  std::vector<char*> ptrs(names.size());
  for (std::size_t j = 0; j < names.size(); ++j) {
    names[j] = "v" + std::to_string(j);
    ptrs[j] = names[j].data();
  }
  ASSERT_EQ(QRXsetstrattrarray(f.m, "VarName", 0, static_cast<int>(names.size()), ptrs.data()), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // The update that abandons the old names only counts them; the arena is still the old one at
  // this point.
  EXPECT_GT(f.m->NameGarbage, 100000);
  Arena* old_arena = f.d()->NameArena;
  // An unrelated change, just to give the next update something to apply; that update does the
  // compaction.
  ASSERT_EQ(QRXsetdblattrelement(f.m, "UB", 0, 3.0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->NameGarbage, 0);
  EXPECT_NE(f.d()->NameArena, old_arena);
  EXPECT_EQ(f.d()->ObjNName, objn);  // re-pointed in place
  // Only the addresses are compared: the old text must not be read once its arena has been
  // replaced.
  EXPECT_NE(f.d()->ObjNName[1], risk_before);  // copied into the new arena
  EXPECT_STREQ(f.d()->ObjNName[1], "risk");
  EXPECT_NE(f.d()->BLNames[1], bl_before);
  EXPECT_STREQ(f.d()->BLNames[1], "bl1");
  ASSERT_EQ(QRXgetvarbyname(f.m, "v77777", &k), 0);
  EXPECT_EQ(k, 77777);
  ASSERT_EQ(QRXgetvarbyname(f.m, "C77777", &k), 0);
  // An unknown name is no error: the call returns 0 and the index is -1. The old default name must
  // not be found through a stale index.
  EXPECT_EQ(k, -1);
  ASSERT_EQ(QRXgetconstrbyname(f.m, "c2", &k), 0);
  EXPECT_EQ(k, 2);
  // The multi-objective part has no owner in this build: give its array back.
  malloc_free(f.m->Env, f.d()->ObjNName);
  // Nulled after the free, so that the model doesn't keep a pointer to released memory.
  f.d()->ObjNName = nullptr;
  f.d()->NumObj = 0;
  f.d()->NumBilinear = 0;
}

}  // namespace
