// The LP writer: a model as an LP text file in the form the LP reader reads back.
//
// Values are written in the caller's terms: the store keeps the objective of a
// maximisation and the rows of sense '>' negated, and the writer turns them back.
// Names are printed through the model's name service: the name check, and the
// writer's own test of what the reader reads back as the same name, hide the names
// of a kind for the write, and the kind is written under default names, with a
// warning; the model's names never change.
// Long lines break before column 75 with a line end and two blanks.
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "io/gfile.h"
#include "io/io.h"
#include "io/lp.h"
#include "io/scenwrite.h"
#include "io/writenames.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/names.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"

namespace {

constexpr double kInfinite = 1e30;   // bounds at or beyond this magnitude are infinite
constexpr double kTiny = 1e-100;     // objective values at most this are not written
constexpr int kWidth = 75;           // lines break before this column
constexpr int kNameMax = 254;        // a label "name:" must fit in one token

}  // namespace

// Pieces stay whole: a break falls between two pieces, so a token inside a piece is not split. The
// caller owns *col, which must hold the current column when the call begins and is moved past the
// piece before it returns.
void lp_write_wrapped(OutStream* out, int* col, const char* piece) {
  const int len = static_cast<int>(std::strlen(piece));
  // The test *col > 2 stops a break on a line that has just been started. A piece longer than the
  // width then stands alone on its line instead of leaving blank lines behind. With *col at 70 and
  // the piece " + 3 x" of 6 characters, 76 passes 75, so the line breaks and *col ends at 8.
  if (*col > 2 && *col + len > kWidth) {
    gfile_printf(out, "\n  ");
    *col = 2;
  }
  gfile_printf(out, "%s", piece);
  *col += len;
}

// Turns the column-wise matrix into rows with a counting sort in two passes over the entries, so
// the cost grows with the entries plus the rows and columns. On return row i occupies positions
// start[i] up to start[i + 1] of col and val.
void lp_caller_rows(const ModelData* d, EnvVector<std::int64_t>& start, EnvVector<int>& col,
                    EnvVector<double>& val) {
  const int m = d->NumConstrs, n = d->NumVars;
  start.assign(static_cast<std::size_t>(m) + 1, 0);
  // Counts go one slot too high, in start[row + 1], so that the running sum below leaves the
  // beginning of row i in start[i]. Column ends come from ColLen rather than from the next
  // ColStart, so gaps between columns do no harm.
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      ++start[static_cast<std::size_t>(d->RowIndex[p]) + 1];
  // Rows of 2 and 3 entries give {0, 2, 3} before this loop and {0, 2, 5} after it; the last
  // element is the number of entries.
  for (int i = 0; i < m; ++i) start[static_cast<std::size_t>(i) + 1] += start[static_cast<std::size_t>(i)];
  const auto nnz = static_cast<std::size_t>(start[static_cast<std::size_t>(m)]);
  col.assign(nnz, 0);
  val.assign(nnz, 0.0);
  // A copy serves as the moving write position of each row, because start itself must still hold
  // the row beginnings when the function returns.
  EnvVector<std::int64_t> fill(start);
  // Columns are visited in rising order, which is what puts the entries of a row in column order
  // without a sort.
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const int i = d->RowIndex[p];
      const auto k = static_cast<std::size_t>(fill[static_cast<std::size_t>(i)]++);
      col[k] = j;
      // The sign is turned for the same rows whose right side linear_row turns; the two conditions
      // must stay alike, or a '>' row would come out with mixed signs.
      val[k] = d->GreaterRows == 1 && d->Sense[i] == '>' ? -d->ColValue[p] : d->ColValue[p];
    }
}

// Tries the short "%g" text first and spends more digits when reading that text back misses x by
// too much. The buffer must hold at least 100 bytes. fixed_limit is the magnitude from which a
// long value goes to exponent form instead of plain decimals.
void lp_format_value(char* out, double x, double fixed_limit) {
  std::snprintf(out, 100, "%g", x);
  // "inf", "-inf" and "nan" have no digits to refine; the model store never holds
  // them, but a writer must not fail on one.
  if (!std::isfinite(x)) return;
  const double back = std::strtod(out, nullptr);
  const double diff = std::fabs(back - x);
  // The six digits of "%g" stand if the error is below 1e-10 or is tiny relative to x. 0.25 passes
  // at once; 1234.56789 gives "1234.57", is off by about 0.002 and goes on.
  if (diff < 1e-10 || diff / (1 + std::fabs(x)) < 1e-15) return;
  const double ax = std::fabs(x);
  if (ax >= 0.001 && ax < fixed_limit) {
    // Chooses the decimals so that a value of 1 or more gets 16 significant digits. For
    // 1234.56789, log10(12345.6789) is 4.09, so t is 4 and p is 12, and "1234.567890000000" is cut
    // to "1234.56789" below.
    int t = static_cast<int>(std::log10(10 * ax));
    int p = 16 - t;
    if (p < 0) p = 0;
    std::snprintf(out, 100, "%.*f", p, x);
    std::size_t n = std::strlen(out);
    // Zeros may be cut only behind a decimal point. With p at 0 there is no point, and the zeros
    // at the end of a whole number are part of its value.
    if (std::strchr(out, '.')) {
      while (n > 1 && out[n - 1] == '0') out[--n] = '\0';
      if (n > 1 && out[n - 1] == '.') out[--n] = '\0';
    }
    return;
  }
  char tmp[100];
  // Values outside the fixed range take 17 significant digits, enough to read a double back
  // exactly. 1234567.5 becomes "1.2345675000000000e+06" and, with the zeros cut, "1.2345675e+06".
  std::snprintf(tmp, sizeof tmp, "%.16e", x);
  // Zeros directly before the exponent letter go.
  const char* e = std::strchr(tmp, 'e');
  std::size_t mant = static_cast<std::size_t>(e - tmp);
  while (mant > 1 && tmp[mant - 1] == '0') --mant;
  // Joins the shortened mantissa to the exponent, which is copied from the letter on.
  std::snprintf(out, 100, "%.*s%s", static_cast<int>(mant), tmp, e);
}

// With always_one at 0 a value of 1 gives an empty text and -1 a bare "-", as a coefficient before
// a name needs. Places where a number must stand, such as right sides, bounds and points, pass 1.
void lp_format_number(char* out, int always_one, double x) {
  lp_format_value(out, x, 1e6);
  // The tests use the printed text, not x, so a value that merely prints as 1 is treated as 1 too:
  // 1.00000000001 prints as "1" and becomes the empty text.
  const double back = std::strtod(out, nullptr);
  if (back == 1.0) {
    std::strcpy(out, always_one ? "1" : "");
  } else if (back == -1.0) {
    std::strcpy(out, always_one ? "-1" : "-");
  } else if (back == 0.0) {
    // Negative zero prints as "-0" but compares equal to 0, so it loses its sign here.
    std::strcpy(out, "0");
  }
}

// ---------------------------------------------------------------- readable names

