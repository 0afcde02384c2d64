// The MPS sections of SOS and quadratic terms: what the parser stores for each, its
// errors, and models that make the round trip through the writer and the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "io/mps_parsed.h"
#include "io/mpsrw.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

// QRX_TEST_DATA_DIR has to be defined as a string at compile time. Only the last test reads from
// this directory; the others build their input in code.
const std::string kData = QRX_TEST_DATA_DIR;

std::unique_ptr<mpstest::Parsed> parse(const std::string& tail) {
  return mpstest::parse("NAME t\nROWS\n N obj\n L c1\n G c2\nCOLUMNS\n    x obj 1 c1 1\n    y c1 1 c2 1\n"
                        "    z c2 1\nRHS\n    rhs c1 4\n" + tail + "ENDATA\n");
}

using Terms = std::vector<std::tuple<int, int, double>>;

// Covers the three member line shapes: set name, column and weight; column and weight; column
// alone. One column may belong to several sets, as x does here.
TEST(MpsSections, SosSetsAndWeights) {
  auto p = parse("SOS\n S1 SOS s1\n    s1 x 1\n    y 2\n S3 SOS s2\n    z\n    x 5\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  ASSERT_EQ(p->pm.NumSOS, 2);
  EXPECT_EQ(p->pm.SOSType[0], 1);
  EXPECT_EQ(p->pm.SOSType[1], 2);
  const std::vector<int> start(p->pm.SOSStart, p->pm.SOSStart + 3);
  // One entry more than there are sets: set s holds members start[s] up to but not including
  // start[s + 1], so 0, 2, 4 means two members each.
  EXPECT_EQ(start, (std::vector<int>{0, 2, 4}));
  const std::vector<int> member(p->pm.SOSMember, p->pm.SOSMember + 4);
  EXPECT_EQ(member, (std::vector<int>{0, 1, 2, 0}));
  const std::vector<double> weight(p->pm.SOSWeight, p->pm.SOSWeight + 4);
  // The member z was given no weight and is stored with 0; the 5 that follows belongs to x.
  EXPECT_EQ(weight, (std::vector<double>{1, 2, 0, 5}));
}

// Sections that read: the terms stored and the section table.
struct QuadCase {
  const char* what;
  std::string text;
  // Column indices and value, with the smaller index first and one entry for each column pair
  // within a section.
  Terms terms;
  // Row 0 is the objective, 1 is c1 and 2 is c2. The table appears only once a constraint has a
  // section; objective terms alone leave it empty.
  std::vector<int> sec_rows;   // empty: no section table
  // Offsets into terms, with a closing entry, so it is one longer than sec_rows whenever that is
  // not empty.
  std::vector<int> sec_start;
};

// The section keyword decides the scaling. QMATRIX and QCMATRIX list both halves, so x y 1 and y x
// 1 sum to 2. QUADOBJ lists one triangle, so each off-diagonal line counts twice: the same two
// lines give 2 + 2 = 4, while a diagonal 3 stays 3. QSECTION of a constraint doubles in the same
// way and then halves everything: x y 1 gives 1 and x x 1 gives 0.5. In the line x x 3 y 0 the
// second pair, x with y, is zero and leaves no term.
TEST(MpsSections, QuadraticSectionsStoreTheirTerms) {
  const QuadCase cases[] = {
      {"QMATRIX with its mirror term", "QMATRIX\n    x y 1\n    y x 1\n", {{0, 1, 2}}, {}, {}},
      {"QUADOBJ doubles off the diagonal and sums repeats", "QUADOBJ\n    x y 1\n    y x 1\n", {{0, 1, 4}}, {}, {}},
      {"QUADOBJ keeps the diagonal", "QUADOBJ\n    x x 3\n", {{0, 0, 3}}, {}, {}},
      {"QUADOBJ line of two pairs, zeros skipped", "QUADOBJ\n    x x 3 y 0\n", {{0, 0, 3}}, {}, {}},
      {"QSECTION of a constraint halves", "QSECTION c1\n    x y 1\n    x x 1\n", {{0, 0, 0.5}, {0, 1, 1}}, {1}, {0, 2}},
      {"QSECTION without a row is the objective", "QSECTION\n    x x 2\n", {{0, 0, 2}}, {}, {}},
      {"QCMATRIX first, then QUADOBJ as a later section of row 0",
       "QCMATRIX c2\n    y y 1\nQUADOBJ\n    x x 1\n", {{1, 1, 1}, {0, 0, 1}}, {2, 0}, {0, 1, 2}},
      {"one QUADOBJ before a QCMATRIX is section 0",
       "QUADOBJ\n    x x 1\nQCMATRIX c1\n    x z 1\n    z x 1\n", {{0, 0, 1}, {0, 2, 2}}, {0, 1}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = parse(c.text);
    ASSERT_EQ(p->rc, 0) << p->error;
    EXPECT_EQ(p->terms(), c.terms);
    // Fatal on a mismatch, because the loop below indexes the parser's arrays by the expected
    // number of sections.
    ASSERT_EQ(p->pm.NumQSections, static_cast<int>(c.sec_rows.size()));
    for (std::size_t s = 0; s < c.sec_rows.size(); ++s) {
      EXPECT_EQ(p->pm.QSecRow[s], c.sec_rows[s]);
      EXPECT_EQ(p->pm.QSecStart[s], c.sec_start[s]);
    }
    // Checks the closing offset. Without sections there is none to read, and back() on the empty
    // sec_start would be undefined.
    if (!c.sec_rows.empty()) {
      EXPECT_EQ(p->pm.QSecStart[c.sec_rows.size()], c.sec_start.back());
    }
  }
}

struct ErrorCase {
  const char* what;
  const char* text;
  const char* logged;    // a logged line, or ""
  // The error text the parser keeps, compared as a whole, including the line number and the echoed
  // input line where it has them.
  const char* recorded;
};

TEST(MpsSections, ErrorsOfTheSosAndQuadraticSections) {
  const ErrorCase cases[] = {
      {"SOS member unknown", "SOS\n S1 SOS s1\n    w 1\n", "Error at line 14:", "MPS read error at line 14:\n    w 1"},
      {"SOS weight NaN", "SOS\n S1 SOS s1\n    x nan\n", "", "MPS read error at line 14:\n    x nan"},
      {"SOS member before any set", "SOS\n    x 1\n", "", "MPS read error at line 13:\n    x 1"},
      {"QMATRIX without the mirror", "QMATRIX\n    x y 1\n", "Error: qmatrix isn't symmetric", "Qmatrix isn't symmetric"},
      {"QMATRIX mirror of another value", "QMATRIX\n    x y 1\n    y x 2\n", "Error: qmatrix isn't symmetric",
       "Qmatrix isn't symmetric"},
      {"QMATRIX diagonal twice", "QMATRIX\n    x x 1\n    x x 1\n", "Error: duplicate quadratic elements",
       "Duplicate quadratic elements"},
      {"QCMATRIX of no row", "QCMATRIX c9\n    x x 1\n", "Error: a quadratic constraint isn't defined in row section.",
       "MPS read error at line 12:\nQCMATRIX c9"},
      {"QCMATRIX without a row", "QCMATRIX\n    x x 1\n", "", "MPS read error at line 12:\nQCMATRIX"},
      {"objective section after terms",
       "QCMATRIX c1\n    x x 1\nQSECTION obj\n    y y 1\n",
       "Error: quadratic objective must be the first quadrartic part in the MPS format",
       "MPS read error at line 14:\nQSECTION obj"},
      {"two objective sections before a constraint section",
       "QUADOBJ\n    x x 1\nQUADOBJ\n    y y 1\nQCMATRIX c1\n    x x 1\n",
       "Error: two or more quadratic objective sections", "MPS read error at line 16:\nQCMATRIX c1"},
      {"unknown column", "QUADOBJ\n    x w 1\n", "  variable name in the quadratic section not found",
       "MPS read error at line 13:\n    x w 1"},
      {"a line of one field", "QUADOBJ\n    x\n", "", "MPS read error at line 13:\n    x"},
      {"an infinite term", "QUADOBJ\n    x x inf\n", "", "MPS read error at line 13:\n    x x inf"},
      {"BILINEAR with two data lines", "BILINEAR c1\n    x y 1\n    y z 1\n",
       "  must specify exactly one quadratic term in the bilinear section", "MPS read error at line 14:\n    y z 1"},
      {"BILINEAR without its data line", "BILINEAR c1\n", "  must specify exactly one quadratic term in the bilinear section",
       "MPS read error at line 13:\nENDATA"},
      {"BILINEAR of no row", "BILINEAR c7\n    x y 1\n", "Error: a bilinear constraint isn't defined in row section.",
       "MPS read error at line 12:\nBILINEAR c7"},
      {"BILINEAR unknown column", "BILINEAR c1\n    x w 1\n", "  variable name in the bilinear section not found",
       "MPS read error at line 13:\n    x w 1"},
      {"PWLOBJ pieces separated", "PWLOBJ\n    x 0 0\n    x 1 1\n    y 0 0\n    x 2 2\n",
       "Error: objective pieces are separated for a variable", "MPS reader: objective pieces are separated for a variable"},
      {"PWLOBJ line of another shape", "PWLOBJ\n    x 0\n", "Error in the piecewise-linear objective section at line 13",
       "MPS reader: in the piecewise-linear objective section"},
      {"PWLOBJ unknown column", "PWLOBJ\n    w 0 0\n", "Error the piecewise-linear objective section at line 13",
       "MPS reader: in the piecewise-linear objective section"},
      {"PWLOBJ y NaN", "PWLOBJ\n    x 0 nan\n", "", "MPS read error at line 13:\n    x 0 nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = parse(c.text);
    // Non-fatal checks, so a failing case still reports its return code, text and log together and
    // the later cases still run.
    EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
    EXPECT_EQ(p->error, c.recorded);
    // An empty string means that the case makes no demand on the log.
    if (c.logged[0] != '\0') {
      EXPECT_TRUE(p->log.has(c.logged)) << c.logged;
    }
  }
}

// Points are kept in file order, and each column refers to its run by start and count. The file
// gives y first, so y (column 1) owns points 0 and 1 and x (column 0) owns point 2.
TEST(MpsSections, PwlobjPointsPerColumn) {
  auto p = parse("PWLOBJ\n    y 0 0\n    y 1 2\n    x -1 3\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  ASSERT_EQ(p->pm.NumPWLPoints, 3);
  EXPECT_EQ(p->pm.PWLCount[0], 1);
  EXPECT_EQ(p->pm.PWLStart[0], 2);
  EXPECT_EQ(p->pm.PWLCount[1], 2);
  EXPECT_EQ(p->pm.PWLStart[1], 0);
  // z has no points, so its count is 0; its start is not checked.
  EXPECT_EQ(p->pm.PWLCount[2], 0);
  EXPECT_EQ(p->pm.PWLX[2], -1);
  EXPECT_EQ(p->pm.PWLY[1], 2);
}

// Sections are stored in file order, not by row: c2 comes first as row 2, then c1 as row 1.
TEST(MpsSections, BilinearSectionsAndTheirRows) {
  auto p = parse("BILINEAR c2\n    x y 0\nBILINEAR c1\n    z x -1.5\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  ASSERT_EQ(p->pm.NumBilinear, 2);
  EXPECT_EQ(p->pm.BLRow[0], 2);
  EXPECT_EQ(p->pm.BLCoef[0], 0);  // kept as written
  EXPECT_EQ(p->pm.BLRow[1], 1);
  // The two columns stay in the order written, z (2) before x (0), whereas the quadratic terms
  // above are stored with the smaller index first.
  EXPECT_EQ(p->pm.BLVar1[1], 2);
  EXPECT_EQ(p->pm.BLVar2[1], 0);
  EXPECT_EQ(p->pm.BLCoef[1], -1.5);
}

// Quadratic and bilinear lines are read as COLUMNS lines: column names with blanks in
// the fixed fields read, also where their pieces look like a free line's fields.
TEST(MpsSections, FixedColumnNamesWithBlanksInQuadraticLines) {
  using mpstest::at;
  // Columns X 1, X 2, 1 A, 2 B are 0, 1, 2, 3; row R2 is 2.
  const std::string head = "NAME\nROWS\n N  obj\n L  C 1\n G  R2\nCOLUMNS\n" +
                           at({{5, "X 1"}, {15, "obj"}, {25, "1"}, {40, "C 1"}, {50, "1"}}) +
                           at({{5, "X 2"}, {15, "C 1"}, {25, "1"}}) + at({{5, "1 A"}, {15, "R2"}, {25, "1"}}) +
                           at({{5, "2 B"}, {15, "R2"}, {25, "1"}}) + "RHS\n" + at({{5, "RHS"}, {15, "C 1"}, {25, "4"}});
  const QuadCase cases[] = {
      // x1^2 coefficient 2 stays; off the diagonal doubled: 3 -> 6, 4 -> 8, 5 -> 10.
      {"QUADOBJ",
       "QUADOBJ\n" + at({{5, "X 1"}, {15, "X 1"}, {25, "2"}}) +                      // X, 1, X, 1, 2
           at({{5, "X 1"}, {15, "X 2"}, {25, "3"}, {40, "2 B"}, {50, "4"}}) +     // two pairs, seven pieces
           at({{5, "1 A"}, {15, "2 B"}, {25, "5"}}),                              // 1, A, 2, B, 5: a free form
       {{0, 0, 2}, {0, 1, 6}, {0, 3, 8}, {2, 3, 10}}, {}, {}},
      // Both halves of 1.5 x2 1A give one term 3; the diagonal 7 stays.
      {"QMATRIX",
       "QMATRIX\n" + at({{5, "X 2"}, {15, "1 A"}, {25, "1.5"}}) + at({{5, "1 A"}, {15, "X 2"}, {25, "1.5"}}) +
           at({{5, "2 B"}, {15, "2 B"}, {25, "7"}}),
       {{1, 2, 3}, {3, 3, 7}}, {}, {}},
      // A constraint's section halves: 1 doubled and halved is 1, the diagonal 4 is 2.
      {"QSECTION of a constraint",
       "QSECTION R2\n" + at({{5, "X 1"}, {15, "1 A"}, {25, "1"}}) + at({{5, "1 A"}, {15, "1 A"}, {25, "4"}}),
       {{0, 2, 1}, {2, 2, 2}}, {2}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls mpstest::parse directly, because these cases bring their own head instead of the x, y,
    // z model.
    auto p = mpstest::parse(head + c.text + "ENDATA\n");
    ASSERT_EQ(p->rc, 0) << p->error;
    // Confirms that the blanks did not split or merge names in COLUMNS; the column indices in the
    // expected terms rely on exactly these four.
    ASSERT_EQ(p->pm.NumCols, 4);
    EXPECT_EQ(p->terms(), c.terms);
    ASSERT_EQ(p->pm.NumQSections, static_cast<int>(c.sec_rows.size()));
    for (std::size_t s = 0; s < c.sec_rows.size(); ++s) {
      EXPECT_EQ(p->pm.QSecRow[s], c.sec_rows[s]);
      EXPECT_EQ(p->pm.QSecStart[s], c.sec_start[s]);
    }
  }
  // X, 2, 2, B, -2 reads free as column X: the fixed reading names X 2 and 2 B.
  auto p = mpstest::parse(head + "BILINEAR R2\n" + at({{5, "X 2"}, {15, "2 B"}, {25, "-2"}}) + "ENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  ASSERT_EQ(p->pm.NumBilinear, 1);
  EXPECT_EQ(p->pm.BLRow[0], 2);
  EXPECT_EQ(p->pm.BLVar1[0], 1);
  EXPECT_EQ(p->pm.BLVar2[0], 3);
  EXPECT_EQ(p->pm.BLCoef[0], -2);
}

// A section counts as empty when it has no data lines, as QUADOBJ here, and also when its only
// term is zero and so skipped, as x x 0 is. Either way the read succeeds, and the warning names
// the line of the section's header.
TEST(MpsSections, AnEmptySectionIsWarnedAbout) {
  auto p = parse("QUADOBJ\nQCMATRIX c1\n    x x 0\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  EXPECT_TRUE(p->log.has("Warning: Empty quadratic constraint section at line 12 after QUADOBJ"));
  EXPECT_TRUE(p->log.has("Warning: Empty quadratic constraint section at line 13 after QCMATRIX"));
}

// ---- models through the writer and the reader ----

using Env = mpstest::ReadEnv;
using mpstest::int_attr;

// Quadratic terms as sorted (min, max, value) with repeats summed.
Terms canonical(const std::vector<int>& r, const std::vector<int>& c, const std::vector<double>& v) {
  Terms t;
  // Ordering each pair by min and max folds mirrored terms together: (1, 0, 0.5) becomes (0, 1,
  // 0.5).
  for (std::size_t k = 0; k < v.size(); ++k) t.emplace_back(std::min(r[k], c[k]), std::max(r[k], c[k]), v[k]);
  // Sorting makes equal pairs neighbours, so the merge below need only look at the last entry. As
  // the value takes part in the sort, repeats are also added in a fixed order, which keeps the
  // sums comparable with exact equality whatever order the terms arrived in.
  std::sort(t.begin(), t.end());
  Terms merged;
  for (const auto& e : t) {
    // For example (0, 1, 0.5) followed by (0, 1, 1.5) leaves one entry with 2.
    if (!merged.empty() && std::get<0>(merged.back()) == std::get<0>(e) && std::get<1>(merged.back()) == std::get<1>(e))
      std::get<2>(merged.back()) += std::get<2>(e);
    else
      merged.push_back(e);
  }
  return merged;
}

// Asks for the count with null arrays first, then fetches the terms into arrays of that size.
Terms objective_terms(QRXmodel* m) {
  int n = 0;
  EXPECT_EQ(QRXgetq(m, &n, nullptr, nullptr, nullptr), 0);
  // The spare element makes data() point to real storage even when there are no terms; an empty
  // vector may return null, which is how the call above asks for the count alone.
  std::vector<int> r(static_cast<std::size_t>(n) + 1), c(static_cast<std::size_t>(n) + 1);
  std::vector<double> v(static_cast<std::size_t>(n) + 1);
  EXPECT_EQ(QRXgetq(m, &n, r.data(), c.data(), v.data()), 0);
  // Drops the spare element, which canonical would otherwise take for a further term (0, 0, 0).
  r.resize(static_cast<std::size_t>(n)), c.resize(static_cast<std::size_t>(n)), v.resize(static_cast<std::size_t>(n));
  return canonical(r, c, v);
}

// A quadratic constraint in a form that does not depend on the order of its terms, so that the
// defaulted == can compare two of them. Coefficients and right-hand sides must match exactly,
// without a tolerance.
struct QConstr {
  std::vector<std::pair<int, double>> linear;
  Terms quad;
  char sense;
  double rhs;
  bool operator==(const QConstr&) const = default;
};

// Uses the same two-step fetch as objective_terms, with one count for the linear part and one for
// the quadratic part.
QConstr qconstr(QRXmodel* m, int q) {
  int nl = 0, nq = 0;
  EXPECT_EQ(QRXgetqconstr(m, q, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr), 0);
  std::vector<int> li(static_cast<std::size_t>(nl) + 1), qr(static_cast<std::size_t>(nq) + 1),
      qc(static_cast<std::size_t>(nq) + 1);
  std::vector<double> lv(static_cast<std::size_t>(nl) + 1), qv(static_cast<std::size_t>(nq) + 1);
  EXPECT_EQ(QRXgetqconstr(m, q, &nl, li.data(), lv.data(), &nq, qr.data(), qc.data(), qv.data()), 0);
  QConstr c;
  // Stops at nl and so never reads the spare element; the quadratic arrays are resized instead,
  // because canonical goes by their size.
  for (int k = 0; k < nl; ++k) c.linear.emplace_back(li[static_cast<std::size_t>(k)], lv[static_cast<std::size_t>(k)]);
  std::sort(c.linear.begin(), c.linear.end());
  qr.resize(static_cast<std::size_t>(nq)), qc.resize(static_cast<std::size_t>(nq)), qv.resize(static_cast<std::size_t>(nq));
  c.quad = canonical(qr, qc, qv);
  EXPECT_EQ(QRXgetcharattrelement(m, "QCSense", q, &c.sense), 0);
  EXPECT_EQ(QRXgetdblattrelement(m, "QCRHS", q, &c.rhs), 0);
  return c;
}

// Set s starts at beg[s] in ind and weight. There is no closing offset: the last set runs to the
// end of ind.
struct Sos {
  std::vector<int> type, beg, ind;
  std::vector<double> weight;
  bool operator==(const Sos&) const = default;
};

// Returns the sets as the model lists them, unsorted, so comparing two results also compares the
// order of sets and members.
Sos sos_of(QRXmodel* m) {
  Sos s;
  const int n = int_attr(m, "NumSOS");
  int members = 0;
  // With no sets the result stays empty, and two models without SOS compare equal.
  if (n == 0) return s;
  EXPECT_EQ(QRXgetsos(m, &members, nullptr, nullptr, nullptr, nullptr, 0, n), 0);
  s.type.resize(static_cast<std::size_t>(n)), s.beg.resize(static_cast<std::size_t>(n));
  s.ind.resize(static_cast<std::size_t>(members)), s.weight.resize(static_cast<std::size_t>(members));
  EXPECT_EQ(QRXgetsos(m, &members, s.type.data(), s.beg.data(), s.ind.data(), s.weight.data(), 0, n), 0);
  return s;
}

// Everything the two models hold of the parts these sections carry, and the core.
void expect_same(QRXmodel* a, QRXmodel* b) {
  // Linear rows enter this comparison only through the counts; the objective, the bounds and the
  // special parts are compared by value below.
  for (const char* attr : {"NumVars", "NumConstrs", "NumNZs", "NumQConstrs", "NumSOS", "ModelSense"})
    EXPECT_EQ(int_attr(a, attr), int_attr(b, attr)) << attr;
  EXPECT_EQ(objective_terms(a), objective_terms(b));
  EXPECT_EQ(sos_of(a), sos_of(b));
  // Quadratic constraints are matched by index, so a round trip has to keep their order.
  for (int q = 0; q < int_attr(a, "NumQConstrs"); ++q) EXPECT_EQ(qconstr(a, q), qconstr(b, q)) << q;
  const int n = int_attr(a, "NumVars");
  for (int j = 0; j < n; ++j) {
    int na = 0, nb = 0;
    // The getter is given no array length, so a model passed in here may have at most eight points
    // per variable; generated() sets three.
    double xa[8], ya[8], xb[8], yb[8];
    EXPECT_EQ(QRXgetpwlobj(a, j, &na, xa, ya), 0);
    EXPECT_EQ(QRXgetpwlobj(b, j, &nb, xb, yb), 0);
    // A failure here leaves expect_same but not the calling test, and the Obj, LB and UB
    // comparison is then skipped.
    ASSERT_EQ(na, nb) << j;
    for (int k = 0; k < na; ++k) {
      EXPECT_EQ(xa[k], xb[k]);
      EXPECT_EQ(ya[k], yb[k]);
    }
  }
  for (const char* attr : {"Obj", "LB", "UB"})
    for (int j = 0; j < n; ++j) {
      double x = 0, y = 0;
      EXPECT_EQ(QRXgetdblattrelement(a, attr, j, &x), 0);
      EXPECT_EQ(QRXgetdblattrelement(b, attr, j, &y), 0);
      EXPECT_EQ(x, y) << attr << j;
    }
}

// min/max over x, y, z, b1, b2 with a quadratic and a piecewise-linear objective, two quadratic constraints
// (one of them with a '>' sense and repeated terms) and SOS of both types.
QRXmodel* generated(Env& e, int sense) {
  QRXmodel* m = nullptr;
  double obj[] = {1, -2, 0, 0.5, 0};
  double lb[] = {0, -5, 0, 0, 0}, ub[] = {10, 5, 1e30, 1, 1};
  char vtype[] = {'C', 'C', 'I', 'B', 'B'};
  const char* names[] = {"x", "y", "z", "b1", "b2"};
  EXPECT_EQ(QRXnewmodel(e.env, &m, "gen", 5, obj, lb, ub, vtype, const_cast<char**>(names)), 0);
  e.models.push_back(m);
  EXPECT_EQ(QRXsetintattr(m, "ModelSense", sense), 0);
  int ci[] = {0, 1, 2};
  double cv[] = {1, 2, -1};
  EXPECT_EQ(QRXaddconstr(m, 3, ci, cv, '<', 8, "lin"), 0);
  // x*y is given twice, as (0, 1) with 1.5 and (1, 0) with 0.5, which canonical sums to 2.
  int qr[] = {0, 0, 1, 2}, qc[] = {0, 1, 0, 2};
  double qv[] = {3, 1.5, 0.5, -0.25};
  EXPECT_EQ(QRXaddqpterms(m, 4, qr, qc, qv), 0);
  int li[] = {0, 2};
  double lv[] = {1, 4};
  int r1[] = {0, 1, 1}, c1[] = {0, 1, 0};
  double v1[] = {1, 2, 3};
  EXPECT_EQ(QRXaddqconstr(m, 2, li, lv, 3, r1, c1, v1, '<', 20, "qa"), 0);
  // The pair is mirrored here too: (1, 0) and (0, 1) with 1 each make 2 x*y. This constraint has
  // no linear part, which covers a count of zero in qconstr.
  int r2[] = {1, 0, 2}, c2[] = {0, 1, 2};
  double v2[] = {1, 1, 0.5};
  EXPECT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 3, r2, c2, v2, '>', -1, "qb"), 0);
  // The first set, type 1, holds b1 and b2; the second, type 2, holds x, y and z. Weights restart
  // at 1 in each set.
  int types[] = {1, 2}, beg[] = {0, 2}, ind[] = {3, 4, 0, 1, 2};
  double w[] = {1, 2, 1, 2, 3};
  EXPECT_EQ(QRXaddsos(m, 2, 5, types, beg, ind, w), 0);
  // The slope falls from 2 to 0.25 at the middle point, so the curve is concave. It belongs to z,
  // whose linear objective coefficient is 0.
  double px[] = {0, 1, 3}, py[] = {0, 2, 2.5};
  EXPECT_EQ(QRXsetpwlobj(m, 2, 3, px, py), 0);
  // A single update after all the additions and before the caller reads counts or writes the
  // model.
  EXPECT_EQ(QRXupdatemodel(m), 0) << QRXgeterrormsg(e.env);
  return m;
}

TEST(MpsSections, GeneratedModelsMakeTheRoundTrip) {
  envtest::ScratchDir dir;
  // Both senses are tried, and expect_same compares ModelSense as well as the coefficients, so the
  // file has to carry the sense itself; a negated objective would not pass.
  for (int sense : {1, -1}) {
    SCOPED_TRACE(sense);
    Env e;
    QRXmodel* m = generated(e, sense);
    ASSERT_EQ(int_attr(m, "NumQConstrs"), 2);
    ASSERT_EQ(QRXwrite(m, "gen.mps"), 0) << QRXgeterrormsg(e.env);
    QRXmodel* back = e.read("gen.mps");
    ASSERT_NE(back, nullptr);
    expect_same(m, back);
    // And once more from what was read.
    ASSERT_EQ(QRXwrite(back, "gen2.mps"), 0) << QRXgeterrormsg(e.env);
    QRXmodel* again = e.read("gen2.mps");
    ASSERT_NE(again, nullptr);
    // Compared with the first model, not with back, so a drift over two trips would show.
    expect_same(m, again);
    // Equal text shows that writing what was read gives the same file again, including parts that
    // expect_same does not look at, such as names and row coefficients.
    EXPECT_EQ(envtest::read_text("gen.mps"), envtest::read_text("gen2.mps"));
  }
}

// The row bl has a linear part besides its product and stands for 1.5 x*y + 2 y = 3.
TEST(MpsSections, BilinearConstraintsReadAndWriteBack) {
  envtest::ScratchDir dir;
  Env e;
  envtest::write_text("b.mps", "NAME b\nROWS\n N obj\n L c1\n E bl\n G c2\nCOLUMNS\n    x obj 1 c1 1\n    y bl 2 c2 1\n"
                               "RHS\n    rhs bl 3 c2 -1\nBILINEAR bl\n    x y 1.5\nENDATA\n");
  QRXmodel* m = e.read("b.mps");
  ASSERT_NE(m, nullptr);
  // The file has three constraint rows, but bl leaves the linear ones because of its BILINEAR
  // section. That moves c2 to index 1, and the right-hand side read below is its -1, not the 3 of
  // bl.
  EXPECT_EQ(int_attr(m, "NumConstrs"), 2);
  EXPECT_EQ(m->Data->NumBilinear, 1);
  double rhs = 0;
  EXPECT_EQ(QRXgetdblattrelement(m, "RHS", 1, &rhs), 0);
  EXPECT_EQ(rhs, -1);
  ASSERT_EQ(QRXwrite(m, "b2.mps"), 0) << QRXgeterrormsg(e.env);
  const std::string text = envtest::read_text("b2.mps");
  // Pins the fixed layout, in which the row name is padded to eight characters.
  EXPECT_NE(text.find("BILINEAR   bl      \n    x         y         1.5\n"), std::string::npos) << text;
  QRXmodel* back = e.read("b2.mps");
  ASSERT_NE(back, nullptr);
  expect_same(m, back);
  // One row with a quadratic and a bilinear section.
  envtest::write_text("two.mps", "NAME b\nROWS\n N obj\n L c1\nCOLUMNS\n    x c1 1\n    y c1 1\n"
                                 "QCMATRIX c1\n    x x 1\nBILINEAR c1\n    x y 1\nENDATA\n");
  QRXmodel* two = nullptr;
  // Each of the two sections would read on its own; only their sharing row c1 makes the read fail.
  // The error message is general, the log names the cause, and the model pointer stays null.
  EXPECT_EQ(QRXreadmodel(e.env, "two.mps", &two), QRX_ERROR_FILE_READ);
  EXPECT_EQ(two, nullptr);
  EXPECT_STREQ(QRXgeterrormsg(e.env), "Error in MPS file");
  EXPECT_TRUE(e.log.has("Error, Q terms of a bilinear constraint appear in more than one section."));
}

TEST(MpsSections, QpsFilesOfThePublicSetRead) {
  struct Want {
    const char* file;
    int rows, cols, nzs;
  };
  for (const Want& w : {Want{"cvxqp1_s", 50, 100, 148}, Want{"hs21", 1, 2, 2}, Want{"qafiro", 27, 32, 83}}) {
    SCOPED_TRACE(w.file);
    Env e;
    QRXmodel* m = e.read(kData + "/qp/" + w.file + ".mps.gz");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(int_attr(m, "NumConstrs"), w.rows);
    EXPECT_EQ(int_attr(m, "NumVars"), w.cols);
    EXPECT_EQ(int_attr(m, "NumNZs"), w.nzs);
    // The counts above cover only the linear part; this shows that the quadratic objective was
    // read as well.
    EXPECT_GT(int_attr(m, "NumQNZs"), 0);
    envtest::ScratchDir dir;
    ASSERT_EQ(QRXwrite(m, "back.mps"), 0) << QRXgeterrormsg(e.env);
    QRXmodel* back = e.read("back.mps");
    ASSERT_NE(back, nullptr);
    expect_same(m, back);
    // The parser keeps a QUADOBJ diagonal as written, as the cases above show, so the factor one
    // half comes in when the model is built.
    if (std::string(w.file) == "hs21") {
      // QUADOBJ gives 0.02 and 2 on the diagonal: 0.01 x1^2 + x2^2.
      EXPECT_EQ(objective_terms(m), (Terms{{0, 0, 0.01}, {1, 1, 1}}));
    }
  }
}

}  // namespace
