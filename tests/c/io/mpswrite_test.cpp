// The MPS writer's text, byte for byte, for a model with every section the store can
// hold, and the sections that still have no place in the store refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "io/fopen.h"
#include "io/mpsrw.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"
#include "runtime/malloc.h"

namespace {

// Builds models that cover the sections of the MPS text, writes them with QRXwrite and compares
// the result with a literal. build_every_section loads what model_load_core accepts, sets Lazy
// through its attribute, then fills further ModelData arrays by hand with blocks from tracked, so
// the counts, offsets and indices there must agree. Two tests share that model through Fixture and
// differ in the file extension, which selects stored or generic names. The third builds its model
// with QRX calls and ends with a read that has to fail.
template <class T>
T* tracked(SolverModel* m, std::initializer_list<T> values) {
  auto* p = static_cast<T*>(malloc_calloc(m->Env, values.size(), sizeof(T)));
  std::size_t k = 0;
  for (const T& v : values) p[k++] = v;
  return p;
}

// Owns the environment and model of one test. log stands first because env's initializer already
// passes its address; it is also destroyed after the destructor body, so it outlives both handles.
struct Fixture {
  envtest::LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  SolverModel* model = nullptr;
  ~Fixture() {
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
};

// max x - 2b + 0.5 lo + 3x^2 + 4xy + 7 over twelve variables of every type, five
// constraints (two of them lazy), a quadratic and a bilinear constraint, two SOS and
// a piecewise-linear objective.
void build_every_section(Fixture& f) {
  const char* names[] = {"x", "y", "b", "bf", "s", "f", "m", "fx", "lo", "e", "n", "q"};
  const char* rows[] = {"r_ge", "r_le", "r_eq", "r_cut", "r_neg"};
  const double inf = 1e30;
  double obj[] = {1, 0, -2, 0, 0, 0, 0, 0, 0.5, 0, 0, 0};
  // Read lb and ub in pairs, as they decide the BOUNDS lines: f, infinite both ways, gives FR; m
  // gives MI and UP 4; fx, equal at 3, gives FX; e, from 0 to infinity, gives none. For y the LO
  // line keeps the zero from readers that take a lone negative UP to mean no lower bound.
  double lb[] = {0, 0, 0, 1, 2, -inf, -inf, 3, -2.5, 0, 0, 1};
  double ub[] = {inf, -5, 1, 1, 10, inf, 4, 3, inf, inf, 8, 7};
  // Neighbouring columns of type I, B or N share one INTORG/INTEND pair: x alone, then b with bf,
  // then n with q. The S column s stays outside.
  char vtype[] = {'I', 'C', 'B', 'B', 'S', 'C', 'C', 'C', 'C', 'C', 'N', 'I'};
  // Column j takes len[j] entries from beg[j]. bf and e have none, so beg repeats (6, 6 and 11,
  // 11); an OBJ line with 0 is what makes them appear in COLUMNS.
  std::int64_t beg[] = {0, 2, 4, 6, 6, 7, 8, 9, 10, 11, 11, 12};
  int len[] = {2, 2, 2, 0, 1, 1, 1, 1, 1, 0, 1, 1};
  int ind[] = {0, 1, 0, 1, 0, 2, 2, 2, 3, 3, 3, 4, 4};
  double val[] = {1, 3, 2, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  char sense[] = {'>', '<', '=', '<', '>'};
  double rhs[] = {4, 5, 1, 10, -3};
  int qrow[] = {0, 0}, qcol[] = {0, 1};
  // 3x^2 and 4xy are stored as 6 and 8 but written as 6 and 4: QUADOBJ lists one triangle of the
  // symmetric Q in 1/2 x'Qx, where the off-diagonal 4 counts twice.
  double qval[] = {6, 8};  // the store holds twice the coefficient
  ASSERT_EQ(model_load_core(f.env, &f.model, 1, 1, "demo", 12, 5, -1, 7.0, obj, sense, rhs, beg, len, ind,
                            val, lb, ub, vtype, 2, qrow, qcol, qval, names, rows, 1, 0),
            0);
  // The sign picks the section: 1 sends r_le to LAZYCONS, -1 sends r_cut to USERCUTS, and rows
  // with 0 stay in ROWS.
  int lazy[] = {0, 1, 0, -1, 0};
  ASSERT_EQ(QRXsetintattrarray(f.model, "Lazy", 0, 5, lazy), 0);
  ASSERT_EQ(QRXupdatemodel(f.model), 0);

  SolverModel* m = f.model;
  ModelData* d = m->Data;
  d->NumQConstrs = 1;
  // Start arrays hold one offset more than there are constraints, entry i+1 ending the slice of
  // constraint i; {0, 1} gives qc_a the single linear term 2x.
  d->QCLinStart = tracked<int>(m, {0, 1});
  d->QCLinInd = tracked<int>(m, {0});
  d->QCLinVal = tracked<double>(m, {2});
  d->QCQuadStart = tracked<int>(m, {0, 2});
  d->QCQuadRow = tracked<int>(m, {0, 1});
  d->QCQuadCol = tracked<int>(m, {1, 1});
  // The terms are 4xy + y^2. QCMATRIX lists both halves of the symmetric matrix, so 4 becomes 2
  // for x y and 2 for y x, while the diagonal 1 stays whole.
  d->QCQuadVal = tracked<double>(m, {4, 1});
  d->QCSense = tracked<char>(m, {'<'});
  d->QCRhs = tracked<double>(m, {9});
  d->QCNames = tracked<char*>(m, {const_cast<char*>("qc_a")});
  d->NumBilinear = 1;
  d->BLStart = tracked<int>(m, {0, 1});
  d->BLInd = tracked<int>(m, {8});
  d->BLVal = tracked<double>(m, {1});
  // The constraint reads lo + 1.5 x q = 0. It has no name here, so its row is written as bilin0,
  // and its zero right-hand side leaves no line under RHS.
  d->BLVar1 = tracked<int>(m, {0});
  d->BLVar2 = tracked<int>(m, {11});
  d->BLCoef = tracked<double>(m, {1.5});
  d->BLSense = tracked<char>(m, {'='});
  d->BLRhs = tracked<double>(m, {0});
  d->NumSOS = 2;
  d->SOSType = tracked<int>(m, {1, 2});
  d->SOSStart = tracked<int>(m, {0, 2, 5});
  d->SOSMember = tracked<int>(m, {2, 3, 5, 6, 7});
  d->SOSWeight = tracked<double>(m, {1, 2, 1, 2, 3});
  d->NumPWLObjVars = 1;
  // Start and count are per variable. Only e, at index 9, has points, so the other starts select
  // nothing.
  d->PWLStart = tracked<int>(m, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  d->PWLCount = tracked<int>(m, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0});
  d->PWLX = tracked<double>(m, {0, 1, 3});
  d->PWLY = tracked<double>(m, {0, 2, 3});
}

// Many names are padded to eight characters, so trailing blanks count in the comparison. The
// objective constant 7 stands under RHS with its sign turned. Rows moved to LAZYCONS or USERCUTS
// keep their entries in COLUMNS and RHS.
const char* const kEverySection =
    "NAME demo\n"
    "OBJSENSE MAX\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  r_ge    \n"
    " E  r_eq    \n"
    " G  r_neg   \n"
    " L  qc_a    \n"
    " E  bilin0  \n"
    "LAZYCONS\n"
    " L  r_le    \n"
    "USERCUTS\n"
    " L  r_cut   \n"
    "COLUMNS\n"
    "    MARKER    'MARKER'                 'INTORG'\n"
    "    x         OBJ       1\n"
    "    x         r_ge      1\n"
    "    x         r_le      3\n"
    "    x         qc_a      2\n"
    "    MARKER    'MARKER'                 'INTEND'\n"
    "    y         r_ge      2\n"
    "    y         r_le      -1\n"
    "    MARKER    'MARKER'                 'INTORG'\n"
    "    b         OBJ       -2\n"
    "    b         r_ge      1\n"
    "    b         r_eq      1\n"
    "    bf        OBJ       0\n"
    "    MARKER    'MARKER'                 'INTEND'\n"
    "    s         r_eq      1\n"
    "    f         r_eq      1\n"
    "    m         r_cut     1\n"
    "    fx        r_cut     1\n"
    "    lo        OBJ       0.5\n"
    "    lo        r_cut     1\n"
    "    lo        bilin0    1\n"
    "    e         OBJ       0\n"
    "    MARKER    'MARKER'                 'INTORG'\n"
    "    n         r_neg     1\n"
    "    q         r_neg     1\n"
    "    MARKER    'MARKER'                 'INTEND'\n"
    "RHS\n"
    "    RHS1      OBJ       -7\n"
    "    RHS1      r_ge      4\n"
    "    RHS1      r_le      5\n"
    "    RHS1      r_eq      1\n"
    "    RHS1      r_cut     10\n"
    "    RHS1      r_neg     -3\n"
    "    RHS1      qc_a      9\n"
    "BOUNDS\n"
    " LI BND1      x         0\n"
    " LO BND1      y         0\n"
    " UP BND1      y         -5\n"
    " BV BND1      b       \n"
    " FX BND1      bf        1\n"
    " BV BND1      bf      \n"
    " LO BND1      s         2\n"
    " SC BND1      s         10\n"
    " FR BND1      f       \n"
    " MI BND1      m       \n"
    " UP BND1      m         4\n"
    " FX BND1      fx        3\n"
    " LO BND1      lo        -2.5\n"
    " SC BND1      n         8\n"
    " LO BND1      q         1\n"
    " UP BND1      q         7\n"
    "SOS\n"
    " S1 s0\n"
    "    b            1\n"
    "    bf           2\n"
    " S2 s1\n"
    "    f            1\n"
    "    m            2\n"
    "    fx           3\n"
    "QUADOBJ\n"
    "    x         x         6\n"
    "    x         y         4\n"
    "QCMATRIX   qc_a    \n"
    "    x         y         2\n"
    "    y         x         2\n"
    "    y         y         1\n"
    "BILINEAR   bilin0  \n"
    "    x         q         1.5\n"
    "PWLOBJ\n"
    "    e         0  0\n"
    "    e         1  2\n"
    "    e         3  3\n"
    "ENDATA\n";

TEST(MpsWrite, EverySectionByteForByte) {
  envtest::ScratchDir dir;
  Fixture f;
  build_every_section(f);
  ASSERT_EQ(QRXwrite(f.model, "every.mps"), 0) << QRXgeterrormsg(f.env);
  EXPECT_EQ(envtest::read_text("every.mps"), kEverySection);
  // The same text through a compression program.
  ASSERT_EQ(QRXwrite(f.model, "every.mps.gz"), 0) << QRXgeterrormsg(f.env);
  char kind, msg[512];
  // Opening the .gz for reading yields the unpacked text; kind records how the stream was opened,
  // and fopen_close_file needs it to close the stream the same way.
  std::FILE* in = fopen_open_file("every.mps.gz", "r", &kind, msg);
  ASSERT_NE(in, nullptr) << msg;
  std::string text;
  for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
  EXPECT_EQ(fopen_close_file(in, kind), 0);
  EXPECT_EQ(kind, 'p');
  EXPECT_EQ(text, kEverySection);
}

TEST(MpsWrite, GenericNamesForRewFilesWithoutTouchingTheStoredOnes) {
  envtest::ScratchDir dir;
  Fixture f;
  build_every_section(f);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(f.model->Env, envtest::LogCapture::callback, &f.log), 0);
  ASSERT_EQ(QRXwrite(f.model, "every.REW"), 0) << QRXgeterrormsg(f.env);
  const std::string text = envtest::read_text("every.REW");
  // Rows are numbered by their place among all constraints: r_le is in LAZYCONS, so c2 follows c0
  // directly in ROWS.
  EXPECT_EQ(text.rfind("OBJSENSE MAX\nROWS\n N  OBJ\n G  c0      \n E  c2      \n", 0), 0u) << text;
  // Variables under their default names: type, index and the column's coefficient count.
  EXPECT_NE(text.find("    I0(2)     OBJ       1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("QCMATRIX   qc0     \n"), std::string::npos);
  // b has one objective and two constraint coefficients; the 2 in parentheses counts the latter
  // alone.
  EXPECT_NE(text.find(" BV BND1      B2(2)   \n"), std::string::npos) << text;
  EXPECT_NE(text.find(" SC BND1      N10(1)    8\n"), std::string::npos) << text;
  // A negative index means the line was not logged: generic names are normal for this format, so
  // they bring no warning.
  EXPECT_LT(f.log.index_of("Warning: default variable names used to write mps file"), 0);
  EXPECT_STREQ(f.model->Data->VarNames[0], "x");
  EXPECT_STREQ(f.model->Data->ConstrNames[0], "r_ge");
}

// x and y under c1: x + y <= 4; three objectives; y with a piecewise-linear term; two
// scenarios. Every line as the writer's formats give it.
TEST(MpsWrite, ObjectivesScenariosAndPiecewiseTermsByteForByte) {
  envtest::ScratchDir dir;
  envtest::LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  QRXmodel* m = nullptr;
  const char* names[] = {"x", "y"};
  ASSERT_EQ(QRXnewmodel(env, &m, "small", 2, nullptr, nullptr, nullptr, nullptr, const_cast<char**>(names)), 0);
  int ci[] = {0, 1};
  double cv[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, ci, cv, '<', 4, "c1"), 0);
  int l0[] = {0}, l1[] = {1};
  double c0[] = {1}, c1[] = {-2.5};
  ASSERT_EQ(QRXsetobjectiven(m, 0, 2, 1, 0, 0, "cost", 0, 1, l0, c0), 0);
  // Priority 1, weight 0.5 and the two tolerances go to the objective's N line; the constant 3
  // goes to RHS as -3.
  ASSERT_EQ(QRXsetobjectiven(m, 1, 1, 0.5, 0.1, 0.01, nullptr, 3, 1, l1, c1), 0);
  ASSERT_EQ(QRXsetobjectiven(m, 2, 0, 1, 0, 0, "bad name", 0, 0, nullptr, nullptr), 0);
  double px[] = {0, 1, 2}, py[] = {0, 1, 3};
  ASSERT_EQ(QRXsetpwlobj(m, 1, 3, px, py), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  // ScenarioNumber is set on the model's own environment and selects the scenario that the ScenN
  // calls on m address; until it is set below, that is scenario 0.
  SolverEnv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetstrattr(m, "ScenNName", "up"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 0, 6), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 0, 3), 0);
  ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", 1), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNObj", 1, 2), 0);
  // A lower bound of -1e30 counts as minus infinity and is written as MI; y's two bounds of 1
  // below merge into one FX line.
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNLB", 0, -1e30), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNLB", 1, 1), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 1), 0);
  ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(env);
  ASSERT_EQ(QRXwrite(m, "small.mps"), 0) << QRXgeterrormsg(env);
  // Objective 1 has no name and objective 2 one with a blank: both by index; so is
  // scenario 1, which has no name.
  const char* kText =
      "NAME small\n"
      "ROWS\n"
      " N  cost       2  1  0  0\n"
      " N  OBJ1       1  0.5  0.1  0.01\n"
      " N  OBJ2       0  1  0  0\n"
      " L  c1      \n"
      "COLUMNS\n"
      "    x         cost      1\n"
      "    x         c1        1\n"
      "    y         OBJ1      -2.5\n"
      "    y         c1        1\n"
      "RHS\n"
      "    RHS1      OBJ1      -3\n"
      "    RHS1      c1        4\n"
      "BOUNDS\n"
      "PWLOBJ\n"
      "    y         0  0\n"
      "    y         1  1\n"
      "    y         2  3\n"
      "SCENARIOS 2\n"
      " NAME up\n"
      " RHS\n"
      "    RHS1      c1        6\n"
      " BOUNDS\n"
      "    UP BND1   x         3\n"
      " NAME 1\n"
      " COLUMNS\n"
      "    y         OBJ       2\n"
      " BOUNDS\n"
      "    MI BND1   x       \n"
      "    FX BND1   y         1\n"
      "ENDATA\n";
  // A minimization gets no OBJSENSE line, and BOUNDS is written even with nothing under it. A
  // scenario lists just its differences from the base model: the first raises the right-hand side
  // of c1 from 4 to 6 and caps x at 3.
  EXPECT_EQ(envtest::read_text("small.mps"), kText);
  // The reader takes several objectives or scenarios, not both.
  QRXmodel* back = nullptr;
  EXPECT_EQ(QRXreadmodel(env, "small.mps", &back), QRX_ERROR_FILE_READ);
  EXPECT_STREQ(QRXgeterrormsg(env), "MPS reader: scenario feature is incompatible with multi-objective feature");
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