namespace {

// Rejects null and empty names, so callers may look at the first character of a name that passed.
bool plain_label_chars(const char* s) {
  if (!s || s[0] == '\0') return false;
  std::size_t n = 0;
  for (const char* p = s; *p; ++p, ++n)
    if (*p == ' ' || *p == ':' || *p == '\\' || *p == '^' || *p == '\t' || *p == '\n' || *p == '\r' ||
        *p == '\v' || *p == '\f')
      return false;
  return n <= static_cast<std::size_t>(kNameMax);
}

// The whole text reads as a number ("12", "1e5", "inf", "nan").
bool reads_as_number(const char* s) {
  char* end = nullptr;
  std::strtod(s, &end);
  // The end != s part refuses text in which no number was found at all; the other part refuses
  // text with something left over, such as "12a".
  return end != s && *end == '\0';
}

}  // namespace

int lp_label_readable(const char* name) { return plain_label_chars(name) ? 1 : 0; }

// The two flags widen the refusals to what the sections of this model would confuse:
// general_constraints refuses names that read as numbers, several_objectives refuses the numbered
// constants.
int lp_var_name_readable(const char* name, int several_objectives, int general_constraints) {
  // This test has to come first. strchr also finds the terminating zero, so an empty name would
  // match in the next test, and the later ones need a non-null string.
  if (!plain_label_chars(name)) return 0;
  // Operators, signs, brackets and separators begin other tokens of the format.
  if (std::strchr("+-<>=[]()*/,", name[0])) return 0;
  // A name equal to a word of the keyword table would be taken as that word.
  if (lp_keyword_index(name) >= 0) return 0;
  // Elsewhere a name stands where the grammar expects one, numbers included.
  if (general_constraints && reads_as_number(name)) return 0;
  // Whole words are compared with case ignored, so "Free" is refused while "freely" passes.
  for (const char* w : {"free", "inf", "infinity"})
    if (strcasecmp(name, w) == 0) return 0;
  // The objective prints a variable with a piecewise-linear cost as "__pwl(name)", so a plain name
  // with that beginning would look like one.
  if (std::strncmp(name, "__pwl(", 6) == 0) return 0;
  if (strncasecmp(name, "priority", 8) == 0 && name[8] == '=') return 0;
  // The objective constants are written as variables of these names.
  if (std::strcmp(name, "Constant") == 0) return 0;
  // "Constant3" is refused when there are several objectives, since "3" reads as a number;
  // "Constants" passes.
  if (several_objectives && std::strncmp(name, "Constant", 8) == 0 && reads_as_number(name + 8)) return 0;
  return 1;
}

namespace {

// Section words the reader makes of two words: a first word, one blank, and a word
// that begins with the second (case ignored). Type sections print names side by side.
constexpr const char* kJoined[][2] = {
    {"subject", "to"}, {"such", "that"}, {"user", "cuts"}, {"lazy", "constraints"}, {"general", "constraint"}};

// A sense other than '<' and '>' is printed as equality.
const char* sense_word(char s) { return s == '<' ? "<=" : s == '>' ? ">=" : "="; }

// Serves one write: run() settles the flags, then the names, then the row copy, and after that
// prints the sections in order. The section methods share out_ and col_, and they depend on the
// names and row copy being ready. Errors come back as codes, except for failed allocations, which
// are thrown and caught in lp_write_model.
class LpWriter {
 public:
  LpWriter(SolverModel* model, const char* path)
      : model_(model), env_(model->Env), d_(model->Data), path_(path), names_(model), shown_(model),
        row_start_(EnvAllocator<std::int64_t>(model->Env)), row_col_(EnvAllocator<int>(model->Env)),
        row_val_(EnvAllocator<double>(model->Env)), ind_(EnvAllocator<int>(model->Env)),
        val_(EnvAllocator<double>(model->Env)) {}
  // A write left by an exception still closes its stream.
  ~LpWriter() {
    if (out_) gfile_close(env_, out_);
  }
  LpWriter(const LpWriter&) = delete;
  LpWriter& operator=(const LpWriter&) = delete;
  int run(int* opened);

 private:
  int prepare_names();
  bool var_names_readable() const;
  void build_rows();
  // One piece of a long line.
  void wrapped(const char* piece) { lp_write_wrapped(out_, &col_, piece); }
  // A signed term: sign, coefficient (|value|, no "1") and term text.
  void term(bool first, double value, bool zero_positive, const char* text) {
    // zero_positive decides the sign of a zero: objectives pass true and print "+ 0 x" for a
    // variable listed just to be present.
    const bool plus = value > 0 || (zero_positive && value == 0);
    char coef[100];
    lp_format_number(coef, 0, std::fabs(value));
    char piece[700];
    std::size_t n = 0;
    // The first term drops a plus but keeps a minus. As first terms, 1 gives " x" and -2.5 gives "
    // - 2.5 x"; as a later term, 1 gives " + x".
    if (!(first && plus)) n += static_cast<std::size_t>(std::snprintf(piece + n, sizeof piece - n, " %s", plus ? "+" : "-"));
    if (coef[0]) n += static_cast<std::size_t>(std::snprintf(piece + n, sizeof piece - n, " %s", coef));
    std::snprintf(piece + n, sizeof piece - n, " %s", text);
    // Sign, coefficient and name go out as one piece, so a line break cannot part them.
    wrapped(piece);
  }
  // The out buffer must have room for 600 bytes. For two different variables the second name is
  // given vbuf2_, so that both can stand in one printf call.
  void square_text(char* out, int i, int j) {
    if (i == j)
      std::snprintf(out, 600, "%s ^2", shown_.var(i));
    else
      std::snprintf(out, 600, "%s * %s", shown_.var(i), shown_.var(j, vbuf2_));
  }
  void sense_rhs(char sense, double rhs) {
    char num[100], piece[140];
    // A right side of 1 has to be printed as "1"; the empty form used for coefficients would leave
    // the row without its number.
    lp_format_number(num, 1, rhs);
    std::snprintf(piece, sizeof piece, " %s %s", sense_word(sense), num);
    wrapped(piece);
    gfile_printf(out_, "\n");
  }
  // Starts a new line, so nothing is wrapped here. The column counts the leading blank and the
  // colon: the label "c1" leaves it at 4.
  void label(const char* name) {
    gfile_printf(out_, " %s:", name);
    col_ = static_cast<int>(std::strlen(name)) + 2;
  }
  void objective();
  void multi_objectives();
  void linear_row(int i);
  // Rows with a nonzero lazy_level are left out here and printed by the lazy sections in run().
  void constraints();
  // The lazy section of row i: 1, 2, 3, -1 (user cuts), or 0 for the constraints.
  int lazy_level(int i) const {
    const int v = model_->Lazy ? model_->Lazy[i] : 0;
    // Values outside the known levels fall back to 0. The row then goes to the ordinary
    // constraints instead of being dropped from the file.
    return (v >= 1 && v <= 3) || v == -1 ? v : 0;
  }
  int indicators();
  void bounds();
  void types();
  void sos();
  void pwlobj();
  int general_constraints();
  int genconstr(int k);
  int scenarios();
  bool genconstr_names_shown() const {
    for (int k = 0; k < d_->NumGenConstrs; ++k)
      if (d_->GenConstrs[k]->Name) return true;
    return false;
  }
  // Before build_rows has run the vector is empty and the answer is no; afterwards it has at least
  // one element, even for a model without variables.
  bool var_in_quadratic(int j) const { return !quad_use_.empty() && quad_use_[static_cast<std::size_t>(j)]; }

