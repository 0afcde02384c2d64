// MPS data lines of the wrong shape, section by section: a line with a field more or a
// field less than its section takes ends the read as an error of that line, whether
// the line comes after what it names or before it (nothing of the section it depends
// on read yet), and a model read earlier in the same environment keeps everything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/mps_parsed.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

using mpstest::int_attr;

struct Section {
  std::string head;
  std::vector<std::string> lines;
};

// A model with every section a data line can go wrong in.
std::vector<Section> full_model() {
  return {
      {"NAME lines", {}},
      {"ROWS", {" N  obj", " L  c1", " G  c2", " E  c3", " L  c4", " L  c5"}},
      {"COLUMNS", {"    x obj 1 c1 1", "    y c1 1 c2 1", "    z c2 1 c3 1", "    b c4 1 c5 1"}},
      {"RHS", {"    rhs c1 4 c2 1", "    rhs c3 2"}},
      {"RANGES", {"    rng c3 2"}},
      {"BOUNDS", {" UP bnd x 4", " BV bnd b"}},
      {"SOS", {" S1 SOS s1", "    x 1", "    y 2"}},
      {"QUADOBJ", {"    x x 1", "    x y 0.5"}},
      {"QCMATRIX c2", {"    y y 1"}},
      {"BILINEAR c1", {"    x z 2"}},
      {"INDICATORS", {" IF c4 b 1"}},
      {"PWLOBJ", {"    z 0 0", "    z 1 2"}},
      {"GENCONS", {" MAX g1", "    y", "    x", "    z"}},
      {"SCENARIOS 1", {" NAME s", " RHS", "    rhs c5 5"}},
  };
}

// Where the bad line goes: first in its section with nothing of COLUMNS read (the
// columns it could name do not exist yet, and the sections between are left out),
// or last in its section of the full model.
enum class Place { kBeforeItsData, kAfterItsData };

struct LineCase {
  const char* name;
  const char* section;  // the head of the section the line goes into
  std::string line;
  // The recorded message when it is not "MPS read error at line %d:\n<line>".
  const char* recorded = nullptr;
};

// The file's text and the 1-based number of the bad line (0: no bad line).
std::string assemble(const LineCase* c, Place place, int* bad_line) {
  std::vector<Section> model = full_model();
  if (c && place == Place::kBeforeItsData) {
    std::vector<Section> kept;
    bool past_columns = false;
    for (Section& s : model) {
      if (past_columns && s.head != c->section) continue;
      if (s.head == "COLUMNS") {
        past_columns = true;
        if (std::string(c->section) != "COLUMNS") s.lines.clear();
      }
      kept.push_back(s);
    }
    model = kept;
  }
  std::string text;
  int n = 0;
  *bad_line = 0;
  for (const Section& s : model) {
    text += s.head + "\n";
    ++n;
    const bool here = c && s.head == c->section;
    if (here && place == Place::kBeforeItsData) {
      text += c->line + "\n";
      *bad_line = ++n;
    }
    for (const std::string& l : s.lines) {
      text += l + "\n";
      ++n;
    }
    if (here && place == Place::kAfterItsData) {
      text += c->line + "\n";
      *bad_line = ++n;
    }
  }
  return text + "ENDATA\n";
}

class MpsLineShapes : public ::testing::TestWithParam<std::tuple<LineCase, Place>> {};

TEST_P(MpsLineShapes, EndTheReadAtTheLineAndKeepEarlierModels) {
  const auto& [c, place] = GetParam();
  envtest::ScratchDir dir;
  mpstest::ReadEnv e;
  int none = 0;
  envtest::write_text("good.mps", assemble(nullptr, place, &none));
  QRXmodel* earlier = e.read("good.mps");
  ASSERT_NE(earlier, nullptr);
  const char* counts[] = {"NumVars", "NumConstrs", "NumNZs", "NumQConstrs", "NumSOS", "NumGenConstrs"};
  std::vector<int> before;
  for (const char* a : counts) before.push_back(int_attr(earlier, a));
  ASSERT_EQ(before[0], 5);  // x, y, z, b and the range column of c3

  int bad = 0;
  envtest::write_text("bad.mps", assemble(&c, place, &bad));
  int rc = 0;
  QRXmodel* m = e.read("bad.mps", &rc);
  EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(m, nullptr);
  const std::string expected =
      c.recorded ? std::string(c.recorded) : "MPS read error at line " + std::to_string(bad) + ":\n" + c.line;
  EXPECT_EQ(QRXgeterrormsg(e.env), expected);

  for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(int_attr(earlier, counts[k]), before[k]) << counts[k];
  double ub = 0;
  EXPECT_EQ(QRXgetdblattrelement(earlier, "UB", 0, &ub), 0);
  EXPECT_EQ(ub, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, MpsLineShapes,
    ::testing::Combine(
        ::testing::Values(
            LineCase{"row_with_a_field_more", "ROWS", " L  c9         extra"},
            LineCase{"row_without_its_name", "ROWS", " L"},
            LineCase{"objective_row_with_text_after_it", "ROWS", " N  obj2       1 2"},
            LineCase{"column_line_with_a_field_more", "COLUMNS", "    x obj 1 c1 1 9"},
            LineCase{"column_line_without_its_value", "COLUMNS", "    y c2"},
            LineCase{"rhs_with_a_field_more", "RHS", "    rhs c1 4 c2 1 9"},
            LineCase{"rhs_without_its_value", "RHS", "    rhs c2"},
            LineCase{"range_with_a_field_more", "RANGES", "    rng c2 1 c1 1 9"},
            LineCase{"range_without_its_value", "RANGES", "    rng c1"},
            LineCase{"bound_with_a_field_more", "BOUNDS", " UP bnd y 4 z 5 9"},
            LineCase{"bound_without_its_value", "BOUNDS", " LO bnd y"},
            LineCase{"sos_member_with_a_field_more", "SOS", "    s1 z 3 4"},
            LineCase{"quadratic_line_with_a_field_more", "QUADOBJ", "    y y 1 z 2 9"},
            LineCase{"quadratic_line_without_its_pair", "QUADOBJ", "    z"},
            LineCase{"qcmatrix_line_without_its_value", "QCMATRIX c2", "    y z"},
            LineCase{"bilinear_line_without_its_value", "BILINEAR c1", "    x z"},
            LineCase{"indicator_with_a_field_more", "INDICATORS", " IF c4 b 1 9"},
            LineCase{"indicator_without_its_value", "INDICATORS", " IF c4 b"},
            LineCase{"pwl_point_with_a_field_more", "PWLOBJ", "    z 3 4 5",
                     "MPS reader: in the piecewise-linear objective section"},
            LineCase{"pwl_point_without_its_y", "PWLOBJ", "    z 3",
                     "MPS reader: in the piecewise-linear objective section"},
            LineCase{"general_operand_with_a_field_more", "GENCONS", "    y x"},
            LineCase{"scenario_name_with_a_field_more", "SCENARIOS 1", " NAME s extra"},
            LineCase{"scenario_rhs_with_a_field_more", "SCENARIOS 1", "    rhs c5 5 c1 1 9"}),
        ::testing::Values(Place::kBeforeItsData, Place::kAfterItsData)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Place::kBeforeItsData ? "_before" : "_after");
    });

