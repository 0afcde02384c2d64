// The General Constraints section of LP files: what each item reads as, its errors,
// and general constraints that make the round trip through the LP and MPS writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "model/genconstrs.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

// Owns the environment and the models read or registered in it. The log is declared before env
// because members are initialised in that order and started_env takes its address; it also
// outlives env, which the destructor body frees before members are destroyed. Models are freed
// before their environment.
struct Env {
  envtest::LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  std::vector<QRXmodel*> models;
  ~Env() {
    for (QRXmodel* m : models) QRXfreemodel(m);
    QRXfreeenv(env);
  }
  QRXmodel* read(const std::string& path, int* rc) {
    QRXmodel* m = nullptr;
    *rc = QRXreadmodel(env, path.c_str(), &m);
    // A failed read leaves the pointer null, and then there is nothing to free later.
    if (m) models.push_back(m);
    return m;
  }
};

// Six significant digits at most: 1e30 becomes "1e+30" and 0.1 stays "0.1". Differences beyond the
// sixth digit do not show in a record.
std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string var_name(QRXmodel* m, int j) {
  char* v = nullptr;
  EXPECT_EQ(QRXgetstrattrelement(m, "VarName", j, &v), 0);
  return v ? v : "?";
}

// A general constraint with variables by name (the LP reader numbers variables in the
// order they first appear).
std::string record(QRXmodel* m, const GenConstrRecord* r) {
  // The layout is type|name|variables|data|scalar, with a fifth part for function types. A missing
  // name prints as nothing between its bars.
  std::string s = std::string(genconstrs_type_name(r->Type)) + "|" + (r->StoredName ? r->StoredName : "") + "|" +
                  var_name(m, r->Var1);
  // Var2 is printed just for ABS and for the types from kGenPwl upwards. In ABS the resultant
  // comes first, as in "y,x1" for y = ABS ( x1 ); for PWL and the functions the argument x is Var1
  // and the resultant y is Var2.
  if (r->Type == kGenAbs || r->Type >= kGenPwl) s += "," + var_name(m, r->Var2);
  s += "|";
  // Arrays that are null are skipped, so one loop serves several shapes: MAX prints names
  // ("x1,x2,"), PWL prints its points in pairs ("0,0,1,2,2,3,"), and POLY prints coefficients
  // alone.
  for (int k = 0; k < r->Count; ++k) {
    if (r->Ind) s += var_name(m, r->Ind[k]) + ",";
    if (r->Val) s += fmt(r->Val[k]) + ",";
    if (r->ValY) s += fmt(r->ValY[k]) + ",";
  }
  s += "|" + fmt(r->Scalar);
  if (genconstrs_is_function_type(r->Type))
    s += "|" + std::to_string(r->FuncPieces) + "," + fmt(r->FuncPieceLength) + "," + fmt(r->FuncPieceError) + "," +
         fmt(r->FuncPieceRatio);
  return s;
}

std::vector<std::string> records(QRXmodel* m) {
  std::vector<std::string> out;
  for (int k = 0; k < m->Data->NumGenConstrs; ++k) out.push_back(record(m, m->Data->GenConstrs[k]));
  return out;
}

// The objective names x, y, x1 and x2 first, which fixes their indices at 0 to 3; one expected
// error message quotes "x2" as 3. Items must end with their own newline, because "End" is appended
// directly.
QRXmodel* read_text(Env& e, const std::string& items, int* rc) {
  envtest::write_text("g.lp", "Minimize\n x + y + x1 + x2\nSubject To\n c0: x + y >= 0\nGeneral Constraints\n" + items +
                                  "End\n");
  return e.read("g.lp", rc);
}

struct ReadCase {
  const char* items;
  const char* record;
};