  SolverModel* model_;
  SolverEnv* env_;
  ModelData* d_;
  const char* path_;
  OutStream* out_ = nullptr;
  bool generic_ = false;   // ".rlp": default names only, no model or objective names
  bool several_ = false;   // several objectives
  int col_ = 0;
  bool wrote_constant_ = false;
  WriteNames names_;
  WriterNames shown_;
  char vbuf2_[256];  // a second variable name on one line
  // Row-wise copy of the matrix in the caller's signs.
  EnvVector<std::int64_t> row_start_;
  EnvVector<int> row_col_;
  EnvVector<double> row_val_;
  EnvVector<int> ind_;
  EnvVector<double> val_;
  // This initialiser uses env_, and members are initialised in the order of their declaration, so
  // env_ must stay declared above it.
  EnvVector<char> quad_use_{EnvAllocator<char>(env_)};
};

// ---------------------------------------------------------------- preparation

// Whether every variable name reads back as the same name wherever the writer puts it.
bool LpWriter::var_names_readable() const {
  bool general = false;
  // Indicators do not count, because they are printed among the constraints and not in the General
  // Constraints section.
  for (int k = 0; k < d_->NumGenConstrs && !general; ++k) general = d_->GenConstrs[k]->Type != kGenIndicator;
  constexpr int kPairs = static_cast<int>(std::size(kJoined));
  bool first_word[kPairs] = {}, second_word[kPairs] = {}, first_typed[kPairs] = {}, second_typed[kPairs] = {};
  for (int j = 0; j < d_->NumVars; ++j) {
    const char* s = d_->VarNames[j];
    if (!lp_var_name_readable(s, several_, general)) return false;
    // Variables of another type than 'C' are listed in a type section, where names follow each
    // other with just a blank or a line end between them.
    const bool typed = d_->VType[j] != 'C';
    for (int w = 0; w < kPairs; ++w) {
      if (strcasecmp(s, kJoined[w][0]) == 0) {
        first_word[w] = true;
        first_typed[w] = first_typed[w] || typed;
      }
      second_word[w] = second_word[w] || strcasecmp(s, kJoined[w][1]) == 0;
      // Only the beginning is compared here, so an integer variable "general" together with an
      // integer variable "constraint_7" is a clash, although neither name is a section word alone.
      second_typed[w] = second_typed[w] || (typed && strncasecmp(s, kJoined[w][1], std::strlen(kJoined[w][1])) == 0);
    }
  }
  // The two words anywhere; a typed first word before a typed name that begins with
  // the second word is read as the section word too.
  for (int w = 0; w < kPairs; ++w)
    if ((first_word[w] && second_word[w]) || (first_typed[w] && second_typed[w])) return false;
  return true;
}

// The names of the write: defaults only for ".rlp"; otherwise the stored names of
// every kind that passes the name check and reads back as it is.
int LpWriter::prepare_names() {
  if (generic_) {
    names_.hide_all();
    return 0;
  }
  // Records which kinds have names before anything can hide them. The warnings at the end compare
  // this with what is left, so they cover kinds hidden by the name check and those hidden by the
  // tests here.
  const bool had_vars = d_->VarNames != nullptr, had_constrs = d_->ConstrNames != nullptr;
  const bool had_qcs = d_->QCNames != nullptr && d_->NumQConstrs > 0;
  const bool had_bilinear = d_->BLNames != nullptr && d_->NumBilinear > 0;
  const bool had_general = genconstr_names_shown();
  // The model-wide check goes first; the tests below then look at the kinds that still have names.
  if (int rc = names_.check(1, 1, 1, 1, 1); rc != 0) return rc;
  if (d_->VarNames && !var_names_readable()) names_.hide(&ModelData::VarNames, &HiddenNames::VarNames);
  // Row labels "name:" that read back as the name.
  const auto labels_readable = [](int count, char* const* names) {
    for (int i = 0; i < count; ++i)
      if (!lp_label_readable(names[i])) return false;
    return true;
  };
  if (d_->ConstrNames && !labels_readable(d_->NumConstrs, d_->ConstrNames))
    names_.hide(&ModelData::ConstrNames, &HiddenNames::ConstrNames);
  if (d_->QCNames && !labels_readable(d_->NumQConstrs, d_->QCNames))
    names_.hide(&ModelData::QCNames, &HiddenNames::QCNames);
  if (d_->BLNames && !labels_readable(d_->NumBilinear, d_->BLNames))
    names_.hide(&ModelData::BLNames, &HiddenNames::BLNames);
  // General constraints carry their names in their own records instead of one array, so they are
  // tested one by one, and the first unreadable name hides them together.
  if (genconstr_names_shown())
    for (int k = 0; k < d_->NumGenConstrs; ++k)
      if (!lp_label_readable(d_->GenConstrs[k]->Name)) {
        names_.hide_genconstrs();
        break;
      }
  if (had_vars && !d_->VarNames) {
    log_printf(env_, "Warning: default variable names used to write lp file\n");
    log_printf(env_, "Warning: to let Quorix read it back, use rlp format\n");
  }
  if (had_constrs && !d_->ConstrNames) {
    log_printf(env_, "Warning: default constraint names used to write lp file\n");
    if (d_->NumScenarios > 0) log_printf(env_, "Warning: to let Quorix read it back, use rlp format\n");
  }
  if (had_qcs && !d_->QCNames) log_printf(env_, "Warning: default Q constraint names used to write lp file\n");
  if (had_bilinear && !d_->BLNames)
    log_printf(env_, "Warning: default bilinear constraint names used to write lp file\n");
  // No single array can be tested for null here, so the records are scanned again to see whether a
  // name is still shown.
  if (had_general && !genconstr_names_shown())
    log_printf(env_, "Warning: default general constraint names used to write lp file\n");
  return 0;
}

// The rows in the caller's signs, entries of a row in column order.
void LpWriter::build_rows() {
  const int n = d_->NumVars;
  lp_caller_rows(d_, row_start_, row_col_, row_val_);
  // Variables of quadratic and bilinear parts keep their zero objective terms out.
  quad_use_.assign(static_cast<std::size_t>(n) + 1, 0);
  // Both variables of a product are marked, as are the linear parts of quadratic and bilinear rows
  // below, since such a variable is already named elsewhere in the file.
  for (int k = 0; k < d_->NumQNZs; ++k) quad_use_[static_cast<std::size_t>(d_->QRow[k])] = quad_use_[static_cast<std::size_t>(d_->QCol[k])] = 1;
  for (int q = 0; q < d_->NumQConstrs; ++q) {
    for (int k = d_->QCLinStart[q]; k < d_->QCLinStart[q + 1]; ++k) quad_use_[static_cast<std::size_t>(d_->QCLinInd[k])] = 1;
    for (int k = d_->QCQuadStart[q]; k < d_->QCQuadStart[q + 1]; ++k)
      quad_use_[static_cast<std::size_t>(d_->QCQuadRow[k])] = quad_use_[static_cast<std::size_t>(d_->QCQuadCol[k])] = 1;
  }
  for (int b = 0; b < d_->NumBilinear; ++b) {
    for (int k = d_->BLStart[b]; k < d_->BLStart[b + 1]; ++k) quad_use_[static_cast<std::size_t>(d_->BLInd[k])] = 1;
    quad_use_[static_cast<std::size_t>(d_->BLVar1[b])] = quad_use_[static_cast<std::size_t>(d_->BLVar2[b])] = 1;
  }
}

// ---------------------------------------------------------------- objective

void LpWriter::objective() {
  // Multiplying by this factor turns the stored values of a maximisation back: a stored -3 is
  // printed as 3 under "Maximize".
  const double sense = d_->ObjSense == -1 ? -1.0 : 1.0;
  gfile_printf(out_, "%s\n", sense > 0 ? "Minimize" : "Maximize");
  gfile_printf(out_, " ");
  col_ = 0;
  bool first = true;
  char piece[600];
  for (int j = 0; j < d_->NumVars; ++j) {
    // A variable with points is printed as a placeholder, and its points follow in the PWLObj
    // section; its linear coefficient is skipped by the continue.
    if (d_->PWLCount && d_->PWLCount[j] > 0) {
      std::snprintf(piece, sizeof piece, first ? " __pwl(%s)" : " + __pwl(%s)", shown_.var(j));
      wrapped(piece);
      first = false;
      continue;
    }
    const double c = d_->Obj[j] * sense;
    // A variable with an empty column and no quadratic use would otherwise be missing from the
    // objective and the rows, so it is written here with coefficient 0.
    if (std::fabs(c) > kTiny || (d_->ColLen[j] == 0 && !var_in_quadratic(j))) {
      // Magnitudes up to kTiny are made a plain 0, so that no stray tiny number is printed for a
      // variable that is listed just to be present.
      term(first, std::fabs(c) > kTiny ? c : 0.0, true, shown_.var(j));
      first = false;
    }
  }
  // The shift is taken off before the constant is printed, and the sign is turned with the
  // objective. The constant becomes a term in a variable "Constant"; wrote_constant_ makes
  // bounds() fix that variable at 1, without which the value would be lost.
  const double k = d_->ObjCon - d_->PWLObjShift;
  if (std::fabs(k) > kTiny) {
    char num[100];
    lp_format_number(num, 0, std::fabs(k));
    if (num[0])
      std::snprintf(piece, sizeof piece, " %s %s Constant", k * sense > 0 ? "+" : "-", num);
    else
      std::snprintf(piece, sizeof piece, " %s Constant", k * sense > 0 ? "+" : "-");
    wrapped(piece);
    wrote_constant_ = true;
    first = false;
  }
  // The bracket is halved as a whole, unlike the brackets of the constraints. QVal goes in as
  // stored apart from the sign, so a stored 2 on x is printed as "[ 2 x ^2 ] / 2".
  if (d_->NumQNZs > 0) {
    wrapped(first ? "[" : " + [");
    char text[600];
    for (int q = 0; q < d_->NumQNZs; ++q) {
      square_text(text, d_->QRow[q], d_->QCol[q]);
      term(q == 0, d_->QVal[q] * sense, true, text);
    }
    wrapped(" ] / 2 ");
  }
  gfile_printf(out_, "\n");
}

void LpWriter::multi_objectives() {
  const int nobj = d_->NumObj;
  gfile_printf(out_, "%s multi-objectives\n", d_->ObjSense == -1 ? "Maximize" : "Minimize");
  // Variables in no linear constraint and no objective still appear in objective 0.
  EnvVector<char> marked(static_cast<std::size_t>(d_->NumVars) + 1, 0, EnvAllocator<char>(env_));
  // Counts the variables still without a place in the file; when it reaches 0 the scan of the
  // remaining objectives stops early.
  int unmarked = 0;
  for (int j = 0; j < d_->NumVars; ++j) {
    marked[static_cast<std::size_t>(j)] = d_->ColLen[j] > 0;
    unmarked += d_->ColLen[j] == 0;
  }
  for (int o = 0; o < nobj && unmarked > 0; ++o) {
    int len = 0;
    int* ind = nullptr;
    double* val = nullptr;
    // This method returns no code, so a failure is thrown and reaches the caller of the write as
    // an out-of-memory code.
    if (arrayset_get_row(env_, d_->ObjN, o, &len, &ind, &val) != 0) throw std::bad_alloc();
    for (int k = 0; k < len; ++k)
      if (std::fabs(val[k]) > kTiny && !marked[static_cast<std::size_t>(ind[k])]) {
        marked[static_cast<std::size_t>(ind[k])] = 1;
        --unmarked;
      }
  }
  char num[100], piece[700];
  for (int o = 0; o < nobj; ++o) {
    const char* name = d_->ObjNName ? d_->ObjNName[o] : nullptr;
    // A label that begins with "priority" (any case) reads back as the first keyword of
    // the objective's header.
    if (!generic_ && name && name[0] && !std::strpbrk(name, " :^\\\t\n\r") && strncasecmp(name, "priority", 8) != 0)
      gfile_printf(out_, "  %s: ", name);
    else
      gfile_printf(out_, "  OBJ%d: ", o);
    // Attributes without an array are written with default values: priority 0, weight 1,
    // tolerances 0 and, further down, constant 0.
    gfile_printf(out_, "Priority=%d ", d_->ObjNPriority ? d_->ObjNPriority[o] : 0);
    const double weight = d_->ObjNWeight ? d_->ObjNWeight[o] : 1.0;
    lp_format_number(num, 1, std::fabs(weight));
    // The number is formatted without its sign, so the minus comes from the choice of the format
    // string.
    gfile_printf(out_, weight < 0 ? "Weight=-%s " : "Weight=%s ", num);
    lp_format_number(num, 1, std::fabs(d_->ObjNAbsTol ? d_->ObjNAbsTol[o] : 0.0));
    gfile_printf(out_, "AbsTol=%s ", num);
    lp_format_number(num, 1, std::fabs(d_->ObjNRelTol ? d_->ObjNRelTol[o] : 0.0));
    gfile_printf(out_, "RelTol=%s\n", num);
    gfile_printf(out_, "  ");
    col_ = 0;
    double* dense = nullptr;
    // A dense row gives the terms in variable order and lets objective 0 add its unmarked
    // variables in the same pass. The row is borrowed and has to be released before the next
    // objective.
    if (arrayset_checkout_row(env_, d_->ObjN, o, 0, &dense) != 0) throw std::bad_alloc();
    bool first = true;
    for (int j = 0; j < d_->NumVars; ++j) {
      // Coefficients are printed as they are held, with no factor for the objective sense.
      const double c = dense[j];
      if (std::fabs(c) > kTiny || (o == 0 && !marked[static_cast<std::size_t>(j)])) {
        term(first, std::fabs(c) > kTiny ? c : 0.0, true, shown_.var(j));
        first = false;
      }
    }
    arrayset_release_row(d_->ObjN, &dense);
    const double con = d_->ObjNCon ? d_->ObjNCon[o] : 0.0;
    if (std::fabs(con) > kTiny) {
      lp_format_number(num, 1, std::fabs(con));
      // The index makes the constants of different objectives separate variables: -5 in objective
      // 2 becomes " - 5 Constant2", and bounds() fixes each of them at 1.
      std::snprintf(piece, sizeof piece, " %s %s Constant%d", con > 0 ? "+" : "-", num, o);
      wrapped(piece);
    }
    gfile_printf(out_, "\n");
  }
}

// ---------------------------------------------------------------- constraints

void LpWriter::linear_row(int i) {
  label(shown_.constr(i));
  const auto b = static_cast<std::size_t>(row_start_[static_cast<std::size_t>(i)]);
  const auto e = static_cast<std::size_t>(row_start_[static_cast<std::size_t>(i) + 1]);
  for (std::size_t p = b; p < e; ++p) term(p == b, row_val_[p], false, shown_.var(row_col_[p]));
  // A row x + y >= 2 may be held as -x - y with right side -2. The coefficients were already
  // turned in lp_caller_rows, and turning the right side here completes the row.
  const double rhs = d_->GreaterRows == 1 && d_->Sense[i] == '>' ? -d_->Rhs[i] : d_->Rhs[i];
  sense_rhs(d_->Sense[i], rhs);
}

void LpWriter::constraints() {
  gfile_printf(out_, "Subject To\n");
  for (int i = 0; i < d_->NumConstrs; ++i)
    if (lazy_level(i) == 0) linear_row(i);
  char text[600];
  for (int q = 0; q < d_->NumQConstrs; ++q) {
    label(shown_.qconstr(q));
    const int lb = d_->QCLinStart[q], le = d_->QCLinStart[q + 1];
    for (int k = lb; k < le; ++k) term(k == lb, d_->QCLinVal[k], false, shown_.var(d_->QCLinInd[k]));
    // A plus joins the bracket to a linear part; without one the bracket opens the row.
    wrapped(lb == le ? " [" : " + [");
    for (int k = d_->QCQuadStart[q]; k < d_->QCQuadStart[q + 1]; ++k) {
      square_text(text, d_->QCQuadRow[k], d_->QCQuadCol[k]);
      term(k == d_->QCQuadStart[q], d_->QCQuadVal[k], false, text);
    }
    wrapped(" ]");
    sense_rhs(d_->QCSense[q], d_->QCRhs[q]);
  }
  for (int b = 0; b < d_->NumBilinear; ++b) {
    label(shown_.bilinear(b));
    const int lb = d_->BLStart[b], le = d_->BLStart[b + 1];
    for (int k = lb; k < le; ++k) term(k == lb, d_->BLVal[k], false, shown_.var(d_->BLInd[k]));
    wrapped(lb == le ? " [" : " + [");
    square_text(text, d_->BLVar1[b], d_->BLVar2[b]);
    char coef[100], piece[700];
    lp_format_number(coef, 0, std::fabs(d_->BLCoef[b]));
    // Both formats take the same three arguments. For coefficient 1 the text of coef is empty and
    // the second format avoids a double blank: " + x * y" against " + 2 x * y".
    std::snprintf(piece, sizeof piece, coef[0] ? " %s %s %s" : " %s%s %s", d_->BLCoef[b] > 0 ? "+" : "-", coef, text);
    wrapped(piece);
    wrapped(" ]");
    sense_rhs(d_->BLSense[b], d_->BLRhs[b]);
  }
  // Cones are written as quadratic rows under made-up labels. The first member gets the minus
  // sign, so members t, x, y become "cone0: [ - t ^2 + x ^2 + y ^2 ] <= 0".
  for (int k = 0; k < d_->NumCones; ++k) {
    char head[40];
    std::snprintf(head, sizeof head, "cone%d", k);
    label(head);
    char piece[600];
    for (int p = d_->ConeStart[k]; p < d_->ConeStart[k + 1]; ++p) {
      std::snprintf(piece, sizeof piece, p == d_->ConeStart[k] ? " [ - %s ^2" : " + %s ^2", shown_.var(d_->ConeMember[p]));
      wrapped(piece);
    }
    wrapped(" ] <= 0");
    gfile_printf(out_, "\n");
  }
}

int LpWriter::indicators() {
  for (int k = 0; k < d_->NumGenConstrs; ++k) {
    if (d_->GenConstrs[k]->Type != kGenIndicator) continue;
    int binvar = 0, binval = 0, nvars = 0;
    char sense = '=';
    double rhs = 0;
    // The first call passes no arrays and just learns nvars; the second one fills the buffers,
    // which must be large enough by then.
    if (int rc = QRXgetgenconstrIndicator(model_, k, &binvar, &binval, &nvars, nullptr, nullptr, &sense, &rhs); rc != 0)
      return rc;
    // Buffers grow to 1.2 times what a constraint needs.
    if (ind_.size() < static_cast<std::size_t>(nvars) + 1) {
      const std::size_t want = static_cast<std::size_t>(1.2 * nvars) + 1;
      ind_.resize(want);
      val_.resize(want);
    }
    if (int rc = QRXgetgenconstrIndicator(model_, k, &binvar, &binval, &nvars, ind_.data(), val_.data(), &sense, &rhs);
        rc != 0)
      return rc;
    label(shown_.genconstr(k));
    char piece[600];
    std::snprintf(piece, sizeof piece, " %s = %d ->", shown_.var(binvar), binval);
    gfile_printf(out_, "%s", piece);
    // The condition was printed without wrapping, so its length is added by hand to keep the
    // breaks of the following terms right.
    col_ += static_cast<int>(std::strlen(piece));
    for (int p = 0; p < nvars; ++p) term(p == 0, val_[static_cast<std::size_t>(p)], false, shown_.var(ind_[static_cast<std::size_t>(p)]));
    sense_rhs(sense, rhs);
  }
  return 0;
}

// ---------------------------------------------------------------- declarations

void LpWriter::bounds() {
  gfile_printf(out_, "Bounds\n");
  char lo[100], up[100];
  for (int j = 0; j < d_->NumVars; ++j) {
    const double l = d_->Lb[j], u = d_->Ub[j];
    // Bounds from 0 to infinity are left out, and so are 0 and 1 for a binary. An integer variable
    // from 0 to 1 is still written, as "x <= 1".
    if (l == 0 && (u >= kInfinite || (d_->VType[j] == 'B' && u == 1))) continue;
    const char* name = shown_.var(j);
    lp_format_number(lo, 1, l);
    lp_format_number(up, 1, u);
    // The order of these cases matters: a fixed variable at 0 must be met before the case that
    // prints only an upper bound. An infinite lower bound with a finite upper one is spelled out,
    // since "x <= 5" alone stands for a lower bound of 0.
    if (l <= -kInfinite && u >= kInfinite)
      gfile_printf(out_, " %s free\n", name);
    else if (l == u)
      gfile_printf(out_, " %s = %s\n", name, lo);
    else if (l == 0)
      gfile_printf(out_, " %s <= %s\n", name, up);
    else if (u >= kInfinite)
      gfile_printf(out_, " %s >= %s\n", name, lo);
    else if (l <= -kInfinite)
      gfile_printf(out_, " -infinity <= %s <= %s\n", name, up);
    else
      gfile_printf(out_, " %s <= %s <= %s\n", lo, name, up);
  }
  // Fixes the variable that carries the objective constant, so that its coefficient counts as the
  // constant.
  if (wrote_constant_) gfile_printf(out_, " Constant = 1\n");
  // Uses the same kTiny test as multi_objectives, so a bound is written exactly for the constants
  // that were printed there.
  for (int o = 0; several_ && o < d_->NumObj; ++o)
    if (d_->ObjNCon && std::fabs(d_->ObjNCon[o]) > kTiny) gfile_printf(out_, " Constant%d = 1\n", o);
}

void LpWriter::types() {
  if (d_->NumVars == 0) return;
  // Each section takes two type letters. 'N' belongs to both Generals and Semi-continuous, so such
  // a variable is listed twice, once in each.
  static constexpr struct {
    const char* head;
    char a, b;
  } kSections[] = {{"Binaries", 'B', 'B'}, {"Generals", 'I', 'N'}, {"Semi-continuous", 'S', 'N'}};
  for (const auto& s : kSections) {
    bool head = false;
    int counter = 0;
    for (int j = 0; j < d_->NumVars; ++j) {
      if (d_->VType[j] != s.a && d_->VType[j] != s.b) continue;
      // The heading waits for the first matching variable, so a type without variables leaves no
      // empty section.
      if (!head) gfile_printf(out_, "%s\n", s.head);
      head = true;
      const char* name = shown_.var(j);
      const int len = static_cast<int>(std::strlen(name));
      // The 1 stands for the blank before the name. The column is counted locally here, since
      // continued lines get no extra indent.
      if (counter + 1 + len > kWidth) {
        gfile_printf(out_, "\n");
        counter = 0;
      }
      gfile_printf(out_, " %s", name);
      counter += 1 + len;
    }
    if (head) gfile_printf(out_, "\n");
  }
}

void LpWriter::sos() {
  if (d_->NumSOS <= 0) return;
  gfile_printf(out_, "SOS\n");
  for (int s = 0; s < d_->NumSOS; ++s) {
    char head[40];
    std::snprintf(head, sizeof head, " s%d: ", s);
    gfile_printf(out_, "%s S%d ::", head, d_->SOSType[s] == 1 ? 1 : 2);
    // The 6 is the length of " S1 ::". For " s0: " of 5 characters the count starts at 11.
    int counter = static_cast<int>(std::strlen(head)) + 6;
    for (int k = d_->SOSStart[s]; k < d_->SOSStart[s + 1]; ++k) {
      // Weights read back exactly, so the members keep their order.
      char weight[32], word[300];
      // Uses a different formatter from the coefficients, whose shorter texts accept a small
      // error.
      misc_format_number(weight, d_->SOSWeight[k]);
      std::snprintf(word, sizeof word, "%s:%s", shown_.var(d_->SOSMember[k]), weight);
      const int len = static_cast<int>(std::strlen(word));
      if (counter + 1 + len > kWidth) {
        gfile_printf(out_, "\n    ");
        counter = 4;
      }
      gfile_printf(out_, " %s", word);
      counter += 1 + len;
    }
    gfile_printf(out_, "\n");
  }
}

void LpWriter::pwlobj() {
  // Without the full set of point arrays there is nothing to print, and the section is left out.
  if (!d_->PWLCount || !d_->PWLStart || !d_->PWLX || !d_->PWLY) return;
  bool head = false;
  char x[100], y[100], piece[300];
  for (int j = 0; j < d_->NumVars; ++j) {
    const int n = d_->PWLCount[j];
    if (n <= 0) continue;
    if (!head) gfile_printf(out_, "PWLObj\n");
    head = true;
    col_ = 0;
    std::snprintf(piece, sizeof piece, " %s: ", shown_.var(j));
    wrapped(piece);
    // The points of a variable lie together: PWLStart gives the first and PWLCount the number of
    // them.
    const int b = d_->PWLStart[j];
    for (int k = b; k < b + n; ++k) {
      lp_format_number(x, 1, d_->PWLX[k]);
      lp_format_number(y, 1, d_->PWLY[k]);
      std::snprintf(piece, sizeof piece, k + 1 < b + n ? "(%s, %s) " : "(%s, %s)", x, y);
      wrapped(piece);
    }
    gfile_printf(out_, "\n");
  }
}

// ---------------------------------------------------------------- general constraints

int LpWriter::genconstr(int k) {
  const GenConstrRecord* r = d_->GenConstrs[k];
  // An indicator is refused here because indicators() has already written it.
  if (r->Type > kGenLastType || r->Type == kGenIndicator) {
    errors_printf(env_, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid general constraint type %u", r->Type);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  const char* tname = genconstrs_type_name(r->Type);
  char piece[700], num[100], num2[100];
  col_ = 0;
  // A constraint whose stored name is empty is labelled by its kind and index.
  if (r->StoredName && r->StoredName[0] == '\0')
    std::snprintf(piece, sizeof piece, genconstrs_is_function_type(r->Type) ? " GFC%d:" : " GC%d:", k);
  else
    std::snprintf(piece, sizeof piece, " %s:", shown_.genconstr(k));
  wrapped(piece);
  // Finishes a list opened by the caller: the operands, then the constant if there is one, then
  // the bracket and the line end.
  const auto operands = [&](const char* constant) {
    for (int p = 0; p < r->Count; ++p) {
      std::snprintf(piece, sizeof piece, p + 1 < r->Count ? " %s ," : " %s", shown_.var(r->Ind[p]));
      wrapped(piece);
    }
    if (constant) {
      // The comma is needed only after an operand, so a list with nothing but a constant reads "(
      // 4 )".
      std::snprintf(piece, sizeof piece, r->Count > 0 ? " , %s" : " %s", constant);
      wrapped(piece);
    }
    wrapped(" )");
    gfile_printf(out_, "\n");
  };
  switch (r->Type) {
    case kGenMax:
    case kGenMin:
    case kGenAnd:
    case kGenOr: {
      std::snprintf(piece, sizeof piece, " %s = %s (", shown_.var(r->Var1), tname);
      wrapped(piece);
      // A Scalar at the neutral end means that there is no constant: MAX with -1e30 prints its
      // variables alone, while MAX with 4 adds " , 4".
      const bool has = (r->Type == kGenMax && r->Scalar > -kInfinite) || (r->Type == kGenMin && r->Scalar < kInfinite);
      lp_format_number(num, 1, r->Scalar);
      operands(has ? num : nullptr);
      return 0;
    }
    case kGenAbs: {
      std::snprintf(piece, sizeof piece, " %s = %s (", shown_.var(r->Var1), tname);
      wrapped(piece);
      std::snprintf(piece, sizeof piece, " %s", shown_.var(r->Var2));
      wrapped(piece);
      wrapped(" )");
      gfile_printf(out_, "\n");
      return 0;
    }
    case kGenNorm: {
      // The order of the norm is printed as a whole number, or as "Inf" when it is infinite.
      if (r->Scalar >= kSolverInfinity)
        std::snprintf(piece, sizeof piece, " %s = %s ( Inf ) (", shown_.var(r->Var1), tname);
      else
        std::snprintf(piece, sizeof piece, " %s = %s ( %.0f ) (", shown_.var(r->Var1), tname, r->Scalar);
      wrapped(piece);
      operands(nullptr);
      return 0;
    }
    case kGenPwl: {
      // The result is Var2 and the argument Var1 here, the other way round from MAX, ABS and NORM
      // above, where Var1 is the result. The function types below follow the order used here.
      std::snprintf(piece, sizeof piece, " %s = PWL ( %s ) : ", shown_.var(r->Var2), shown_.var(r->Var1, vbuf2_));
      wrapped(piece);
      for (int p = 0; p < r->Count; ++p) {
        lp_format_number(num, 1, r->Val[p]);
        lp_format_number(num2, 1, r->ValY[p]);
        std::snprintf(piece, sizeof piece, p + 1 < r->Count ? "(%s, %s) " : "(%s, %s)", num, num2);
        wrapped(piece);
      }
      // A constraint without points still ends its line.
      gfile_printf(out_, "\n");
      return 0;
    }
    default: break;
  }
  // Function constraints: options that differ from their defaults, then the function.
  if (r->FuncPieces != 0 || r->FuncPieceLength != 0.01 || r->FuncPieceError != 0.001 || r->FuncPieceRatio != -1) {
    wrapped(" (");
    if (r->FuncPieces != 0) {
      std::snprintf(piece, sizeof piece, " %s=%d", "FuncPieces", r->FuncPieces);
      wrapped(piece);
    }
    const struct {
      const char* key;
      double value, def;
    } opts[] = {{"FuncPieceLength", r->FuncPieceLength, 0.01},
                {"FuncPieceError", r->FuncPieceError, 0.001},
                {"FuncPieceRatio", r->FuncPieceRatio, -1.0}};
    for (const auto& o : opts) {
      if (o.value == o.def) continue;
      lp_format_number(num, 1, o.value);
      std::snprintf(piece, sizeof piece, " %s=%s", o.key, num);
      wrapped(piece);
    }
    wrapped(" )");
  }
  const char* y = shown_.var(r->Var2);
  // The argument gets its own buffer, because both names are held at the same time.
  const char* x = shown_.var(r->Var1, vbuf2_);
  std::snprintf(piece, sizeof piece, " %s =", y);
  wrapped(piece);
  switch (r->Type) {
    case kGenPoly: {
      wrapped(" POLY (");
      const int n = r->Count;
      bool any = false;
      // Coefficients run from the highest power down, and zeros are skipped. Values {2, 0, -1}
      // have exponents 2, 1 and 0 and print as "2 x ^ 2 - 1 x ^ 0".
      for (int i = 0; i < n; ++i) {
        const double c = r->Val[i];
        if (c == 0) continue;
        // The first printed term carries its sign in the number; later ones get the sign as a
        // separate token and so print the magnitude.
        lp_format_number(num, 1, any ? std::fabs(c) : c);
        std::snprintf(piece, sizeof piece, " %s%s %s ^ %d", any ? (c > 0 ? "+ " : "- ") : "", num, x, n - 1 - i);
        wrapped(piece);
        any = true;
      }
      // If every coefficient is 0 the brackets would be empty, so a single zero term is written.
      if (!any) {
        std::snprintf(piece, sizeof piece, " 0 %s ^ %d", x, 0);
        wrapped(piece);
      }
      wrapped(" )");
      break;
    }
    case kGenExpA:
    case kGenPow: {
      lp_format_number(num, 1, r->Scalar);
      // The constant is the base for one type and the exponent for the other, so the two differ in
      // the order of the arguments.
      if (r->Type == kGenExpA)
        std::snprintf(piece, sizeof piece, " %s ( %s ^ %s )", tname, num, x);
      else
        std::snprintf(piece, sizeof piece, " %s ( %s ^ %s )", tname, x, num);
      wrapped(piece);
      break;
    }
    case kGenLogA: {
      lp_format_number(num, 1, r->Scalar);
      // The base is glued to the word, so base 10 gives "LOG_10 ( x )".
      std::snprintf(piece, sizeof piece, " LOG_%s ( %s )", num, x);
      wrapped(piece);
      break;
    }
    default:
      std::snprintf(piece, sizeof piece, " %s ( %s )", tname, x);
      wrapped(piece);
      break;
  }
  gfile_printf(out_, "\n");
  return 0;
}

int LpWriter::general_constraints() {
  bool any = false;
  // Looks for something to print first, so a model with indicators alone gets no empty heading.
  for (int k = 0; k < d_->NumGenConstrs && !any; ++k) any = d_->GenConstrs[k]->Type != kGenIndicator;
  if (!any) return 0;
  gfile_printf(out_, "General Constraints\n");
  for (int k = 0; k < d_->NumGenConstrs; ++k) {
    if (d_->GenConstrs[k]->Type == kGenIndicator) continue;
    if (int rc = genconstr(k); rc != 0) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- scenarios

int LpWriter::scenarios() {
  char num[100], num2[100];
  const auto row_of = [&](ArraySet* set, int s, int* len, int** ind, double** val) {
    return scenwrite_row(env_, set, s, len, ind, val);
  };
  for (int s = 0; s < d_->NumScenarios; ++s) {
    const char* name = d_->ScenName ? d_->ScenName[s] : nullptr;
    if (!generic_ && name && name[0] && !std::strpbrk(name, " :^\\\t\n\r"))
      gfile_printf(out_, "Scenario %s\n", name);
    else
      gfile_printf(out_, "Scenario %d\n", s);
    int len = 0;
    int* ind = nullptr;
    double* val = nullptr;
    if (int rc = row_of(d_->ScenObj, s, &len, &ind, &val); rc != 0) return rc;
    bool head = false;
    for (int k = 0; k < len; ++k) {
      // An entry equal to the default of its set means no change in this scenario, so it is not
      // written. The right sides below follow the same rule.
      if (val[k] == arrayset_default(d_->ScenObj)) continue;
      if (!head) gfile_printf(out_, "%s\n", d_->ObjSense == -1 ? "Maximize" : "Minimize");
      head = true;
      lp_format_number(num, 1, val[k]);
      gfile_printf(out_, " %s %s\n", shown_.var(ind[k]), num);
    }
    if (int rc = row_of(d_->ScenRHS, s, &len, &ind, &val); rc != 0) return rc;
    head = false;
    for (int k = 0; k < len; ++k) {
      if (val[k] == arrayset_default(d_->ScenRHS)) continue;
      if (!head) gfile_printf(out_, "Subject To\n");
      head = true;
      lp_format_number(num, 1, val[k]);
      // A scenario changes the right side but not the sense, so the sense is taken from the base
      // row.
      gfile_printf(out_, " %s: %s %s\n", shown_.constr(ind[k]), sense_word(d_->Sense[ind[k]]), num);
    }
    // Lower and upper bound changes, merged by variable.
    head = false;
    // Called for a variable with a changed bound. has_l and has_u tell which of the two values
    // count, and a value whose flag is off must not be printed.
    const auto write_bound = [&](int j, bool has_l, double l, bool has_u, double u) {
      if (!head) gfile_printf(out_, "Bounds\n");
      head = true;
      const auto text = [&](char* out, double v) {
        // Infinite values are written as words, because a scenario may open a bound that is finite
        // in the base model.
        if (v >= kInfinite)
          std::strcpy(out, "infinity");
        else if (v <= -kInfinite)
          std::strcpy(out, "-infinity");
        else
          lp_format_number(out, 1, v);
      };
      text(num, l);
      text(num2, u);
      // With both bounds changed the line can use the short forms for free and fixed variables;
      // with one changed, only that side is named and the other is left alone.
      if (has_l && has_u) {
        if (l <= -kInfinite && u >= kInfinite)
          gfile_printf(out_, " %s free\n", shown_.var(j));
        else if (l == u)
          gfile_printf(out_, " %s = %s\n", shown_.var(j), num);
        else
          gfile_printf(out_, " %s <= %s <= %s\n", num, shown_.var(j), num2);
      } else if (has_u) {
        gfile_printf(out_, " %s <= %s\n", shown_.var(j), num2);
      } else {
        gfile_printf(out_, " %s >= %s\n", shown_.var(j), num);
      }
    };
    if (int rc = scenwrite_bound_changes(env_, d_->ScenLB, d_->ScenUB, s, write_bound); rc != 0) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- the write

int LpWriter::run(int* opened) {
  // ".rlp" (less a compression suffix, exact case) writes default names only.
  std::size_t n = std::strlen(path_);
  for (const char* z : {".bz2", ".zip", ".7z", ".gz"}) {
    const std::size_t k = std::strlen(z);
    if (n > k && std::strcmp(path_ + n - k, z) == 0) {
      // One suffix at most is taken off. "m.rlp.gz" has 8 characters, n drops to 5, and the last
      // four of "m.rlp" are then tested.
      n -= k;
      break;
    }
  }
  generic_ = n >= 4 && strncasecmp(path_ + n - 4, ".rlp", 4) == 0;
  // Must be set before prepare_names, which uses it to decide which variable names are refused.
  several_ = d_->NumObj > 0 && d_->ObjN;
  // Refusals come before the file opens. The reader takes linear objectives only in a
  // multi-objective section, and no scenario change of a lazy row or user cut.
  if (several_ && d_->NumQNZs > 0) {
    errors_printf(env_, QRX_ERROR_FILE_WRITE, 1, "Unable to write quadratic multi-objective terms in LP format");
    return QRX_ERROR_FILE_WRITE;
  }
  // Without lazy marks there is nothing to refuse, so the condition on Lazy ends the loop at once.
  for (int s = 0; model_->Lazy && s < d_->NumScenarios; ++s) {
    int len = 0;
    int* ind = nullptr;
    double* val = nullptr;
    if (int rc = scenwrite_row(env_, d_->ScenRHS, s, &len, &ind, &val); rc != 0) return rc;
    for (int k = 0; k < len; ++k)
      if (val[k] != arrayset_default(d_->ScenRHS) && lazy_level(ind[k]) != 0) {
        errors_printf(env_, QRX_ERROR_FILE_WRITE, 1,
                      "Unable to write scenario changes of lazy constraints or user cuts in LP format");
        return QRX_ERROR_FILE_WRITE;
      }
  }
  if (int rc = prepare_names(); rc != 0) return rc;
  // The row copy must exist before the first section, since the objective uses the quadratic marks
  // and the constraints use the rows.
  build_rows();

  out_ = gfile_open_write(nullptr, model_, path_);
  if (!out_) {
    errors_printf(env_, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path_);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  // *opened is set just above, after the open succeeded, so the refusals and a failed open leave
  // it as the caller set it.
  if (!generic_ && d_->ModelName && d_->ModelName[0]) gfile_printf(out_, "\\ Model %s\n", d_->ModelName);
  gfile_printf(out_, "\\ LP format - for model browsing. Use MPS format to capture full model detail.\n");
  // Sections in file order; the first failure, or a failed name read, ends the write.
  int rc = 0;
  // After a failure the remaining sections are skipped. The error kept by shown_ is looked at
  // after each section, because printing a name has no return code of its own.
  const auto section = [&](auto&& write) {
    if (rc == 0) rc = write();
    if (rc == 0) rc = shown_.error();
  };
  section([&] {
    several_ ? multi_objectives() : objective();
    return 0;
  });
  section([&] {
    constraints();
    return 0;
  });
  section([&] { return indicators(); });
  section([&] {
    if (!model_->Lazy) return 0;
    static constexpr struct {
      int level;
      const char* head;
    } kLazy[] = {{1, "Lazy Constraints"}, {2, "Lazy Constraints 2"}, {3, "Lazy Constraints 3"}, {-1, "User Cuts"}};
    // The values listed here are exactly those for which lazy_level is not 0, so a row appears
    // either here or under Subject To, and not in both.
    for (const auto& h : kLazy) {
      bool head = false;
      for (int i = 0; i < d_->NumConstrs; ++i) {
        if (model_->Lazy[i] != h.level) continue;
        if (!head) gfile_printf(out_, "%s\n", h.head);
        head = true;
        linear_row(i);
      }
    }
    return 0;
  });
  section([&] {
    bounds();
    types();
    sos();
    pwlobj();
    return 0;
  });
  section([&] { return general_constraints(); });
  section([&] { return scenarios(); });
  // The closing word is written only after a full write, so a broken-off file lacks it.
  if (rc == 0) gfile_printf(out_, "End\n");
  OutStream* out = out_;
  // Cleared before the stream is closed, so that the destructor does not close it a second time.
  out_ = nullptr;
  return gfile_close_after(env_, out, path_, rc);
}

}  // namespace

int lp_write_model(SolverModel* model, const char* path, int* opened) {
  // The catch sits inside the callback, so a failed allocation becomes a return code before it can
  // pass through io_write_unscaled. The writer is destroyed on the way out, which closes a stream
  // that is still open.
  return io_write_unscaled(model, [&] {
    try {
      LpWriter writer(model, path);
      return writer.run(opened);
    } catch (const std::bad_alloc&) {
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  });
}

// Builds the dual as a separate model and writes it through the same path as any other. The dual
// belongs to this function and is released on success and failure alike, and the code of the build
// or the write is what comes back.
int lp_write_dual_model(SolverModel* model, const char* path, int* opened) {
  SolverModel* dual = nullptr;
  int rc = io_dual_model(model, &dual);
  if (rc == 0) {
    dual->RemoteId = model->RemoteId;
    rc = lp_write_model(dual, path, opened);
  }
  QRXfreemodel(dual);
  return rc;
}