// Sections whose head line names one row take that name alone.
TEST(MpsLineShapes, SectionHeadsThatNameARowTakeOneName) {
  for (const char* head : {"QCMATRIX c2 c3", "QSECTION c2 c3", "BILINEAR c1 c3", "QUADOBJ c2"}) {
    SCOPED_TRACE(head);
    auto p = mpstest::parse(std::string("NAME t\nROWS\n N obj\n L c1\n G c2\n E c3\nCOLUMNS\n    x c1 1 c2 1\n"
                                        "    y c1 1 c3 1\n") +
                            head + "\n    x y 1\nENDATA\n");
    EXPECT_EQ(p->rc, QRX_ERROR_FILE_READ);
    EXPECT_EQ(p->error, std::string("MPS read error at line 10:\n") + head);
  }
}

// A RANGES line before any column (the section of columns is empty): read by fixed
// columns, it names the row low, whose range column is the model's only variable.
TEST(MpsLineShapes, ARangeBeforeAnyColumnMakesTheRangeColumn) {
  envtest::ScratchDir dir;
  mpstest::ReadEnv e;
  envtest::write_text("r.mps",
                      "NAME T\nROWS\n N  cost\n G  low\nCOLUMNS\nRANGES\n    x  LI        low          1.\nENDATA\n");
  QRXmodel* m = e.read("r.mps");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(int_attr(m, "NumVars"), 1);
  ASSERT_EQ(int_attr(m, "NumConstrs"), 1);
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(m, "VarName", 0, &name), 0);
  EXPECT_STREQ(name, "MPS_Rglow");
  double lb = -1, ub = -1, rhs = -1, coef = 0;
  char sense = 0;
  EXPECT_EQ(QRXgetdblattrelement(m, "LB", 0, &lb), 0);
  EXPECT_EQ(QRXgetdblattrelement(m, "UB", 0, &ub), 0);
  EXPECT_EQ(QRXgetdblattrelement(m, "RHS", 0, &rhs), 0);
  EXPECT_EQ(QRXgetcharattrelement(m, "Sense", 0, &sense), 0);
  EXPECT_EQ(QRXgetcoeff(m, 0, 0, &coef), 0);
  // A '>' row with range 1 holds 0 <= a x <= 1 as a x - s = 0, s in [0, 1].
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(ub, 1);
  EXPECT_EQ(rhs, 0);
  EXPECT_EQ(sense, '=');
  EXPECT_EQ(coef, -1);
}

// More range columns than the room the file's size promised: every one is stored.
TEST(MpsLineShapes, RangesOnManyRowsAfterAnEmptyColumnSection) {
  std::string text = "NAME T\nROWS\n N  cost\n";
  const int rows = 300;
  for (int i = 0; i < rows; ++i) text += " L  r" + std::to_string(i) + "\n";
  text += "COLUMNS\nRANGES\n";
  for (int i = 0; i < rows; ++i) text += "    rng r" + std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  auto p = mpstest::parse(text + "ENDATA\n");
  ASSERT_EQ(p->rc, 0) << p->error;
  ASSERT_EQ(p->pm.NumCols, rows);
  for (int j = 0; j < rows; ++j) {
    EXPECT_EQ(p->entries(j), 1);
    EXPECT_EQ(p->pm.Ub[j], j + 1);
    EXPECT_EQ(p->coef(j + 1, j), 1);
  }
}

}  // namespace
