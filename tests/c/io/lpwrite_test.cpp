// The LP writer's text, byte for byte, for a model with every section it writes, the
// names it takes from the model's name service, and the number texts of the format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>

#include "io/lp.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/envtest.h"
#include "runtime/malloc.h"

namespace {

namespace fs = std::filesystem;

// Copies the values into a zeroed block from the library's allocator, so that the pointer can be
// placed in ModelData and released with malloc_free. The elements are assigned and not
// constructed, so T must be a plain type such as int, double or a pointer.
template <class T>
T* tracked(SolverModel* m, std::initializer_list<T> values) {
  auto* p = static_cast<T*>(malloc_calloc(m->Env, values.size(), sizeof(T)));
  std::size_t k = 0;
  for (const T& v : values) p[k++] = v;
  return p;
}

// Opens the file in binary mode so that line ends reach the byte-for-byte comparison unchanged. A
// file that can't be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// With always_one at 0, a coefficient of 1 is written as nothing and -1 as a bare minus sign, as
// in "x - y". With 1 the digit stays, which right-hand sides and similar numbers need.
struct NumberCase {
  double value;
  int always_one;
  const char* text;
};

TEST(LpFormatNumber, TextsOfTheFormat) {
  // The last digits matter: 1234567.891 needs 17 digits with an exponent, while 1e-7 / 3 is cut to
  // six. 1 + 1e-16 rounds to exactly 1 in double arithmetic, so it also gives the empty text.
  const NumberCase cases[] = {
      {1, 0, ""},
      {1, 1, "1"},
      {-1, 0, "-"},
      {-1, 1, "-1"},
      {0, 0, "0"},
      {0.1, 0, "0.1"},
      {1.0 / 3, 0, "0.3333333333333333"},
      {123456.7, 0, "123456.7"},
      {1234567.891, 0, "1.2345678910000001e+06"},
      {0.000123456789, 0, "1.23456789e-04"},
      {1e-7 / 3, 0, "3.33333e-08"},
      {2.5, 1, "2.5"},
      {-4, 1, "-4"},
      {1e30, 1, "1e+30"},
      {1 + 1e-16, 0, ""},
      // The model store holds no such values, but the writer must not fail on one.
      {INFINITY, 1, "inf"},
      {-INFINITY, 0, "-inf"},
      {NAN, 1, "nan"},
  };
  for (const NumberCase& c : cases) {
    char out[100];
    lp_format_number(out, c.always_one, c.value);
    EXPECT_STREQ(out, c.text) << c.value;
  }
}

// Owns one environment, one model and a scratch directory for a test. The log is declared before
// env because members are initialised in that order and started_env takes its address. It also
// outlives the calls in the destructor body.
struct Fixture {
  envtest::LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  SolverModel* model = nullptr;
  // The process id keeps test processes that run at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("qrxlpw_" + std::to_string(getpid()));
  Fixture() { fs::create_directories(dir); }
  // The model goes before the environment it was made in, and the directory last.
  ~Fixture() {
    QRXfreemodel(model);
    QRXfreeenv(env);
    fs::remove_all(dir);
  }
  // Also checks that the writer reported the file as opened, then returns the whole text. The
  // model must be loaded first.
  std::string write(const char* leaf) {
    const std::string path = (dir / leaf).string();
    int opened = 0;
    EXPECT_EQ(lp_write_model(model, path.c_str(), &opened), 0);
    EXPECT_EQ(opened, 1);
    return slurp(path);
  }
};

// max 1 x - 2 b + 0.5 lo + 3 x^2 + 4 x y + 7, a long row, rows of every sense and lazy
// level, a quadratic and a bilinear constraint, a cone, an indicator, bounds of every
// kind, every type, two SOS, a piecewise-linear objective and general constraints.
void build_every_section(Fixture& f) {
  // Indices used throughout: x 0, y 1, b 2, bf 3, s 4, f 5, m 6, fx 7, lo 8, e 9, n 10, q 11 and
  // the long name 12.
  const char* names[] = {"x", "y", "b", "bf", "s", "f", "m", "fx", "lo", "e", "n", "q", "a_rather_long_name"};
  const char* rows[] = {"r_ge", "r_le", "r_eq", "r_cut", "r_long"};
  const double inf = 1e30;
  double obj[] = {1, 0, -2, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0};
  double lb[] = {0, 0, 0, 0, 2, -inf, -inf, 3, -2.5, 0, 0, 1, 0};
  double ub[] = {inf, -5, 1, 0, 10, inf, 4, 3, inf, inf, 8, 7, inf};
  char vtype[] = {'I', 'C', 'B', 'B', 'S', 'C', 'C', 'C', 'C', 'C', 'N', 'I', 'C'};
  // The matrix is stored by column: column j has len[j] entries from beg[j] on in ind (rows) and
  // val. x has entries 0 to 2, which puts 1 in r_ge, 3 in r_le and 1 in r_long. bf and e have no
  // entries.
  std::int64_t beg[] = {0, 3, 6, 8, 8, 10, 12, 14, 16, 18, 18, 19, 20};
  int len[] = {3, 3, 2, 0, 2, 2, 2, 2, 2, 0, 1, 1, 1};
  int ind[] = {0, 1, 4, 0, 1, 4, 0, 2, 2, 4, 2, 4, 3, 4, 3, 4, 3, 4, 4, 4, 4};
  double val[] = {1, 3, 1, 2, -1, 2, 1, 1, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 8, 9, 10};
  char sense[] = {'>', '<', '=', '<', '<'};
  double rhs[] = {4, 5, 1, 10, 100};
  // The pairs are x*x and x*y. The writer prints the stored 6 and 8 inside brackets followed by "/
  // 2", which gives 3 x^2 and 4 x y.
  int qrow[] = {0, 0}, qcol[] = {0, 1};
  double qval[] = {6, 8};  // the store holds twice the coefficient
  ASSERT_EQ(model_load_core(f.env, &f.model, 1, 1, "demo", 13, 5, -1, 7.0, obj, sense, rhs, beg, len, ind, val, lb,
                            ub, vtype, 2, qrow, qcol, qval, names, rows, 1, 0),
            0);
  SolverModel* m = f.model;
  // 0 leaves a row under Subject To, 1 moves r_le to Lazy Constraints and -1 moves r_cut to User
  // Cuts.
  int lazy[] = {0, 1, 0, -1, 0};
  ASSERT_EQ(QRXsetintattrarray(m, "Lazy", 0, 5, lazy), 0);
  int li[] = {0};
  double lv[] = {2};
  // Unlike the objective, a quadratic constraint is not halved in the text: 4 and 1 come out as 4
  // x * y + y ^2.
  int q1[] = {0, 1}, q2[] = {1, 1};
  double qv[] = {4, 1};
  ASSERT_EQ(QRXaddqconstr(m, 1, li, lv, 2, q1, q2, qv, '<', 9, "qc_a"), 0);
  // The first member is the head of the cone, so e gets the minus sign in - e ^2 + f ^2 + m ^2 <=
  // 0.
  int cone[] = {9, 5, 6};
  ASSERT_EQ(QRXaddcone(m, 3, cone), 0);
  int ii[] = {1, 5};
  double iv[] = {1, -2};
  ASSERT_EQ(QRXaddgenconstrIndicator(m, "ind", 3, 0, 2, ii, iv, '=', 1.5), 0);
  int ops[] = {1, 5};
  ASSERT_EQ(QRXaddgenconstrMax(m, "gmax", 0, 2, ops, 2.5), 0);
  // Left unnamed on purpose. The indicator counts as general constraint 0 and gmax as 1, so this
  // one becomes GC2, and the unnamed EXP below becomes GC9. The constant 1e100 means none, and the
  // text lists just the operands.
  ASSERT_EQ(QRXaddgenconstrMin(m, "", 0, 2, ops, 1e100), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(m, "gabs", 0, 1), 0);
  int bin[] = {3};
  ASSERT_EQ(QRXaddgenconstrAnd(m, "gand", 2, 1, bin), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(m, "gnorm", 0, 2, ops, 2), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(m, "ginf", 0, 2, ops, 1e100), 0);
  double px[] = {0, 1, 2}, py[] = {0, 2, 3};
  ASSERT_EQ(QRXaddgenconstrPWL(m, "gpwl", 9, 6, 3, px, py), 0);
  // Powers 4 down to 0. The zero term for e ^ 3 is left out of the text, but the 1 before e ^ 1 is
  // written out.
  double poly[] = {3, 0, -2, 1, 5};
  ASSERT_EQ(QRXaddgenconstrPoly(m, "gpoly", 9, 6, 5, poly, ""), 0);
  ASSERT_EQ(QRXaddgenconstrExp(m, "", 9, 6, "FuncPieces=2 FuncPieceLength=0.1"), 0);
  ASSERT_EQ(QRXaddgenconstrExpA(m, "gexpa", 9, 6, 2, ""), 0);
  ASSERT_EQ(QRXaddgenconstrLogA(m, "gloga", 9, 6, 10, ""), 0);
  ASSERT_EQ(QRXaddgenconstrPow(m, "gpow", 9, 6, 3, ""), 0);
  ASSERT_EQ(QRXaddgenconstrSin(m, "gsin", 9, 6, ""), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(m->Env);  // unnamed ones are named GC<i> by the store

  // From here on the store's fields are filled directly, not through the API, so counts, start
  // arrays and values have to agree by hand.
  ModelData* d = m->Data;
  d->NumBilinear = 1;
  // Start arrays have one more entry than there are rows. The linear part of the single row is
  // entry 0, lo with coefficient 1, and its product term is -1.5 x * q.
  d->BLStart = tracked<int>(m, {0, 1});
  d->BLInd = tracked<int>(m, {8});
  d->BLVal = tracked<double>(m, {1});
  d->BLVar1 = tracked<int>(m, {0});
  d->BLVar2 = tracked<int>(m, {11});
  d->BLCoef = tracked<double>(m, {-1.5});
  d->BLSense = tracked<char>(m, {'='});
  d->BLRhs = tracked<double>(m, {0});
  d->NumSOS = 2;
  d->SOSType = tracked<int>(m, {1, 2});
  // Set 0 owns members 0 and 1 (b, bf) and set 1 owns members 2 to 4 (f, m, fx).
  d->SOSStart = tracked<int>(m, {0, 2, 5});
  d->SOSMember = tracked<int>(m, {2, 3, 5, 6, 7});
  // The weight just above 2 would read back as 2 if shortened, so it must appear with all 17
  // digits.
  d->SOSWeight = tracked<double>(m, {1, 2, 1, 2.0000000000000004, 3});
  d->NumPWLObjVars = 1;
  d->PWLStart = tracked<int>(m, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Start and count are kept per variable. Only e has points, three from position 0, and it shows
  // up in the objective as __pwl(e).
  d->PWLCount = tracked<int>(m, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  d->PWLX = tracked<double>(m, {0, 1, 3});
  d->PWLY = tracked<double>(m, {0, 2, 3.5});
}

// bf is in no linear row and has no objective coefficient, so it is written as "0 bf". The
// objective constant becomes a variable named Constant, fixed at 1 under Bounds. n is semi-integer
// and so is listed under both Generals and Semi-continuous. Trailing spaces are part of the
// comparison.
const char* const kEverySection =
    "\\ Model demo\n"
    "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n"
    "Maximize\n"
    "  x - 2 b + 0 bf + 0.5 lo + __pwl(e) + 7 Constant + [ 6 x ^2 + 8 x * y\n"
    "   ] / 2 \n"
    "Subject To\n"
    " r_ge: x + 2 y + b >= 4\n"
    " r_eq: b + s + f = 1\n"
    " r_long: x + 2 y + 3 s + 4 f + 5 m + 6 fx + 7 lo + 8 n + 9 q\n"
    "   + 10 a_rather_long_name <= 100\n"
    " qc_a: 2 x + [ 4 x * y + y ^2 ] <= 9\n"
    " bilin0: lo + [ - 1.5 x * q ] = 0\n"
    " cone0: [ - e ^2 + f ^2 + m ^2 ] <= 0\n"
    " ind: bf = 0 -> y - 2 f = 1.5\n"
    "Lazy Constraints\n"
    " r_le: 3 x - y <= 5\n"
    "User Cuts\n"
    " r_cut: m + fx + lo <= 10\n"
    "Bounds\n"
    " y <= -5\n"
    " bf = 0\n"
    " 2 <= s <= 10\n"
    " f free\n"
    " -infinity <= m <= 4\n"
    " fx = 3\n"
    " lo >= -2.5\n"
    " n <= 8\n"
    " 1 <= q <= 7\n"
    " Constant = 1\n"
    "Binaries\n"
    " b bf\n"
    "Generals\n"
    " x n q\n"
    "Semi-continuous\n"
    " s n\n"
    "SOS\n"
    " s0:  S1 :: b:1 bf:2\n"
    " s1:  S2 :: f:1 m:2.0000000000000004e+00 fx:3\n"
    "PWLObj\n"
    " e: (0, 0) (1, 2) (3, 3.5)\n"
    "General Constraints\n"
    " gmax: x = MAX ( y , f , 2.5 )\n"
    " GC2: x = MIN ( y , f )\n"
    " gabs: x = ABS ( y )\n"
    " gand: b = AND ( bf )\n"
    " gnorm: x = NORM ( 2 ) ( y , f )\n"
    " ginf: x = NORM ( Inf ) ( y , f )\n"
    " gpwl: m = PWL ( e ) : (0, 0) (1, 2) (2, 3)\n"
    " gpoly: m = POLY ( 3 e ^ 4 - 2 e ^ 2 + 1 e ^ 1 + 5 e ^ 0 )\n"
    " GC9: ( FuncPieces=2 FuncPieceLength=0.1 ) m = EXP ( e )\n"
    " gexpa: m = EXPA ( 2 ^ e )\n"
    " gloga: m = LOG_10 ( e )\n"
    " gpow: m = POW ( e ^ 3 )\n"
    " gsin: m = SIN ( e )\n"
    "End\n";

TEST(LpWriter, EverySectionByteForByte) {
  Fixture f;
  // A failed ASSERT in the helper ends the helper but not this test, so the write below is
  // attempted even then.
  build_every_section(f);
  EXPECT_EQ(f.write("every.lp"), kEverySection);
}

// Names come from the model's name service: a general constraint named like a linear
// one loses its names for the write, ".rlp" hides every kind, and the model keeps its
// names after every write, a failed one included.
TEST(LpWriter, NamesThroughTheNameServiceByteForByte) {
  Fixture f;
  const char* names[] = {"x", "y", "b"};
  const char* rows[] = {"g"};
  double obj[] = {1, 0, 0};
  double ub[] = {1e30, 1e30, 1};
  char vtype[] = {'C', 'C', 'B'};
  // x and y each have one entry in row g and b has none, so b is expected as "0 b" in the
  // objective.
  std::int64_t beg[] = {0, 1, 2};
  int len[] = {1, 1, 0};
  int ind[] = {0, 0};
  double val[] = {1, 1};
  char sense[] = {'<'};
  double rhs[] = {4};
  ASSERT_EQ(model_load_core(f.env, &f.model, 1, 1, "gm", 3, 1, 1, 0.0, obj, sense, rhs, beg, len, ind, val, nullptr,
                            ub, vtype, 0, nullptr, nullptr, nullptr, names, rows, 1, 0),
            0);
  SolverModel* m = f.model;
  // The callback goes on the model's own environment, so that warnings raised while writing m
  // reach f.log.
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), envtest::LogCapture::callback, &f.log), 0);
  int ops[] = {1};
  // Takes the same name as linear row 0. That is the clash this test needs.
  ASSERT_EQ(QRXaddgenconstrMax(m, "g", 0, 1, ops, 1.0), 0);
  int ii[] = {0, 1};
  double iv[] = {1, 1};
  ASSERT_EQ(QRXaddgenconstrIndicator(m, "ind", 2, 1, 2, ii, iv, '<', 3), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);

  // The row keeps its name g, while both general constraints fall back to gen0 and gen1. The
  // indicator loses the name ind although nothing clashes with it, because default names replace
  // the whole kind.
  EXPECT_EQ(f.write("m.lp"),
            "\\ Model gm\n"
            "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n"
            "Minimize\n"
            "  x + 0 b\n"
            "Subject To\n"
            " g: x + y <= 4\n"
            " gen1: b = 1 -> x + y <= 3\n"
            "Bounds\n"
            "Binaries\n"
            " b\n"
            "General Constraints\n"
            " gen0: x = MAX ( y , 1 )\n"
            "End\n");
  EXPECT_TRUE(f.log.has("Warning: linear constraint 0 and general constraint 0 have the same name \"g\""));
  EXPECT_TRUE(f.log.has("Warning: default general constraint names used to write lp file"));
  EXPECT_FALSE(f.log.has("Warning: to let Quorix read it back, use rlp format"));

  // Default names of every kind: type, index and column length for variables.
  EXPECT_EQ(f.write("m.rlp"),
            "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n"
            "Minimize\n"
            "  C0(1) + 0 B2(0)\n"
            "Subject To\n"
            " c0: C0(1) + C1(1) <= 4\n"
            " gen1: B2(0) = 1 -> C0(1) + C1(1) <= 3\n"
            "Bounds\n"
            "Binaries\n"
            " B2(0)\n"
            "General Constraints\n"
            " gen0: C0(1) = MAX ( C1(1) , 1 )\n"
            "End\n");

  // The directory "no" does not exist, so the open fails and the flag stays 0. The .rlp ending
  // matters: names are hidden for such a write, and the loop below checks that they come back
  // after a failure.
  int opened = 0;
  EXPECT_EQ(lp_write_model(m, (f.dir / "no" / "such.rlp").string().c_str(), &opened), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(opened, 0);
  char* name = nullptr;
  for (const auto& [attr, index, want] : {std::tuple{"VarName", 0, "x"}, std::tuple{"VarName", 2, "b"},
                                         std::tuple{"ConstrName", 0, "g"}, std::tuple{"GenConstrName", 0, "g"},
                                         std::tuple{"GenConstrName", 1, "ind"}}) {
    ASSERT_EQ(QRXgetstrattrelement(m, attr, index, &name), 0) << attr;
    EXPECT_STREQ(name, want) << attr << " " << index;
  }
}

// Several objectives and a scenario, held the way the store lays them out.
TEST(LpWriter, SeveralObjectivesAndScenariosByteForByte) {
  Fixture f;
  const char* names[] = {"x", "y", "z"};
  const char* rows[] = {"c0", "c1"};
  std::int64_t beg[] = {0, 1, 3};
  int len[] = {1, 2, 1};
  int ind[] = {0, 0, 1, 1};
  double val[] = {1, 1, 1, 1};
  char sense[] = {'<', '>'};
  double rhs[] = {4, 1};
  // Null objective and bounds give zero coefficients and default bounds, so the Bounds section
  // holds just the line for the constant.
  ASSERT_EQ(model_load_core(f.env, &f.model, 1, 1, "multi", 3, 2, 1, 0.0, nullptr, sense, rhs, beg, len, ind, val,
                            nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, names, rows, 1, 0),
            0);
  SolverModel* m = f.model;
  ModelData* d = m->Data;
  SolverEnv* env = m->Env;
  d->NumObj = 2;
  // Creates two rows of three columns that read as 0 where nothing is set. Row 0 then becomes x +
  // 2 y and row 1 becomes - z.
  ASSERT_EQ(arrayset_create(env, &d->ObjN, 3, 2, 0.0), 0);
  int o0[] = {0, 1}, o1[] = {2};
  double v0[] = {1, 2}, v1[] = {-1};
  ASSERT_EQ(arrayset_set_row(env, d->ObjN, 0, 2, o0, v0), 0);
  ASSERT_EQ(arrayset_set_row(env, d->ObjN, 1, 1, o1, v1), 0);
  // The constant 2.5 of objective 1 is written as "2.5 Constant1" with that variable fixed at 1.
  // The zero constant of objective 0 leaves no trace.
  d->ObjNCon = tracked<double>(m, {0, 2.5});
  d->ObjNWeight = tracked<double>(m, {1, -0.5});
  d->ObjNPriority = tracked<int>(m, {2, 1});
  d->ObjNRelTol = tracked<double>(m, {0, 0.1});
  d->ObjNAbsTol = tracked<double>(m, {0, 1e-6});
  // A name with a space would split into two tokens in LP text, so the writer puts OBJ1 in its
  // place.
  d->ObjNName = tracked<char*>(m, {const_cast<char*>("first"), const_cast<char*>("has space")});
  d->NumScenarios = 1;
  ArraySet** sets[] = {&d->ScenObj, &d->ScenRHS, &d->ScenLB, &d->ScenUB};
  // Entries not set read as 1e101, which marks the base model's value, and the writer leaves them
  // out of the scenario.
  for (ArraySet** set : sets) ASSERT_EQ(arrayset_create(env, set, 3, 1, 1e101), 0);
  // Column indices for the sparse rows below. y gets a lower bound of -1e30 and an upper of 1e30,
  // which the writer joins into "y free"; x gets just an upper bound and z just a lower.
  int sx[] = {0}, sc[] = {1}, sl[] = {1, 2}, su[] = {0, 1};
  double vx[] = {3}, vc[] = {2}, vl[] = {-1e30, 1}, vu[] = {5, 1e30};
  ASSERT_EQ(arrayset_set_row(env, d->ScenObj, 0, 1, sx, vx), 0);
  ASSERT_EQ(arrayset_set_row(env, d->ScenRHS, 0, 1, sc, vc), 0);
  ASSERT_EQ(arrayset_set_row(env, d->ScenLB, 0, 2, sl, vl), 0);
  ASSERT_EQ(arrayset_set_row(env, d->ScenUB, 0, 2, su, vu), 0);
  d->ScenName = tracked<char*>(m, {const_cast<char*>("s1")});

  EXPECT_EQ(f.write("multi.lp"),
            "\\ Model multi\n"
            "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n"
            "Minimize multi-objectives\n"
            "  first: Priority=2 Weight=1 AbsTol=0 RelTol=0\n"
            "   x + 2 y\n"
            "  OBJ1: Priority=1 Weight=-0.5 AbsTol=1e-06 RelTol=0.1\n"
            "   - z + 2.5 Constant1\n"
            "Subject To\n"
            " c0: x + y <= 4\n"
            " c1: y + z >= 1\n"
            "Bounds\n"
            " Constant1 = 1\n"
            "Scenario s1\n"
            "Minimize\n"
            " x 3\n"
            "Subject To\n"
            " c1: >= 2\n"
            "Bounds\n"
            " x <= 5\n"
            " y free\n"
            " z >= 1\n"
            "End\n");

  // The store has no owner of these parts yet: the test frees what it made.
  arrayset_free(env, &d->ObjN);
  for (ArraySet** set : sets) arrayset_free(env, set);
  // For the two name arrays this releases the arrays of pointers and not the strings, which are
  // literals.
  for (void* p : {static_cast<void*>(d->ObjNCon), static_cast<void*>(d->ObjNWeight), static_cast<void*>(d->ObjNPriority),
                  static_cast<void*>(d->ObjNRelTol), static_cast<void*>(d->ObjNAbsTol), static_cast<void*>(d->ObjNName),
                  static_cast<void*>(d->ScenName)})
    malloc_free(env, p);
  // The fixture frees the model after this, so released pointers are cleared and the counts set to
  // 0, which leaves nothing to free twice or loop over.
  d->ObjNCon = d->ObjNWeight = d->ObjNRelTol = d->ObjNAbsTol = nullptr;
  d->ObjNPriority = nullptr;
  d->ObjNName = d->ScenName = nullptr;
  d->NumObj = d->NumScenarios = 0;
}

}  // namespace