TEST(LpGeneral, ItemsRead) {
  envtest::ScratchDir dir;
  // Constant operands fold into the scalar: MAX ( 1 , 4 ) keeps no variables and the value 4,
  // while MIN without a constant gets 1e+30. Function options left out show their defaults,
  // 0,0.01,0.001,-1. POLY fills absent powers with 0, so 3 x ^ 4 - 2 x ^ 2 + x + 5 reads as
  // 3,0,-2,1,5, and POLY ( 5 ), which names no argument, gets the resultant in both places.
  const ReadCase cases[] = {
      {" GC0: y = MAX ( x1 , x2 , 3 )\n", "MAX|GC0|y|x1,x2,|3"},
      {" y = MAX ( 1 , 4 )\n", "MAX|GC0|y||4"},
      {" m: y = MIN ( x1 ,\n x2 )\n", "MIN|m|y|x1,x2,|1e+30"},
      {" a: y = ABS ( x1 )\n", "ABS|a|y,x1||0"},
      {" y = AND ( x1 , x2 )\n", "AND|GC0|y|x1,x2,|0"},
      {" n: y = NORM ( 2 ) ( x1 , x2 )\n", "NORM|n|y|x1,x2,|2"},
      {" n: y = NORM ( Inf ) ( x1 )\n", "NORM|n|y|x1,|1e+100"},
      {" n: y = NORM ( infinity ) ( x1 )\n", "NORM|n|y|x1,|1e+100"},
      {" p: y = PWL ( x ) : (0, 0) (1, 2)\n (2, 3)\n", "PWL|p|x,y|0,0,1,2,2,3,|0"},
      {" GFC0: ( FuncPieces=2 FuncPieceLength=0.1 ) y = EXP ( x )\n", "EXP|GFC0|x,y||0|2,0.1,0.001,-1"},
      {" f: (FuncPieces=2) y = EXP(x)\n", "EXP|f|x,y||0|2,0.01,0.001,-1"},
      {" f: ( FuncPieceRatio = 0.5 FuncPieceError= 0.01 ) y = SIN ( x )\n", "SIN|f|x,y||0|0,0.01,0.01,0.5"},
      {" l: y = LOG_2 ( x )\n", "LOGA|l|x,y||2|0,0.01,0.001,-1"},
      {" l: y = log_10(x)\n", "LOGA|l|x,y||10|0,0.01,0.001,-1"},
      {" p: y = POW ( x ^ 3 )\n", "POW|p|x,y||3|0,0.01,0.001,-1"},
      {" e: y = EXPA ( 2 ^ x )\n", "EXPA|e|x,y||2|0,0.01,0.001,-1"},
      {" q: y = POLY ( 3 x ^ 4 - 2 x ^ 2 + x + 5 )\n", "POLY|q|x,y|3,0,-2,1,5,|0|0,0.01,0.001,-1"},
      {" q: y = POLY ( 5 )\n", "POLY|q|y,y|5,|0|0,0.01,0.001,-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    // A fresh environment for each case keeps error messages and models from carrying over.
    Env e;
    int rc = -1;
    QRXmodel* m = read_text(e, c.items, &rc);
    ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
    // Comparing whole lists also proves that the item produced exactly one constraint.
    EXPECT_EQ(records(m), std::vector<std::string>{c.record});
  }
}

struct ErrorCase {
  const char* items;
  const char* message;
};

TEST(LpGeneral, ItemErrors) {
  envtest::ScratchDir dir;
  const ErrorCase cases[] = {
      {" y = MIN ( )\n", "Error, read general MIN or MAX constraint with no operands and no finite constant"},
      {" y = MAX ( x1, x2 )\n", "Missing separator ' , ' or end ' ) ' in general constraint, read 'x2'"},
      {" y = ABS ( x1 , x2 )\n", "General ABS constraint can only have one operand variable, read 'x2'"},
      {" y = NORM ( 3 ) ( x1 )\n", "Unrecognized norm"},
      {" y = PWL ( x ) : (0, 0)\n", "Error, less than 2 points for PWL constraint"},
      {" y = log_0 ( x )\n", "Last line broken, invalid value or missing base, read \"0\""},
      {" y = POLY ( x ^ 2 + x ^ 3 )\n", "Exponents need to be ordered decreasingly, read \"3\" as exponent but last one was 2"},
      {" y = POLY ( x ^ 2 + x2 )\n", "Expected variable 0, found token \"x2\" = 3"},
      {" y = SQRT ( x )\n", "Missing general function type specifier, read SQRT"},
      {" y = EXPA ( b ^ x )\n", "Cannot parse general function constraint, found \"b\" expected a (valid) number"},
      {" ( Pieces=2 ) y = EXP ( x )\n", "Invalid general function options or missing closing bracket, read Pieces=2"},
      {" ( FuncPieces=2 FuncPieces=3 ) y = EXP ( x )\n", "General function options appears multiple times, read FuncPieces=3"},
      {" y MAX ( x1 )\n", "Last line broken or missing '=', a space or a resultant variable, read MAX"},
      {" y = INDICATOR ( x1 )\n", "Parsing of this general constraint type not implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    Env e;
    int rc = -1;
    QRXmodel* m = read_text(e, c.items, &rc);
    EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
    // An error in one item rejects the whole file: no partly built model is handed back.
    EXPECT_EQ(m, nullptr);
    // The expected text is searched for within the message, so whatever the reader puts around it
    // is not checked.
    EXPECT_NE(std::string(QRXgeterrormsg(e.env)).find(c.message), std::string::npos) << QRXgeterrormsg(e.env);
  }
}

// Every general-constraint type, indicators included, written as LP and read back,
// then written as MPS and read back: the same constraints by name.
TEST(LpGeneral, EveryTypeMakesTheRoundTripThroughBothFormats) {
  envtest::ScratchDir dir;
  Env e;
  QRXmodel* m = nullptr;
  double lb[] = {0, -5, -1e30, 0, 0, 0, 0}, ub[] = {10, 5, 1e30, 1, 1, 4, 1e30};
  char vtype[] = {'C', 'C', 'C', 'B', 'B', 'C', 'C'};
  const char* names[] = {"x", "y", "r", "b", "b2", "w", "z"};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "g", 7, nullptr, lb, ub, vtype, const_cast<char**>(names)), 0);
  e.models.push_back(m);
  // These are positions in names: xy is x and y, and bb is b2.
  int xy[] = {0, 1}, bb[] = {4};
  double v1[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, xy, v1, '<', 8, "c1"), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(m, "ind1", 3, 1, 2, xy, v1, '<', 3), 0);
  ASSERT_EQ(QRXaddgenconstrMax(m, "mx", 2, 2, xy, 2), 0);
  // The constant 1e30 is what the reader gives a MIN without a constant, so this one can come back
  // equal after being written.
  ASSERT_EQ(QRXaddgenconstrMin(m, "mn", 2, 2, xy, 1e30), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(m, "ab", 2, 1), 0);
  ASSERT_EQ(QRXaddgenconstrAnd(m, "an", 3, 1, bb), 0);
  ASSERT_EQ(QRXaddgenconstrOr(m, "or1", 4, 1, bb + 0), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(m, "n2", 2, 2, xy, 2), 0);
  // 1e100 stands for the infinity norm, the value that "NORM ( Inf )" reads as.
  ASSERT_EQ(QRXaddgenconstrNorm(m, "ninf", 2, 2, xy, 1e100), 0);
  double gx[] = {0, 1, 2}, gy[] = {1, 0, 1.5};
  ASSERT_EQ(QRXaddgenconstrPWL(m, "pw", 0, 5, 3, gx, gy), 0);
  // Coefficients run from the highest power down: 2 x ^ 3 - x + 0.5, with a 0 holding the place of
  // x ^ 2.
  double poly[] = {2, 0, -1, 0.5};
  ASSERT_EQ(QRXaddgenconstrPoly(m, "po", 0, 6, 4, poly, "FuncPieces=5 FuncPieceRatio=0.5"), 0);
  // The functions mix set options with empty strings, so both explicit values and defaults have to
  // survive the writers.
  ASSERT_EQ(QRXaddgenconstrExp(m, "ex", 0, 6, "FuncPieceLength=0.25 FuncPieces=1"), 0);
  ASSERT_EQ(QRXaddgenconstrExpA(m, "ea", 0, 6, 2, ""), 0);
  ASSERT_EQ(QRXaddgenconstrLog(m, "lo", 0, 6, "FuncPieceError=0.01 FuncPieces=-1"), 0);
  ASSERT_EQ(QRXaddgenconstrLogA(m, "la", 0, 6, 10, ""), 0);
  ASSERT_EQ(QRXaddgenconstrPow(m, "pow", 0, 6, 3, ""), 0);
  ASSERT_EQ(QRXaddgenconstrSin(m, "si", 0, 6, ""), 0);
  ASSERT_EQ(QRXaddgenconstrCos(m, "co", 0, 6, ""), 0);
  ASSERT_EQ(QRXaddgenconstrTan(m, "ta", 0, 6, ""), 0);
  // The additions are pending until this update; records() reads the model's data directly and
  // would miss them.
  ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  std::vector<std::string> want = records(m);
  // Both sides are sorted before comparing, so a writer or reader may reorder constraints, but
  // none may be lost, doubled or altered.
  std::sort(want.begin(), want.end());
  int rc = -1;
  ASSERT_EQ(QRXwrite(m, "g.lp"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* lp = e.read("g.lp", &rc);
  ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
  std::vector<std::string> got = records(lp);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // The MPS file is written from the model read back from LP, not from the first one, yet is
  // compared with the first one's records. A failure here after the LP check has passed therefore
  // points to the MPS side.
  ASSERT_EQ(QRXwrite(lp, "g.mps"), 0) << QRXgeterrormsg(e.env);
  QRXmodel* mps = e.read("g.mps", &rc);
  ASSERT_EQ(rc, 0) << QRXgeterrormsg(e.env);
  got = records(mps);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

}  // namespace
