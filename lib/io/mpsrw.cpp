// The MPS parser: one pass over the file, line by line, into an MpsParsedModel.
//
// Sections come in a fixed order (header, ROWS, COLUMNS, RHS, RANGES, BOUNDS, SOS,
// the quadratic sections, BILINEAR, INDICATORS, PWLOBJ, GENCONS, SCENARIOS, ENDATA). Data lines are read in free form first; a line whose fields do not fit a
// free form is read by the classic fixed column positions, which also lets names
// hold blanks. Such names can split into as many fields as a free line has: a free
// reading that names unknown rows or columns where the fixed one names known ones
// gives way to the fixed one. A line is read whole or refused as an error of its
// line (a NUL byte, a pair without its value, text outside the fixed fields), so no
// entry is ever dropped unseen. Names are found through bucket tables over the row and column names;
// every name string lives in one arena that the parsed model hands on.
#include "io/mpsrw.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/fopen.h"
#include "model/genconstrs.h"
#include "model/marray.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

// Both rows of the parameter table are found at compile time, which lets param_dbl and param_int
// take them as template arguments.
constexpr int kParZero = param_row("QUOR_PAR_ZERO");
constexpr int kParEnforceNumeric = param_row("QUOR_PAR_IOENFORCENUMERICINPUT");

// may_warn() spends this shared allowance. The quadratic and indicator sections count their own
// warnings against the same number, so one noisy section does not silence those.
constexpr int kWarningLimit = 25;     // warnings of COLUMNS, RHS, RANGES and BOUNDS together
// This also sizes field_, so no caller of split() may ask for more fields than this.
constexpr int kMaxFields = 7;          // BOUNDS lines; six elsewhere
// Right-hand sides are cut to the range -1e100 to 1e100 when rhs() stores them, and ranges() uses
// the same ceiling when a range alone exceeds it.
constexpr double kRhsLimit = 1e100;

// Bound types, in the order of their codes.
constexpr const char* kBndName[] = {"LO", "UP", "FX", "FR", "MI", "PL", "BV", "LI", "UI", "SC", "SI"};
// The order carries meaning twice: a code is the index of its name in kBndName, and
// scenario_line() refuses every code above kPL. A new type therefore needs a name at the same
// place and a decision on which side of kPL it belongs.
enum BoundType : int { kLO, kUP, kFX, kFR, kMI, kPL, kBV, kLI, kUI, kSC, kSI };
// Runs at compile time only. bounds() and scenario_line() compare exactly two upper-cased
// characters with each name and loop up to kSI, so a name of another length or a missing name
// would break their search.
consteval bool bndname_consistent() {
  for (const char* n : kBndName)
    if (n[0] < 'A' || n[0] > 'Z' || n[1] < 'A' || n[1] > 'Z' || n[2] != '\0') return false;
  return std::size(kBndName) == kSI + 1;
}
static_assert(bndname_consistent(), "bound type names: two capitals each, one per code");

// Bit flags, used for the sides set by BOUNDS (bound_flags_) and, separately, for the sides set by
// one scenario subsection (scen_sides_).
constexpr unsigned char kLowerSet = 1;
constexpr unsigned char kUpperSet = 2;

// Space and tab are the only separators inside a line. Line ends need no test here, because the
// line reader has already trimmed trailing white space.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ---- tracked arrays ----

// Room after growing by 1.5 until need fits, at most limit.
std::int64_t grown(std::int64_t cap, std::int64_t need, std::int64_t limit) {
  // Starting from at least 16 matters: with cap 1 the step c + c / 2 would stay at 1 and the loop
  // would not end. For cap 0 and need 30 the room goes 16, 24, 36.
  std::int64_t c = cap < 16 ? 16 : cap;
  while (c < need) c = c + c / 2;
  if (c > limit) c = limit;
  // The limit only curbs the spare room, never the need. With cap 100, need 120 and limit 110 the
  // room grows to 150, is cut to 110 and then raised to 120. A hard maximum must be checked by the
  // caller first.
  return c < need ? need : c;
}

// ---- zero test of QUOR_PAR_IOENFORCENUMERICINPUT ----

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text reads as 0 and is written as a zero (or underflowed to one).
bool written_as_zero(const char* t) {
  // A bit pattern counts as written out when only hex digits follow the prefix. The caller has
  // already found the value to be 0, so a text like "0xZZ", from which strtoull gets nothing, is
  // told apart from a real "0x0".
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    int n = 0;
    for (const char* p = t + 2; *p; ++p, ++n)
      if (!is_hex(*p)) return false;
    // Sixteen hex digits fill the 64 bits of a double; a longer pattern is not accepted as a
    // written zero.
    return n <= 16;
  }
  const char* p = t;
  if (*p == '+' || *p == '-') ++p;
  // The loop walks over the mantissa: digits with at most one decimal point. It stops at the first
  // other character, which must then be the end of the text or an exponent.
  bool digits = false, nonzero = false, point = false;
  for (; *p; ++p) {
    if (is_digit(*p)) {
      digits = true;
      nonzero = nonzero || *p != '0';
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Text without a digit, such as "abc" or "-", converts to 0 without being a number at all.
  if (!digits) return false;
  if (*p == '\0') return !nonzero;
  if (*p != 'e' && *p != 'E') return false;
  ++p;
  const bool minus = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!is_digit(*p)) return false;
  while (is_digit(*p)) ++p;
  if (*p != '\0') return false;
  // For example "0e5" has no nonzero digit and passes, and "1e-400" passes because it is too small
  // for a double. In both cases the 0 is what the text means.
  return !nonzero || minus;  // nonzero digits with a negative exponent underflowed
}

// The whole text is a number (a bit pattern or a decimal number).
bool reads_as_number(const char* text) {
  // An empty text is no number. For decimal text strtod must consume every character, so "1.5"
  // passes and "1.5x" does not. strtod also takes "inf" and "nan"; value_of() turns the latter
  // away later.
  if (text[0] == '\0') return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return true;
  char* end = nullptr;
  std::strtod(text, &end);
  return end && end != text && *end == '\0';
}

// Returns 0 and sets *out, or returns 1 and leaves *out alone. A text starting with 0x is the bit
// pattern of a double, so a value can be carried without rounding: 0x3ff0000000000000 is 1.0.
int read_number(const char* text, bool enforce, double* out) {
  double v;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const unsigned long long bits = std::strtoull(text + 2, nullptr, 16);
    std::uint64_t b = bits;
    // Copying the bytes keeps the exact bits; a cast would convert the integer's value instead.
    std::memcpy(&v, &b, sizeof v);
  } else {
    v = std::strtod(text, nullptr);
  }
  // strtod gives 0 when it can convert nothing, so only a result of 0 needs the closer look.
  // Without enforcement such a text simply counts as 0.
  if (enforce && v == 0 && !written_as_zero(text)) return 1;
  *out = v;
  return 0;
}

// Copies text (cut to 499 characters) into the arena.
char* arena_copy(SolverEnv* env, Arena* arena, const char* text) {
  std::size_t n = std::strlen(text);
  if (n > kMpsNameSize - 1) n = kMpsNameSize - 1;
  // The copy belongs to the arena: it is never freed singly and goes away with pm->Names. Row,
  // column, constraint and scenario name arrays therefore hold plain pointers into it.
  auto* p = static_cast<char*>(malloc_arena_alloc(env, arena, static_cast<std::int64_t>(n + 1)));
  if (!p) return nullptr;
  std::memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

// A bucket table over n names (the layout utility_hash_find_name reads): -1 for an
// empty bucket, the index of its one name, or -p for overflow cell p (p >= 2), which
// holds the count followed by the indices in ascending order. 0 or 10001.
int build_name_index(SolverEnv* env, int n, char* const* names, int** buckets, int** overflow,
                     int* size) {
  // About 1.4 buckets per name, rounded to a prime: 10 names ask for a prime near 14. The product
  // is compared as a double with kMpsMaxCount before the cast, since converting a double too large
  // for int is undefined.
  const double want = 1.4 * n;
  int nb = utility_next_prime(want >= kMpsMaxCount ? kMpsMaxCount : (want < 1 ? 1 : static_cast<int>(want)));
  if (nb < 1) nb = 1;
  // The buckets start as counters, so they must begin at zero.
  int* b = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(nb), sizeof(int)));
  int* hash = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(n > 0 ? n : 1) * sizeof(int)));
  if (!b || !hash) {
    malloc_free(env, b);
    malloc_free(env, hash);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Three steps share the array b: count the names per bucket, turn the counts into places, then
  // fill the places in. The hashes are kept so that the last step need not compute them again.
  for (int i = 0; i < n; ++i) {
    hash[i] = misc_string_hash(names[i], nb);
    ++b[hash[i]];  // counts first
  }
  // Places 0 and 1 stay unused. An overflow place p is stored as -p, and -0 would look like name 0
  // while -1 means an empty bucket, so 2 is the first place that can be told apart.
  std::int64_t cells = 2;
  for (int k = 0; k < nb; ++k)
    if (b[k] > 1) cells += 1 + b[k];
  int* ov = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(cells) * sizeof(int)));
  if (!ov) {
    malloc_free(env, b);
    malloc_free(env, hash);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  ov[0] = ov[1] = 0;
  std::int64_t pos = 2;
  for (int k = 0; k < nb; ++k) {
    if (b[k] == 0) {
      b[k] = -1;
    } else if (b[k] == 1) {
      // No name can have this index, because a table holds at most kMpsMaxCount names and their
      // indices end one below. The value is also positive, so it cannot be confused with an
      // overflow place.
      b[k] = kMpsMaxCount;  // marks a single name until its index is known
    } else {
      // A bucket of three names at place 2 takes cells 2 to 5, one for the count and three for the
      // indices, and the next such bucket starts at 6. The count is reset here and grows again as
      // the names are filled in.
      const int count = b[k];
      ov[pos] = 0;
      b[k] = -static_cast<int>(pos);
      pos += 1 + count;
    }
  }
  // Going through the names in rising order is what makes the indices of each overflow list
  // ascend. A bucket with one name is met once, so its marker is replaced exactly once.
  for (int i = 0; i < n; ++i) {
    const int k = hash[i];
    if (b[k] == kMpsMaxCount) {
      b[k] = i;
    } else {
      const int p = -b[k];
      // The count is raised before it serves as the offset, so the first index lands in the cell
      // right after the count.
      ov[p + ++ov[p]] = i;
    }
  }
  malloc_free(env, hash);
  *buckets = b;
  *overflow = ov;
  *size = nb;
  return 0;
}

}  // namespace

// ---- public helpers ----

char* mpsrw_read_line(std::FILE* f, char* buf, int* lineno, int* len) {
  // Skipped lines (comments, blank lines and lines of fewer than two characters after trimming)
  // still raise *lineno, so the number in a message matches the file.
  for (;;) {
    // Byte by byte, so that a NUL inside the line is kept and counted in its length.
    int n = 0;
    while (n < kMpsLineSize - 1) {
      // This call takes no lock per character, so the stream must not be used by another thread at
      // the same time.
      const int c = getc_unlocked(f);
      if (c == EOF) break;
      buf[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    // The end is reported only when nothing at all was read. A last line without a newline is
    // therefore still delivered, and the call after it returns null.
    if (n == 0) return nullptr;
    ++*lineno;
    // Only a star in the very first column makes a comment; a star further in is part of the data.
    if (buf[0] == '*') continue;
    while (n > 0 && std::isspace(static_cast<unsigned char>(buf[n - 1]))) --n;
    buf[n] = '\0';
    if (n < 2) continue;
    *len = n;
    return buf;
  }
}

// Looks the parameter up on each call, while the parser reads it once in its constructor and keeps
// it in enforce_ for the whole file.
int mpsrw_read_number(SolverEnv* env, const char* text, double* out) {
  return read_number(text, param_int<kParEnforceNumeric>(env) != 0, out);
}

// Go by the result rather than the name: 1 means the text holds no blank, tab, line end, colon or
// backslash, and 0 means one of them was found. An empty text gives 1.
int mpsrw_is_separator(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p == ' ' || *p == ':' || *p == '\\' || *p == '\t' || *p == '\n' || *p == '\r') return 0;
  return 1;
}

// Must know each array the parser can hang on the model, so a new array there needs a line here
// too. The closing reset leaves an empty model without stale pointers. The name arrays hold
// pointers only; the strings go with the arena.
void mpsrw_free_parsed(SolverEnv* env, MpsParsedModel* pm) {
  malloc_arena_free(env, &pm->Names);
  marray_free(env, pm->ColStart);
  marray_free(env, pm->RowIndex);
  marray_free(env, pm->Value);
  marray_free(env, pm->Rhs);
  marray_free(env, pm->Lb);
  marray_free(env, pm->Ub);
  marray_free(env, pm->Sense);
  marray_free(env, pm->VType);
  marray_free(env, pm->RowName);
  marray_free(env, pm->ColName);
  marray_free(env, pm->SOSType);
  marray_free(env, pm->SOSStart);
  marray_free(env, pm->SOSMember);
  marray_free(env, pm->SOSWeight);
  marray_free(env, pm->ObjPriority);
  marray_free(env, pm->ObjWeight);
  marray_free(env, pm->ObjAbsTol);
  marray_free(env, pm->ObjRelTol);
  marray_free(env, pm->QFirst);
  marray_free(env, pm->QSecond);
  marray_free(env, pm->QValue);
  marray_free(env, pm->QSecStart);
  marray_free(env, pm->QSecRow);
  marray_free(env, pm->PWLStart);
  marray_free(env, pm->BLRow);
  marray_free(env, pm->BLVar1);
  marray_free(env, pm->BLVar2);
  marray_free(env, pm->BLCoef);
  marray_free(env, pm->PWLCount);
  marray_free(env, pm->PWLX);
  marray_free(env, pm->PWLY);
  marray_free(env, pm->IndCol);
  marray_free(env, pm->IndVal);
  marray_free(env, pm->IndRow);
  marray_free(env, pm->GCName);
  marray_free(env, pm->GCType);
  marray_free(env, pm->GCStart);
  marray_free(env, pm->GCInt);
  marray_free(env, pm->GCDbl);
  marray_free(env, pm->GCConst);
  marray_free(env, pm->ScenName);
  for (int l = 0; l < 4; ++l) {
    marray_free(env, pm->ScenStart[l]);
    marray_free(env, pm->ScenInd[l]);
    marray_free(env, pm->ScenVal[l]);
  }
  *pm = MpsParsedModel{};
}

namespace {

// A data line read by fixed columns: name field 2 (5-12), field 3 (15-22), the value
// from column 25, and a second pair of field 5 (40-47) and a value from column 50.
struct FixedLine {
  // Each buffer has the full name size although the name fields are eight columns wide, because
  // the numbers may be longer and the buffers are copied or handed on like ordinary fields. After
  // a successful fixed_pairs(), pairs is 1 or 2.
  char name2[kMpsNameSize];
  char name3[kMpsNameSize];
  char num4[kMpsNameSize];
  char name5[kMpsNameSize];
  char num6[kMpsNameSize];
  int pairs;
};

// An entry line (COLUMNS, quadratic, bilinear, scenario columns): a first name, then
// up to two (name, value) pairs; the value texts point into the parser's fields or
// into the fixed reading.
struct EntryLine {
  char name[kMpsNameSize];
  char pair[2][kMpsNameSize];
  // These pointers hold only until the next split() or the next reading into this struct. A copy
  // of the struct would still point into the original's fixed buffers, so pass it by pointer.
  const char* value[2];
  int pairs;
  FixedLine fixed;
};

// Result of reading a data line of COLUMNS.
enum ColumnLine : int { kColEntry = 0, kColMarker = -1, kColSos1 = -2, kColSos2 = -3, kColError = 1 };

// One object serves one parse. Each section method is entered with cur_ on its keyword line and
// reads ahead until a line it does not own; that line stays in cur_ for run() to match with the
// next section. A null cur_ means the input ended or a line was refused, and bad_line_ tells
// which. A nonzero return has stopped the parse.
class MpsParser {
 public:
  // Both parameters are read once here, so a change during the parse has no effect on it. infinity
  // is the number that stands for an infinite bound in the model.
  MpsParser(SolverEnv* env, const char* path, double infinity, MpsParsedModel* pm)
      : env_(env), path_(path), inf_(infinity), pm_(pm) {
    zero_ = param_dbl<kParZero>(env);
    enforce_ = param_int<kParEnforceNumeric>(env) != 0;
  }
  // Every early return in run() relies on this: the stream and the work arrays are released here,
  // so the section methods need no cleanup of their own beyond their local arrays.
  ~MpsParser() {
    if (in_) fopen_close_file(in_, kind_);
    marray_free(env_, row_mark_);
    marray_free(env_, ranged_);
    marray_free(env_, sos_code_);
    marray_free(env_, bound_flags_);
    marray_free(env_, row_buckets_);
    marray_free(env_, row_overflow_);
    marray_free(env_, col_buckets_);
    marray_free(env_, col_overflow_);
    marray_free(env_, set_type_);
    marray_free(env_, set_start_);
    marray_free(env_, set_member_);
    marray_free(env_, set_weight_);
    marray_free(env_, scen_sides_);
    marray_free(env_, scen_refused_);
    // Until run() has finished, the half-filled model still belongs to the parser. Once
    // handed_over_ is set, its arrays and arena are the caller's.
    if (!handed_over_) mpsrw_free_parsed(env_, pm_);
  }
  // The object owns a stream and raw arrays, so a copy would release them twice.
  MpsParser(const MpsParser&) = delete;
  MpsParser& operator=(const MpsParser&) = delete;

  int run();

 private:
  // ---- lines and fields ----
  // The next line; false at the end of the input, and also after a line that holds a
  // NUL byte, which is an error of its line (recorded, and kept in bad_line_).
  bool next_line() {
    // len comes from the reader and counts NUL bytes. strlen would stop at the first one, so the
    // search has to use len. Clearing cur_ ends the section loops, and whoever sees them end must
    // then check bad_line_.
    int len = 0;
    cur_ = mpsrw_read_line(in_, line_, &lineno_, &len);
    if (cur_ && std::memchr(cur_, '\0', static_cast<std::size_t>(len)) != nullptr) {
      bad_line_ = nul_line_error(len);
      cur_ = nullptr;
    }
    return cur_ != nullptr;
  }
  // A data line begins with a space. A line that begins with a tab is treated as a keyword line.
  bool data_line() const { return cur_ && cur_[0] == ' '; }
  // First field of the current line, upper-cased (a-z only), cut to width characters.
  bool keyword_is(const char* word, int width) const;
  // Splits text into at most max fields; 0 after a field too long (an error of its line).
  int split(const char* text, int max);
  // Fixed name field of columns from..to (1-based); false when empty or too long.
  bool fixed_name(const char* text, int len, int from, int to, char* out) const;
  // Text of the number that starts at or after column col; false when there is none.
  // *end: the 0-based position after the number.
  bool fixed_number_text(const char* text, int len, int col, char* out, int* end = nullptr) const;
  // The pairs of a line by fixed columns; false when the line cannot be read whole so.
  bool fixed_pairs(const char* text, bool column_name, FixedLine* out) const;

  // ---- errors ----
  int line_error(const char* text = nullptr);
  // logged, then the line recorded as an error of its line.
  int section_error(const char* logged);
  int nul_line_error(int len);
  // This and the other error helpers log, record and return their code, so callers can write
  // "return" in front of the call.
  int out_of_memory();
  int fail(int code, const char* logged, const char* recorded);
  // A true result has already used up one warning, so call it last in a condition and right before
  // the message it pays for.
  bool may_warn() { return warnings_ < kWarningLimit ? (++warnings_, true) : false; }

  // ---- storage ----
  int ensure_rows(std::int64_t need);
  // need is a total count, not an increment. limit only bounds the spare room and may be lower
  // than need.
  int ensure_cols(std::int64_t need, std::int64_t limit);
  int ensure_entries(std::int64_t need, std::int64_t limit);
  int ensure_objectives(int need);
  int add_row(const char* name, char sense, int* index);
  // The only ways a column or a matrix entry is made (COLUMNS and RANGES alike): the
  // arrays grow first, limit caps the growth.
  int add_column(const char* name, char type, double ub, int sos_code, std::int64_t limit = kMpsMaxCount);
  // An entry (row i, value v) of the last column.
  int append_entry(int i, double v, std::int64_t limit);
  // The row index is built once, after ROWS, because no later section adds a row. The column index
  // is rebuilt on demand, because RANGES still adds columns after COLUMNS.
  int build_row_index();
  int ensure_col_index();
  // Both lookups work only after the matching index has been built, and the column lookup only
  // while it covers the current columns. Sections that look up columns therefore begin with
  // ensure_col_index().
  int find_row(const char* name) const;
  int find_col(const char* name) const;

  // ---- sections ----
  int start();
  int header();
  int rows();
  int row_line();
  int rows_end();
  int columns();
  // How the names of an entry line are looked up: index, or -1 when unknown.
  using NameLookup = int (MpsParser::*)(const char*) const;
  // The entry line split into n fields, read free or by fixed columns; a null lookup
  // is not checked. False when the line fits neither reading.
  bool entry_line(int n, NameLookup first, NameLookup second, EntryLine* out);
  int column_line(EntryLine* e, double* v1, double* v2, int* code);
  int rhs_line(int mode, const char* text, char* name1, char* name2, double* v1, double* v2, int* pairs);
  int bound_name_line(const char* text, bool messages, char* name);
  int value_of(const char* text, double* out);
  int rhs();
  int ranges();
  int bounds();
  int apply_bound(int type, int j, double v);
  int sos_section();
  bool quad_keyword() const;
  int quad_section();
  int ensure_qterms(std::int64_t need);
  int pwlobj_section();
  int bilinear_section();
  int indicators_section();
  int gencons_section();
  int gencons_header_type() const;
  int gencons_operands(int type, int hline, const char* htext);
  int gencons_pwl();
  int gencons_function(int type);
  int ensure_gencons(std::int64_t data_need);
  int scenarios_section();
  int scenario_line(int sub);
  int scenario_append(int list, int index, double value);
  int error_at(const char* fmt, const char* text = nullptr);
  int finish();

  SolverEnv* env_;
  const char* path_;
  double inf_;
  MpsParsedModel* pm_;
  double zero_ = 1e-13;
  // A copy of the parameter taken by the constructor; it decides whether text that is no number is
  // refused or read as 0.
  bool enforce_ = false;
  bool handed_over_ = false;

  std::FILE* in_ = nullptr;
  // Set by fopen_open_file() and needed again by fopen_close_file(), so it must be kept along with
  // in_.
  char kind_ = 'f';
  char line_[kMpsLineSize];
  // Either points to line_ or is null. The text is overwritten by the next read, so anything
  // needed later, such as a keyword line for a message, must be copied first.
  char* cur_ = nullptr;
  int lineno_ = 0;

  // Overwritten by each split(). Results that have to outlive the next call, such as the quadratic
  // keyword, are copied out.
  char field_[kMaxFields][kMpsNameSize];
  int nfields_ = 0;

  // Each room counts for a whole group of arrays that grow together. nz_ is the number of entries
  // stored so far and is also the end of the last column.
  std::int64_t row_cap_ = 0, col_cap_ = 0, nz_cap_ = 0, nz_ = 0;
  int obj_cap_ = 0;
  int* row_mark_ = nullptr;          // per row: 1 + the last column with an entry in it
  char* ranged_ = nullptr;           // per row: 1 once RANGES gave it a range
  int* sos_code_ = nullptr;          // per column: 2k or 2k+1 inside SOS block k, else 0
  unsigned char* bound_flags_ = nullptr;  // per column: kLowerSet | kUpperSet in BOUNDS

  int* row_buckets_ = nullptr;
  int* row_overflow_ = nullptr;
  int row_nbuckets_ = 0;
  int* col_buckets_ = nullptr;
  int* col_overflow_ = nullptr;
  int col_nbuckets_ = 0;
  int col_indexed_ = -1;             // columns the column index covers

  int warnings_ = 0;
  int small_coefficients_ = 0;
  // Also tells rows_end() whether row 0 still lacks a name.
  bool have_objective_ = false;      // the first N row has been read
  // Decided by the first N row alone: if it carries the four numbers, each later N row must carry
  // them too and becomes a further objective.
  bool multiobj_ = false;
  // Once an N row has been dropped, entries that name it are to be expected, so columns() no
  // longer warns about unknown row names.
  bool n_rows_dropped_ = false;
  bool warned_n_rows_ = false;
  // Lets run() see whether a second pass over the sections could still find an RHS section.
  bool rhs_read_ = false;
  int sos_blocks_ = 0;
  // Sets of the SOS section: type per set, start per set (one more at the end), members.
  int num_sets_ = 0, set_cap_ = 0, num_set_members_ = 0, set_member_cap_ = 0;
  int* set_type_ = nullptr;
  int* set_start_ = nullptr;
  int* set_member_ = nullptr;
  double* set_weight_ = nullptr;
  // Quadratic sections: term room, and every section read (QSecStart / QSecRow).
  std::int64_t q_cap_ = 0;
  int q_sections_ = 0, q_section_cap_ = 0;
  bool q_constraint_seen_ = false;
  int empty_q_warnings_ = 0;
  std::int64_t pwl_cap_ = 0;
  int bilinear_cap_ = 0;
  int indicator_cap_ = 0;
  int gc_cap_ = 0;                   // general constraints the arrays hold
  std::int64_t gc_data_cap_ = 0, gc_data_ = 0;
  std::int64_t scen_cap_[4] = {0, 0, 0, 0};
  unsigned char* scen_sides_ = nullptr;  // per column: sides a scenario BOUNDS subsection set
  char* scen_refused_ = nullptr;     // per row: 1 when no scenario may change its right-hand side
  bool ended_in_scenarios_ = false;  // SCENARIOS read up to its ENDATA line
  int bad_line_ = 0;                 // 10012 once a line with a NUL byte was met
};

// Compares without regard to case. With width 3, "RHS" matches "rhs" and also "RHSIDE", since only
// three characters count. With a width beyond the word, the field has to equal it. A line that
// starts with a blank has an empty first field and matches no keyword.
bool MpsParser::keyword_is(const char* word, int width) const {
  int i = 0;
  for (; cur_[i] != '\0' && !is_blank(cur_[i]) && i < width; ++i)
    if (word[i] == '\0' || upper(cur_[i]) != word[i]) return false;
  // The field must hold the whole word: cut to width, or ending where the word ends.
  if (word[i] != '\0') return false;
  return i == width || cur_[i] == '\0' || is_blank(cur_[i]);
}

// Fields beyond max are left unread, so a caller that wants exactly k fields asks for k + 1 and
// compares the result with k. A text without a field also gives 0, and after an overlong field
// nfields_ keeps its former value; test the result first.
int MpsParser::split(const char* text, int max) {
  int n = 0;
  const char* p = text;
  while (n < max) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    const char* s = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    const std::size_t len = static_cast<std::size_t>(p - s);
    // An overlong field is refused rather than cut, since a cut name could match a different one.
    if (len > kMpsNameSize - 1) return 0;
    std::memcpy(field_[n], s, len);
    field_[n][len] = '\0';
    ++n;
  }
  nfields_ = n;
  return n;
}

// Blanks are trimmed at both ends but kept inside, which is how a name such as "MY ROW" survives.
// Columns 5 to 12 are the characters text[4] to text[11]; a shorter line simply ends the field
// early.
bool MpsParser::fixed_name(const char* text, int len, int from, int to, char* out) const {
  int a = from - 1, b = to < len ? to : len;  // [a, b) 0-based
  while (a < b && is_blank(text[a])) ++a;
  while (b > a && is_blank(text[b - 1])) --b;
  if (b <= a) return false;
  std::memcpy(out, text + a, static_cast<std::size_t>(b - a));
  out[b - a] = '\0';
  return true;
}

// The number may start to the right of col and runs to the next blank, with no right edge of its
// own. For "12.5" in columns 25 to 28 the start is 24 and *end is 28; one more than that is the
// first column after the number.
bool MpsParser::fixed_number_text(const char* text, int len, int col, char* out, int* end) const {
  int a = col - 1;
  while (a < len && is_blank(text[a])) ++a;
  int b = a;
  while (b < len && !is_blank(text[b])) ++b;
  if (b <= a || b - a > kMpsNameSize - 1) return false;
  std::memcpy(out, text + a, static_cast<std::size_t>(b - a));
  out[b - a] = '\0';
  if (end) *end = b;
  return true;
}

// Columns from..to (1-based, inclusive) of text hold only blanks (or lie past its end).
bool blank_columns(const char* text, int len, int from, int to) {
  // An empty range counts as blank, which lets callers ask about columns end + 1 to len even when
  // the number ends the line.
  for (int k = from - 1; k < to && k < len; ++k)
    if (!is_blank(text[k])) return false;
  return true;
}

// column_name says whether columns 2 to 14 are read as the first name with blank gaps around it.
// Without it these columns are not looked at, which suits lines whose first field is only a set
// name.
bool MpsParser::fixed_pairs(const char* t, bool column_name, FixedLine* out) const {
  const int len = static_cast<int>(std::strlen(t));
  out->name2[0] = '\0';
  out->pairs = 0;
  // A line shorter than 25 columns cannot hold a value.
  if (len < 25) return false;
  // A name must end within its field: text between the fields would be lost.
  if (column_name &&
      (!blank_columns(t, len, 2, 4) || !fixed_name(t, len, 5, 12, out->name2) || !blank_columns(t, len, 13, 14)))
    return false;
  if (!fixed_name(t, len, 15, 22, out->name3) || !blank_columns(t, len, 23, 24)) return false;
  int end = 0;
  // end minus the length is the 0-based start of the value. A start of 39 or more is column 40 or
  // later, where the second name belongs, so there is no first value.
  if (!fixed_number_text(t, len, 25, out->num4, &end) || end - static_cast<int>(std::strlen(out->num4)) >= 39)
    return false;
  out->pairs = 1;
  // What follows the first value is a second pair read whole, or nothing at all.
  if (len < 50) return blank_columns(t, len, end + 1, len);
  // For a value in columns 25 to 36 end is 36, so columns 37 to 39 must be blank, then the name in
  // 40 to 47, two blank columns, and a number from column 50 with nothing after it.
  if (end > 39 || !blank_columns(t, len, end + 1, 39) || !fixed_name(t, len, 40, 47, out->name5) || !blank_columns(t, len, 48, 49) ||
      !fixed_number_text(t, len, 50, out->num6, &end) || !blank_columns(t, len, end + 1, len))
    return false;
  out->pairs = 2;
  return true;
}

// Without a text the current line is shown, or an empty one at the end of the input. Pass a text
// when cur_ is not the line at fault, as the bound readers do with their shortened copy.
int MpsParser::line_error(const char* text) {
  if (!text) text = cur_ ? cur_ : "";
  log_printf(env_, "Error at line %d:\n%s\n", lineno_, text);
  errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, text);
  return QRX_ERROR_FILE_READ;
}

// The line as read, each NUL byte shown as "\\0".
int MpsParser::section_error(const char* logged) {
  log_printf(env_, "%s", logged);
  errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_ ? cur_ : "");
  return QRX_ERROR_FILE_READ;
}

// A NUL would end the line early in a "%s" message, so each is written out as two characters. That
// can double the length, hence the buffer of two line sizes. It reads line_ directly because it
// runs while cur_ is being judged.
int MpsParser::nul_line_error(int len) {
  char shown[2 * kMpsLineSize];
  int n = 0;
  for (int k = 0; k < len; ++k) {
    if (line_[k] == '\0') {
      shown[n++] = '\\';
      shown[n++] = '0';
    } else {
      shown[n++] = line_[k];
    }
  }
  shown[n] = '\0';
  return line_error(shown);
}

int MpsParser::out_of_memory() {
  log_printf(env_, "Error: out of memory.\n");
  errors_printf(env_, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory in MPS reader");
  return QRX_ERROR_OUT_OF_MEMORY;
}

// logged may be null when there is nothing to log. Both texts go through "%s", so a percent sign
// in them is not taken for a format.
int MpsParser::fail(int code, const char* logged, const char* recorded) {
  if (logged) log_printf(env_, "%s", logged);
  errors_printf(env_, code, 1, "%s", recorded);
  return code;
}

// NaN is an error in each section that reads values this way, whatever the enforcement setting.
// Infinity passes, and the sections that need finite numbers test for it themselves. The error
// shows the whole current line.
int MpsParser::value_of(const char* text, double* out) {
  if (read_number(text, enforce_, out) != 0 || std::isnan(*out)) return line_error();
  return 0;
}

// ---- storage ----

int MpsParser::ensure_rows(std::int64_t need) {
  // The limit is checked before growing, because grown() would give way to a larger need.
  if (need <= row_cap_) return 0;
  if (need > kMpsMaxCount)
    return fail(QRX_ERROR_FILE_READ, "Warning: number of constraints exceeds two billion\n",
                "MPS reader: number of constraints exceeds two billion");
  const std::int64_t cap = grown(row_cap_, need, kMpsMaxCount);
  if (!marray_resize_raw(env_, pm_->RowName, cap) || !marray_resize_raw(env_, pm_->Sense, cap) ||
      !marray_resize_raw(env_, pm_->Rhs, cap) || !marray_resize_raw(env_, row_mark_, cap) ||
      !marray_resize_raw(env_, ranged_, cap))
    return out_of_memory();
  // These three must start at zero: rhs() takes 0 for a right-hand side not yet set, columns()
  // takes 0 for a row without an entry in the current column, and ranges() takes 0 for a row
  // without a range.
  for (std::int64_t i = row_cap_; i < cap; ++i) {
    pm_->Rhs[i] = 0;
    row_mark_[i] = 0;
    ranged_[i] = 0;
  }
  // Raised only after every array has grown, so the stored room is never larger than what the
  // shortest array really has.
  row_cap_ = cap;
  return 0;
}

int MpsParser::ensure_cols(std::int64_t need, std::int64_t limit) {
  if (need <= col_cap_) return 0;
  if (need > kMpsMaxCount - 1)
    return fail(QRX_ERROR_FILE_READ, "Warning: number of variables exceeds two billion\n",
                "MPS reader: number of variables exceeds two billion");
  // ColStart gets one place more than the others, for the end of the last column. A limit below
  // need is lifted to need, so a caller's estimate can never make this call fail.
  const std::int64_t cap = grown(col_cap_, need, limit < need ? need : limit);
  if (!marray_resize_raw(env_, pm_->ColStart, cap + 1) || !marray_resize_raw(env_, pm_->ColName, cap) ||
      !marray_resize_raw(env_, pm_->Lb, cap) || !marray_resize_raw(env_, pm_->Ub, cap) ||
      !marray_resize_raw(env_, pm_->VType, cap) || !marray_resize_raw(env_, sos_code_, cap) ||
      !marray_resize_raw(env_, bound_flags_, cap))
    return out_of_memory();
  col_cap_ = cap;
  return 0;
}

int MpsParser::ensure_entries(std::int64_t need, std::int64_t limit) {
  if (need <= nz_cap_) return 0;
  const std::int64_t cap = grown(nz_cap_, need, limit < need ? need : limit);
  if (!marray_resize_raw(env_, pm_->RowIndex, cap) || !marray_resize_raw(env_, pm_->Value, cap))
    return out_of_memory();
  nz_cap_ = cap;
  return 0;
}

int MpsParser::ensure_objectives(int need) {
  if (need <= obj_cap_) return 0;
  // The first call, with need 1, already gives room for 16 objectives, because grown() starts from
  // at least 16.
  const int cap = static_cast<int>(grown(obj_cap_ < 10 ? 10 : obj_cap_, need, kMpsMaxCount));
  if (!marray_resize_raw(env_, pm_->ObjPriority, cap) || !marray_resize_raw(env_, pm_->ObjWeight, cap) ||
      !marray_resize_raw(env_, pm_->ObjAbsTol, cap) || !marray_resize_raw(env_, pm_->ObjRelTol, cap))
    return out_of_memory();
  obj_cap_ = cap;
  return 0;
}

// Rows are numbered in file order at first; rows_end() may renumber them. index may be null when
// the caller does not need the number. Names are not checked for repeats.
int MpsParser::add_row(const char* name, char sense, int* index) {
  const int i = pm_->NumRows;
  if (int rc = ensure_rows(static_cast<std::int64_t>(i) + 1); rc != 0) return rc;
  char* copy = arena_copy(env_, pm_->Names, name);
  if (!copy) return out_of_memory();
  pm_->RowName[i] = copy;
  pm_->Sense[i] = sense;
  pm_->NumRows = i + 1;
  if (index) *index = i;
  return 0;
}

// The new column is empty and last: its start and its end are both nz_. Entries can only be added
// to the last column, so a column must get all its entries before the next one is made.
int MpsParser::add_column(const char* name, char type, double ub, int sos_code, std::int64_t limit) {
  const int j = pm_->NumCols;
  if (int rc = ensure_cols(static_cast<std::int64_t>(j) + 1, limit); rc != 0) return rc;
  char* copy = arena_copy(env_, pm_->Names, name);
  if (!copy) return out_of_memory();
  pm_->ColName[j] = copy;
  pm_->ColStart[j] = nz_;
  pm_->ColStart[j + 1] = nz_;
  pm_->Lb[j] = 0;
  pm_->Ub[j] = ub;
  pm_->VType[j] = type;
  sos_code_[j] = sos_code;
  bound_flags_[j] = 0;
  pm_->NumCols = j + 1;
  return 0;
}

int MpsParser::append_entry(int i, double v, std::int64_t limit) {
  if (int rc = ensure_entries(nz_ + 1, limit); rc != 0) return rc;
  pm_->RowIndex[nz_] = i;
  pm_->Value[nz_] = v;
  ++nz_;
  // The end of the last column moves with each entry. With two entries in the first column and one
  // in the second, the starts become 0, 2, 3.
  pm_->ColStart[pm_->NumCols] = nz_;
  return 0;
}

int MpsParser::build_row_index() {
  if (build_name_index(env_, pm_->NumRows, pm_->RowName, &row_buckets_, &row_overflow_,
                       &row_nbuckets_) != 0)
    return out_of_memory();
  return 0;
}

int MpsParser::ensure_col_index() {
  // Columns are only ever added and keep their names, so an equal count means the index is
  // current. The initial -1 makes the first call build the tables even when there are no columns.
  if (col_indexed_ == pm_->NumCols) return 0;
  marray_free(env_, col_buckets_);
  marray_free(env_, col_overflow_);
  if (build_name_index(env_, pm_->NumCols, pm_->ColName, &col_buckets_, &col_overflow_,
                       &col_nbuckets_) != 0)
    return out_of_memory();
  col_indexed_ = pm_->NumCols;
  return 0;
}

int MpsParser::find_row(const char* name) const {
  return utility_hash_find_name(name, pm_->RowName, row_buckets_, row_overflow_, row_nbuckets_);
}

int MpsParser::find_col(const char* name) const {
  return utility_hash_find_name(name, pm_->ColName, col_buckets_, col_overflow_, col_nbuckets_);
}

// ---- start and header ----

int MpsParser::start() {
  // The size tells how much room to start with.
  struct stat st;
  // The file is opened plainly first, just to learn its size. The stream that is parsed comes from
  // fopen_open_file() below, which also serves compressed files.
  std::FILE* probe = std::fopen(path_, "re");
  if (!probe || fstat(fileno(probe), &st) != 0) {
    if (probe) std::fclose(probe);
    log_printf(env_, "Error: Unable to open file %s\n", path_);
    errors_printf(env_, QRX_ERROR_FILE_READ, 1, "Unable to open file %s", path_);
    return QRX_ERROR_FILE_READ;
  }
  std::fclose(probe);
  const std::size_t plen = std::strlen(path_);
  auto ends = [&](const char* s) {
    const std::size_t k = std::strlen(s);
    // The length is compared before strcmp, so the pointer cannot fall in front of the path.
    return plen >= 4 && plen >= k && std::strcmp(path_ + plen - k, s) == 0;
  };
  // An estimate of how much text the file unfolds to. It only steers the first allocation; the
  // arrays grow when the guess is too low.
  double factor = 1.05;
  if (ends(".gz"))
    factor = 15;
  else if (ends(".bz2") || ends(".zip"))
    factor = 20;
  else if (ends(".7z"))
    factor = 10;
  // A plain file of 7,200,000 bytes gives about 7.56 million, hence room for roughly 75,600 rows,
  // 105,000 columns and 210,000 entries.
  const double e = static_cast<double>(st.st_size) * factor;
  std::int64_t r, c, n;
  // The fixed numbers at both ends are what the divisions below give at the borders: 1600 / 100 is
  // 16, and 4e10 / 36 is 1111111111. So the guess has no jump there and stays within the range of
  // an int.
  if (e < 1600) {
    r = 16, c = 22, n = 44;
  } else if (e > 4e10) {
    r = 400000000, c = 555555555, n = 1111111111;
  } else {
    const auto ei = static_cast<std::int64_t>(e);
    r = ei / 100, c = ei / 72, n = ei / 36;
  }

  char msg[512];
  in_ = fopen_open_file(path_, "r", &kind_, msg);
  if (!in_) {
    if (msg[0] != '\0') {
      log_printf(env_, "Error: %s\n", msg);
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "%s", msg);
    } else {
      log_printf(env_, "Error: Unable to open file %s\n", path_);
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "Unable to open file %s", path_);
    }
    return QRX_ERROR_FILE_READ;
  }
  // Reckons nine bytes per name, eight characters and the terminator, for r rows and c + r
  // columns, and starts the arena with half of that or 50000 bytes.
  const std::int64_t names = 9 * r + 9 * (c + r);
  pm_->Names = malloc_arena_create(env_, names > 100000 ? 50000 : (names / 2 > 0 ? names / 2 : 64));
  if (!pm_->Names) return out_of_memory();
  // 1 is the setting kept when no OBJSENSE asks for a maximum; header() changes it to -1.
  pm_->ObjSense = 1;
  for (int k = 0; k < 4; ++k) {
    pm_->LazyStart[k] = kMpsNoLazy;
    pm_->LazyNRowsBefore[k] = 0;
  }
  if (int rc = ensure_rows(r); rc != 0) return rc;
  // Each row may later get a column with one entry from RANGES, so columns and entries both get r
  // places extra.
  if (int rc = ensure_cols(c + r, kMpsMaxCount); rc != 0) return rc;
  if (int rc = ensure_entries(n + r, INT64_MAX); rc != 0) return rc;
  // Row 0 is the objective's place, filled by the first N row (or made at COLUMNS).
  pm_->NumRows = 1;
  pm_->RowName[0] = nullptr;
  pm_->Sense[0] = 'N';
  return 0;
}

// NAME, OBJSENSE and OBJNAME may come in any order and may be left out, but ROWS has to follow
// before the first data line. On success cur_ stands on the ROWS line.
int MpsParser::header() {
  while (next_line()) {
    if (data_line()) return line_error();
    if (keyword_is("NAME", kMpsLineSize)) {
      if (split(cur_, 2) == 0) return line_error();
      // Only the first word after NAME is kept. Without one, ModelName stays as the reset in run()
      // left it.
      if (nfields_ >= 2) std::memcpy(pm_->ModelName, field_[1], std::strlen(field_[1]) + 1);
    } else if (keyword_is("OBJSENSE", kMpsLineSize)) {
      if (split(cur_, 2) == 0) return line_error();
      const char* word = nullptr;
      if (nfields_ >= 2) {
        word = field_[1];
      } else {
        // The sense may stand on the line after the keyword. If the file ends there, the loop is
        // left and the missing ROWS section is reported below.
        if (!next_line()) break;
        if (split(cur_, 1) == 0) return line_error();
        word = nfields_ >= 1 ? field_[0] : "";
      }
      // Three letters decide, so "max" and "MAXIMIZE" both count and anything else keeps the
      // default. A short word ends the test at its terminator.
      if (upper(word[0]) == 'M' && upper(word[1]) == 'A' && upper(word[2]) == 'X') pm_->ObjSense = -1;
    } else if (keyword_is("OBJNAME", kMpsLineSize)) {
      // The objective is always the first N row: the name's line is not read.
      if (!next_line()) break;
    } else if (keyword_is("ROWS", kMpsLineSize)) {
      return 0;
    } else {
      return line_error();
    }
  }
  if (bad_line_) return bad_line_;
  // Not a single line was read, so the file was empty or unreadable. That gets a message of its
  // own instead of a complaint about ROWS.
  if (lineno_ == 0) return fail(QRX_ERROR_FILE_READ, nullptr, "Unable to read file");
  return fail(QRX_ERROR_FILE_READ, "Error: no row section.\n", "MPS reader: no row section");
}

// ---- ROWS ----

int MpsParser::row_line() {
  const char* t = cur_;
  const int len = static_cast<int>(std::strlen(t));
  if (len < 4) return line_error();
  char sense;
  int a, b;  // the name is t[a, b)
  // With columns 2 and 3 blank the sense stands further right and the line is taken as free
  // fields. In "    E  R1" the sense is at index 4, the name search starts at 6, and the name is
  // "R1".
  if (is_blank(t[1]) && is_blank(t[2])) {
    int s = 0;
    while (is_blank(t[s])) ++s;
    if (s >= len - 2) return line_error();
    sense = t[s];
    a = s + 2;
    while (a < len && is_blank(t[a])) ++a;
    b = a;
    while (b < len && !is_blank(t[b])) ++b;
  } else {
    // Here the sense sits in column 2 or 3, as in the classic layout. The name is looked for from
    // column 4 on, so " E R" gives row "R".
    sense = is_blank(t[1]) ? t[2] : t[1];
    a = 3;
    if (is_blank(t[3])) {
      a = 4;
      while (a < len && is_blank(t[a])) ++a;
    }
    b = a;
    // On a line of at most 13 characters the rest is the name, blanks included: " E  MY ROW" gives
    // "MY ROW". On a longer line the name ends at the first blank, since numbers may follow it.
    if (len <= 13)
      b = len;
    else
      while (b < len && !is_blank(t[b])) ++b;
  }
  if (b <= a || b - a > kMpsNameSize - 1) return line_error();
  char name[kMpsNameSize];
  std::memcpy(name, t + a, static_cast<std::size_t>(b - a));
  name[b - a] = '\0';
  const char* rest = t + b;
  // What follows the name is nothing, or an objective row's four numbers: any other
  // text would be dropped unseen.
  const bool bare = rest[std::strspn(rest, " \t")] == '\0';
  int priority;
  double weight, abstol, reltol;
  // %n stores how many characters were read and is not counted in the result of 4. used is
  // therefore looked at only after all four numbers were found, to check that nothing but blanks
  // follows them.
  int used = 0;
  const bool numbers = std::sscanf(rest, "%d %lf %lf %lf%n", &priority, &weight, &abstol, &reltol, &used) == 4 &&
                       rest[used + static_cast<int>(std::strspn(rest + used, " \t"))] == '\0';

  switch (upper(sense)) {
    case 'E': return bare ? add_row(name, '=', nullptr) : line_error();
    case 'G': return bare ? add_row(name, '>', nullptr) : line_error();
    case 'L': return bare ? add_row(name, '<', nullptr) : line_error();
    case 'N': break;
    default: return line_error();
  }
  // In a multi-objective file this case is let through, because the branch below reports the
  // missing numbers in more detail.
  if (!bare && !numbers && !multiobj_) return line_error();
  // The first N row goes into the place start() kept free, so the objective is row 0 even when
  // constraints came before it in the file.
  if (!have_objective_) {
    have_objective_ = true;
    char* copy = arena_copy(env_, pm_->Names, name);
    if (!copy) return out_of_memory();
    pm_->RowName[0] = copy;
    pm_->Sense[0] = 'N';
    pm_->NumNRows = 1;
    if (numbers) {
      multiobj_ = true;
      if (int rc = ensure_objectives(1); rc != 0) return rc;
      pm_->ObjPriority[0] = priority;
      pm_->ObjWeight[0] = weight;
      pm_->ObjAbsTol[0] = abstol;
      pm_->ObjRelTol[0] = reltol;
    }
    return 0;
  }
  if (multiobj_) {
    if (!numbers) {
      log_printf(env_, "Error at line %d:\n%s\n", lineno_, cur_);
      log_printf(env_, "Missing priority, weight, absolute or relative tolerance in multi-objective line\n");
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_);
      return QRX_ERROR_FILE_READ;
    }
    // The number of N rows so far is also the slot of the new objective's settings, so the
    // settings stay in the order of the N rows. The row itself goes to the end for now and is
    // moved to the front by rows_end().
    const int k = pm_->NumNRows;
    if (int rc = ensure_objectives(k + 1); rc != 0) return rc;
    pm_->ObjPriority[k] = priority;
    pm_->ObjWeight[k] = weight;
    pm_->ObjAbsTol[k] = abstol;
    pm_->ObjRelTol[k] = reltol;
    pm_->NumNRows = k + 1;
    return add_row(name, 'N', nullptr);
  }
  // Later N rows of a file with one objective are no rows at all.
  n_rows_dropped_ = true;
  // Said once per file, however many N rows are dropped.
  if (!warned_n_rows_) {
    warned_n_rows_ = true;
    log_printf(env_, "Warning: more than one unconstrained row,\n");
    log_printf(env_, "         using the first one as the objective.\n");
  }
  return 0;
}

int MpsParser::rows() {
  while (next_line()) {
    if (data_line()) {
      if (int rc = row_line(); rc != 0) return rc;
      continue;
    }
    if (keyword_is("COLUMNS", kMpsLineSize)) return rows_end();
    int level;
    if (keyword_is("LAZYCONS", kMpsLineSize)) {
      if (split(cur_, 2) == 0) return line_error();
      // The level is 1 when no number is given, and a 0 means 1 as well. "LAZYCONS 2" gives level
      // 2 and so block 1, while USERCUTS is level 4 and so block 3.
      level = 1;
      if (nfields_ >= 2) {
        char* end = nullptr;
        const long v = std::strtol(field_[1], &end, 10);
        if (end == field_[1] || *end != '\0' || v < 0 || v > 3) return line_error();
        level = v == 0 ? 1 : static_cast<int>(v);
      }
    } else if (keyword_is("USERCUTS", kMpsLineSize)) {
      level = 4;
    } else {
      return line_error();
    }
    const int block = level - 1;
    // A block has a single start, so a second section of the same level could not be stored and is
    // refused.
    if (pm_->LazyStart[block] != kMpsNoLazy) {
      if (level == 4)
        log_printf(env_, "Error at line %d (second USERCUTS section):\n %s\n", lineno_, cur_);
      else
        log_printf(env_, "Error at line %d (second LAZYCONS section with same lazyness):\n %s\n", lineno_, cur_);
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_);
      return QRX_ERROR_FILE_READ;
    }
    // Row 0 is not counted in the start. Further N rows are noted apart, because rows_end() moves
    // them away from here. With an objective, a second N row and one constraint read so far, the
    // start is 2 with 1 N row before it, and the difference 1 is the number of constraints ahead
    // of the block.
    pm_->LazyStart[block] = pm_->NumRows - 1;
    pm_->LazyNRowsBefore[block] = pm_->NumNRows > 0 ? pm_->NumNRows - 1 : 0;
  }
  if (bad_line_) return bad_line_;
  return fail(QRX_ERROR_FILE_READ, "Error: no column section.\n", "MPS reader: no column section");
}

int MpsParser::rows_end() {
  // Row 0 has to exist with a name before the index is built. The name " " cannot be matched by an
  // entry, because both ways of reading a field strip blanks at the ends. The sense "=" marks that
  // the file gave no objective.
  if (!have_objective_) {
    log_printf(env_, "Warning: no linear objective.\n");
    char* blank = arena_copy(env_, pm_->Names, " ");
    if (!blank) return out_of_memory();
    pm_->RowName[0] = blank;
    pm_->Sense[0] = '=';
  }
  if (pm_->NumNRows > 1) {
    // All N rows first, each group in file order.
    const int m = pm_->NumRows;
    char** names = nullptr;
    char* senses = nullptr;
    if (!marray_resize_raw(env_, names, m) || !marray_resize_raw(env_, senses, m)) {
      marray_free(env_, names);
      marray_free(env_, senses);
      return out_of_memory();
    }
    int k = 0;
    // Two passes keep the file order within each group. Moving names and senses is enough at this
    // point: no right-hand side, mark or entry refers to a row number yet. The objective settings
    // already follow the order of the N rows.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < m; ++i)
        if ((pm_->Sense[i] == 'N') == (pass == 0)) {
          names[k] = pm_->RowName[i];
          senses[k] = pm_->Sense[i];
          ++k;
        }
    std::memcpy(pm_->RowName, names, static_cast<std::size_t>(m) * sizeof(char*));
    std::memcpy(pm_->Sense, senses, static_cast<std::size_t>(m));
    marray_free(env_, names);
    marray_free(env_, senses);
  }
  // Comes last, since the index stores row numbers and the regrouping above changes them.
  return build_row_index();
}

// ---- COLUMNS ----

bool MpsParser::entry_line(int n, NameLookup first, NameLookup second, EntryLine* out) {
  out->pairs = 0;
  int free_pairs = 0;  // pairs of a line that fits a free form
  // A name alone is a valid line for a column without entries; the sections that need a pair test
  // pairs themselves.
  if (n == 1) {
    std::strcpy(out->name, field_[0]);
    return true;
  }
  // A value starts with a digit, sign or point. A letter there suggests a name broken up by its
  // blanks, so the line goes to the fixed reading, as do lines of two, four or six fields. The
  // quote keeps marker lines out.
  if (n == 3 && !is_letter(field_[2][0]) && field_[1][0] != '\'') {
    std::strcpy(out->name, field_[0]);
    std::strcpy(out->pair[0], field_[1]);
    out->value[0] = field_[2];
    free_pairs = 1;
  } else if (n == 5 && !is_letter(field_[2][0]) && !is_letter(field_[4][0])) {
    std::strcpy(out->name, field_[0]);
    std::strcpy(out->pair[0], field_[1]);
    std::strcpy(out->pair[1], field_[3]);
    out->value[0] = field_[2];
    out->value[1] = field_[4];
    free_pairs = 2;
  }
  // A null lookup counts as known, which lets COLUMNS pass names that are only now being
  // introduced.
  const auto known = [this](NameLookup look, const char* name) { return !look || (this->*look)(name) >= 0; };
  FixedLine& fx = out->fixed;
  bool fixed = free_pairs == 0;
  if (fixed) {
    // No free form fitted, so the fixed columns are the only reading left, and unknown names in it
    // are left for the caller to judge.
    if (!fixed_pairs(cur_, true, &fx)) return false;
  } else if (!known(first, out->name) || !known(second, out->pair[0]) ||
             (free_pairs == 2 && !known(second, out->pair[1]))) {
    // Names with blanks split into fields that may look like a free line: when the
    // free reading names something unknown and the fixed columns name only what
    // exists, the line is a fixed one.
    fixed = fixed_pairs(cur_, true, &fx) && known(first, fx.name2) && known(second, fx.name3) &&
            (fx.pairs < 2 || known(second, fx.name5));
  }
  if (fixed) {
    std::strcpy(out->name, fx.name2);
    std::strcpy(out->pair[0], fx.name3);
    // The value texts now point into out->fixed, so they last as long as the caller's struct.
    out->value[0] = fx.num4;
    if (fx.pairs == 2) {
      std::strcpy(out->pair[1], fx.name5);
      out->value[1] = fx.num6;
    }
    free_pairs = fx.pairs;
  }
  out->pairs = free_pairs;
  return true;
}

// Tells entry lines from marker lines. *code is set before any 0 return; v1 and v2 are set only
// for the pairs counted in e->pairs, so the caller must not read further.
int MpsParser::column_line(EntryLine* e, double* v1, double* v2, int* code) {
  const int n = split(cur_, 6);
  if (n == 0) return line_error();
  *code = kColEntry;
  e->pairs = 0;
  // The eight characters compared are the whole word with its quotes. Such a line reads: a name,
  // 'MARKER', then the word that says what starts or ends.
  if (n == 3 && std::strncmp(field_[1], "'MARKER'", 8) == 0) {
    std::strcpy(e->name, field_[2]);  // the marker word
    *code = kColMarker;
    return 0;
  }
  // The start of an SOS block has four fields: S1 or S2, a name, 'MARKER' and 'SOSORG'. Its end is
  // an ordinary three-field marker with 'SOSEND'.
  if (n == 4 && field_[0][0] == 'S' && std::strcmp(field_[2], "'MARKER'") == 0 &&
      std::strcmp(field_[3], "'SOSORG'") == 0 && (field_[0][1] == '1' || field_[0][1] == '2')) {
    *code = field_[0][1] == '1' ? kColSos1 : kColSos2;
    return 0;
  }
  // The column is new here; only the rows of its pairs are looked up.
  if (!entry_line(n, nullptr, &MpsParser::find_row, e)) return line_error();
  // Both values are read before the caller stores anything, so a bad second number leaves no
  // half-read line in the model.
  double* v[2] = {v1, v2};
  for (int k = 0; k < e->pairs; ++k)
    if (int rc = value_of(e->value[k], v[k]); rc != 0) return rc;
  return 0;
}

// The entries of a column must stand on consecutive lines, as a new column is opened whenever the
// name differs from the line before. Marker lines change only the state given to columns opened
// after them.
int MpsParser::columns() {
  EntryLine e;
  char prev[kMpsNameSize];
  double vals[2];
  prev[0] = '\0';
  bool have_prev = false;
  bool in_int_block = false;
  int sos_code = 0;
  while (next_line() && data_line()) {
    int code = 0;
    if (int rc = column_line(&e, &vals[0], &vals[1], &code); rc != 0) return rc;
    const int pairs = e.pairs;
    if (code == kColMarker) {
      if (std::strcmp(e.name, "'INTORG'") == 0) {
        in_int_block = true;
      } else if (std::strcmp(e.name, "'INTEND'") == 0) {
        in_int_block = false;
      } else if (std::strcmp(e.name, "'SOSEND'") == 0) {
        sos_code = 0;
      } else if (may_warn()) {
        log_printf(env_, "Warning: marker at line %d is wrong.\n", lineno_);
      }
      continue;
    }
    if (code == kColSos1 || code == kColSos2) {
      ++sos_blocks_;
      // Block number and type in one code: the first block gives 2 for type 1 and 3 for type 2,
      // the second gives 4 or 5. finish() reads the type from the parity and sees the end of a set
      // where the code changes. 0 means outside any block.
      sos_code = 2 * sos_blocks_ + (code == kColSos2 ? 1 : 0);
      continue;
    }
    if (!have_prev || std::strcmp(e.name, prev) != 0) {
      // A column opened between 'INTORG' and 'INTEND' is an integer with upper bound 1 until
      // BOUNDS says otherwise; the others start without an upper bound.
      if (int rc = add_column(e.name, in_int_block ? 'I' : 'C', in_int_block ? 1.0 : inf_, sos_code); rc != 0)
        return rc;
      std::strcpy(prev, e.name);
      have_prev = true;
    }
    const int j = pm_->NumCols - 1;
    for (int k = 0; k < pairs; ++k) {
      const int i = find_row(e.pair[k]);
      if (i < 0) {
        if (!n_rows_dropped_ && may_warn())
          log_printf(env_, "Warning: row name %s in column section at line %d not defined.\n", e.pair[k], lineno_);
        continue;
      }
      // The mark holds the column number plus one, so it needs no clearing between columns. The
      // first entry wins. Zero and tiny values leave no mark, so a later nonzero value for the
      // same row is still taken.
      if (row_mark_[i] == j + 1) {
        if (may_warn())
          log_printf(env_, "Warning: duplicate nonzeros for column %s and row %s.\n", e.name, e.pair[k]);
        continue;
      }
      const double v = vals[k];
      // The model store takes finite constraint coefficients only (an infinite
      // objective coefficient it holds as its largest value).
      if (std::isinf(v) && pm_->Sense[i] != 'N') return line_error();
      if (v == 0) continue;
      // Values below the zero tolerance are left out of constraints but kept in objective rows.
      // They are only counted here and reported once at the end of the section.
      if (std::fabs(v) < zero_ && pm_->Sense[i] != 'N') {
        ++small_coefficients_;
        continue;
      }
      if (int rc = append_entry(i, v, INT64_MAX); rc != 0) return rc;
      row_mark_[i] = j + 1;
    }
  }
  if (bad_line_) return bad_line_;
  // One line for the whole section, outside the shared warning allowance.
  if (small_coefficients_ > 0)
    log_printf(env_, "Warning: mps file contains small (< %g) coefficients, ignored\n", zero_);
  return 0;
}

// ---- RHS, RANGES and BOUNDS lines ----

// mode 1 RHS, 2 RANGES: set name, then one or two (row, value) pairs; mode 3 BOUNDS:
// type, set name, then one or two (column, value) pairs.
int MpsParser::rhs_line(int mode, const char* text, char* name1, char* name2, double* v1,
                        double* v2, int* pairs) {
  // Bound lines have one more word in front, the bound type, so each position shifts by skip. "
  // RHS R1 10" has three fields with the row in field 1, and " UP BND X 4" has four with the
  // column in field 2.
  const int n = split(text, mode == 3 ? kMaxFields : 6);
  if (n == 0) return line_error();
  const int skip = mode == 3 ? 1 : 0;
  // BOUNDS names columns and the other two modes name rows, so the same test serves all of them.
  // The matching index must exist.
  const auto known = [&](const char* name) { return (mode == 3 ? find_col(name) : find_row(name)) >= 0; };
  const char* vtext[2] = {nullptr, nullptr};
  int free_pairs = 0;
  if (n == 3 + skip || n == 5 + skip) {
    std::strcpy(name1, field_[1 + skip]);
    vtext[0] = field_[2 + skip];
    free_pairs = 1;
    if (n == 5 + skip) {
      std::strcpy(name2, field_[3 + skip]);
      vtext[1] = field_[4 + skip];
      free_pairs = 2;
    }
  } else if (mode == 3 && n == 3 && std::strcmp(field_[0], "FX") == 0) {
    std::strcpy(name1, field_[2]);
    *v1 = 0;
    *pairs = 1;
    return 0;
  }
  FixedLine fx;
  // The fixed reading ignores the first 14 columns, so a line with an empty set name is read too:
  // the row from column 15 and the value from column 25 make only two fields, which fit no free
  // form.
  bool fixed = free_pairs == 0;
  if (fixed) {
    if (!fixed_pairs(text, false, &fx)) return line_error();
  } else if (!known(name1) || (free_pairs == 2 && !known(name2))) {
    // As in COLUMNS: a name the free reading does not know, where the fixed columns
    // know every name, makes the line a fixed one (names with blanks).
    fixed = fixed_pairs(text, false, &fx) && known(fx.name3) && (fx.pairs < 2 || known(fx.name5));
  }
  if (fixed) {
    // name1 and name2 may hold parts of the rejected free reading up to here, so they are replaced
    // before the values are read.
    std::strcpy(name1, fx.name3);
    vtext[0] = fx.num4;
    if (fx.pairs == 2) {
      std::strcpy(name2, fx.name5);
      vtext[1] = fx.num6;
    }
    free_pairs = fx.pairs;
  }
  double* v[2] = {v1, v2};
  for (int k = 0; k < free_pairs; ++k)
    if (int rc = value_of(vtext[k], v[k]); rc != 0) return rc;
  *pairs = free_pairs;
  return 0;
}

// FR, MI, PL and BV lines: the column name. 0, or an error of the line (logged and
// recorded only with messages).
int MpsParser::bound_name_line(const char* text, bool messages, char* name) {
  // Finds which part of the line is the column name. Three fields are type, set and column. With
  // more fields the third is the name if the line runs past column 22 or a number follows it.
  // Otherwise the name is the text from column 15 to the end.
  const int len = static_cast<int>(std::strlen(text));
  const int n = split(text, kMaxFields);
  if (n == 0) return messages ? line_error(text) : QRX_ERROR_FILE_READ;
  bool third = n == 3;
  if (n > 3) third = len > 22 || reads_as_number(field_[3]);
  if (third) {
    std::strcpy(name, field_[2]);
    return 0;
  }
  // An example is " BV BND" with "MY COL" in columns 15 to 20. That makes four fields, the line is
  // only 20 long and "COL" is no number, so the whole "MY COL" is taken.
  if (len <= 15) return messages ? line_error(text) : QRX_ERROR_FILE_READ;
  int a = 14;
  while (a < len && is_blank(text[a])) ++a;
  if (len - a > kMpsNameSize - 1 || a >= len) return messages ? line_error(text) : QRX_ERROR_FILE_READ;
  std::memcpy(name, text + a, static_cast<std::size_t>(len - a));
  name[len - a] = '\0';
  return 0;
}

// Cuts a copy of text after its last non-blank character at or before column 23.
void cut_at_column_23(const char* text, char* out) {
  // Drops a value that follows the name on a line without need of one. out receives at most 24
  // characters including the terminator.
  int b = 23;
  const int len = static_cast<int>(std::strlen(text));
  if (b > len) b = len;
  while (b > 0 && is_blank(text[b - 1])) --b;
  std::memcpy(out, text, static_cast<std::size_t>(b));
  out[b] = '\0';
}

// After a line with a NUL byte the loop ends as if the section were over and 0 is returned; run()
// checks bad_line_ right after the call. ranges() and bounds() do the same.
int MpsParser::rhs() {
  rhs_read_ = true;
  char names[2][kMpsNameSize];
  double vals[2];
  while (next_line() && data_line()) {
    int pairs = 0;
    if (int rc = rhs_line(1, cur_, names[0], names[1], &vals[0], &vals[1], &pairs); rc != 0) return rc;
    for (int k = 0; k < pairs; ++k) {
      const int i = find_row(names[k]);
      if (i < 0) {
        if (may_warn()) log_printf(env_, "Warning: row name %s in rhs section not defined.\n", names[k]);
        continue;
      }
      // A stored 0 counts as not set. The first nonzero value of a row stays and later ones are
      // ignored with a warning, while an explicit 0 can still be replaced.
      if (pm_->Rhs[i] == 0) {
        double v = vals[k];
        if (v > kRhsLimit) v = kRhsLimit;
        if (v < -kRhsLimit) v = -kRhsLimit;
        pm_->Rhs[i] = v;
      } else if (may_warn()) {
        log_printf(env_, "Warning: duplicate row %s in rhs section.\n", names[k]);
      }
    }
  }
  return 0;
}

// Turns a ranged row into an equation with a new column s between 0 and |r|. For "<" with
// right-hand side b, row + s = b lets the row run from b - |r| to b. For ">" the entry is -1, so
// row - s = b gives b to b + |r|. The right-hand sides must have been read before.
int MpsParser::ranges() {
  char names[2][kMpsNameSize];
  double vals[2];
  // A row gets at most one range column, so the column count cannot pass this number and the
  // arrays need not grow beyond it.
  const std::int64_t col_limit = static_cast<std::int64_t>(pm_->NumRows) + pm_->NumCols;
  while (next_line() && data_line()) {
    int pairs = 0;
    if (int rc = rhs_line(2, cur_, names[0], names[1], &vals[0], &vals[1], &pairs); rc != 0) return rc;
    for (int k = 0; k < pairs; ++k) {
      const int i = find_row(names[k]);
      if (i < 0) {
        if (may_warn()) log_printf(env_, "Warning: range row %s isn't defined in row section.\n", names[k]);
        continue;
      }
      if (pm_->Sense[i] == 'N') {
        if (may_warn()) log_printf(env_, "Warning: range row %s for objective isn't supported.\n", names[k]);
        continue;
      }
      // A second range must be turned away, also because the sense is already "=" by now and would
      // lead to the wrong case below.
      if (ranged_[i]) {
        if (may_warn()) log_printf(env_, "Warning: duplicate range row %s.\n", names[k]);
        continue;
      }
      const double r = vals[k];
      char cname[kMpsNameSize + 8];
      // Built from the stored row name. The buffer leaves room for the prefix, and a result that
      // is too long is cut when it is copied into the arena.
      std::snprintf(cname, sizeof cname, "MPS_Rg%s", pm_->RowName[i]);
      if (int rc = add_column(cname, 'C', std::fabs(r), 0, col_limit); rc != 0) return rc;
      const char s = pm_->Sense[i];
      if (int rc = append_entry(i, s == '>' ? -1.0 : 1.0, nz_ + pm_->NumRows); rc != 0) return rc;
      // An equation with right-hand side 10 and range 3 gets 13, so with s from 0 to 3 the row
      // runs from 10 to 13. With range -3 the 10 stays and the row runs from 7 to 10.
      if (s == '=' && r > 0) pm_->Rhs[i] = r > kRhsLimit ? kRhsLimit : pm_->Rhs[i] + r;
      // Set after the sense was used for the entry's sign and the shift. ranged_ then remembers
      // that this was a range, which also bars the row from INDICATORS.
      pm_->Sense[i] = '=';
      ranged_[i] = 1;
    }
  }
  return 0;
}

// The first bound on a side wins. LO, LI and MI claim the lower side, UP, UI, PL, SC and SI the
// upper side, while FX and FR need both sides still open. BV is not refused; it is checked against
// the bounds in force. A refused bound is a warning, not an error.
int MpsParser::apply_bound(int type, int j, double v) {
  unsigned char& f = bound_flags_[j];
  double& lb = pm_->Lb[j];
  double& ub = pm_->Ub[j];
  char& t = pm_->VType[j];
  bool refused = false;
  switch (type) {
    case kLO: case kLI: case kMI: refused = (f & kLowerSet) != 0; break;
    case kUP: case kUI: case kPL: case kSC: case kSI: refused = (f & kUpperSet) != 0; break;
    case kFX: case kFR: refused = f != 0; break;
    default: break;
  }
  if (refused) {
    if (may_warn()) log_printf(env_, "Warning: duplicate bounds for column %s.\n", pm_->ColName[j]);
    return 0;
  }
  // The first bound of a column starts from the defaults of its type, so the result depends on the
  // bound lines and not on what was stored before.
  if (f == 0) {
    lb = 0;
    ub = t == 'I' ? 1.0 : inf_;
  }
  switch (type) {
    case kLI: t = 'I'; [[fallthrough]];
    case kLO:
      // Without this, an integer column with only "LO 3" would keep its default upper bound 1 and
      // end up as 3 to 1. A lower bound given first therefore opens the upper side.
      if (f == 0 && t == 'I') ub = inf_;
      lb = v;
      f |= kLowerSet;
      break;
    case kUI: t = 'I'; ub = v; f |= kUpperSet; break;
    // Type S is a semi-continuous column and N one that is also an integer, so SC on an integer
    // column gives N. This N belongs to VType and has nothing to do with the N of a row sense.
    case kSC: t = t == 'I' ? 'N' : 'S'; ub = v; f |= kUpperSet; break;
    case kSI: t = 'N'; ub = v; f |= kUpperSet; break;
    // The lower bound is not touched here even if v is negative, because a lower bound may still
    // follow. finish() settles that case.
    case kUP: ub = v; f |= kUpperSet; break;
    case kFX: lb = ub = v; f = kLowerSet | kUpperSet; break;
    case kFR: lb = -inf_; ub = inf_; f = kLowerSet | kUpperSet; break;
    case kMI:
      // The same step as for a lower bound: an integer column whose first bound is MI loses the
      // default upper bound 1.
      if (f == 0 && t == 'I') ub = inf_;
      lb = -inf_;
      f |= kLowerSet;
      break;
    case kPL: ub = inf_; f |= kUpperSet; break;
    case kBV:
      t = 'B';
      // The bounds so far are intersected with 0 to 1: 0 to 5 becomes 0 to 1, while 2 to 5 leaves
      // nothing and is an error. Both flags are then set, so the other bound types are refused for
      // this column afterwards.
      if (lb > 1 || ub < 0) {
        errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS reader: invalid bounds [%g, %g] for binary variable %s",
                      lb, ub, pm_->ColName[j]);
        return QRX_ERROR_FILE_READ;
      }
      if (lb < 0) lb = 0;
      if (ub > 1) ub = 1;
      f = kLowerSet | kUpperSet;
      break;
    default: break;
  }
  return 0;
}

// RANGES may have added columns since the last index was built, so the index is brought up to date
// first. The set name is only compared for a warning; bounds of differently named sets all apply.
int MpsParser::bounds() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  for (int j = 0; j < pm_->NumCols; ++j) bound_flags_[j] = 0;
  char first_set[kMpsNameSize];
  first_set[0] = '\0';
  bool have_set = false, warned_sets = false;
  // Counts lines whose column was found only after cutting the text at column 23. After more than
  // ten of them, longer lines are cut at once, which saves the failed first lookup.
  int recovered = 0;
  char names[2][kMpsNameSize], cut[kMpsNameSize];
  double vals[2];
  while (next_line() && data_line()) {
    const char* p = cur_;
    while (is_blank(*p)) ++p;
    int type = -1;
    if (p[0] != '\0' && p[1] != '\0') {
      const char t0 = upper(p[0]), t1 = upper(p[1]);
      // The first two letters decide the type, in either case. The position on the line does not
      // matter.
      for (int k = 0; k <= kSI; ++k)
        if (kBndName[k][0] == t0 && kBndName[k][1] == t1) type = k;
    }
    if (type < 0) return line_error();
    if (split(cur_, 2) == 0) return line_error();
    if (nfields_ >= 2) {
      if (!have_set) {
        std::strcpy(first_set, field_[1]);
        have_set = true;
      } else if (!warned_sets && std::strcmp(first_set, field_[1]) != 0) {
        warned_sets = true;
        if (may_warn())
          log_printf(env_, "Warning: found different names for bound vectors (%s and %s), names are ignored\n",
                     first_set, field_[1]);
      }
    }
    const int len = static_cast<int>(std::strlen(cur_));
    // These four types need no value, so a text after the name is not required to be a number. FX
    // is not among them, since rhs_line() handles it with or without a value.
    if (type == kFR || type == kMI || type == kPL || type == kBV) {
      const char* text = cur_;
      if (recovered > 10 && len > 23) {
        cut_at_column_23(cur_, cut);
        text = cut;
      }
      if (int rc = bound_name_line(text, true, names[0]); rc != 0) return rc;
      int j = find_col(names[0]);
      // Second attempt: what follows column 23 may have been taken as part of the name. Errors
      // stay silent here, because the first attempt was well formed and a failure only means that
      // the column is unknown.
      if (j < 0 && static_cast<int>(std::strlen(text)) > 23) {
        cut_at_column_23(text, cut);
        char again[kMpsNameSize];
        if (bound_name_line(cut, false, again) == 0) {
          j = find_col(again);
          if (j >= 0) ++recovered;
        }
      }
      if (j < 0) {
        // A name with blanks in the fixed column field, the line ending with it.
        char fixed[kMpsNameSize];
        if (fixed_name(cur_, len, 15, 22, fixed) && blank_columns(cur_, len, 23, len)) j = find_col(fixed);
      }
      if (j < 0) {
        // Shows the name as first read, not the shortened one.
        if (may_warn()) log_printf(env_, "Warning: column name %s in bound section not defined\n", names[0]);
        continue;
      }
      if (int rc = apply_bound(type, j, 0.0); rc != 0) return rc;
      continue;
    }
    int pairs = 0;
    // Both pairs are read and checked before either is applied, so an unreadable value leaves no
    // bound from its own line behind.
    if (int rc = rhs_line(3, cur_, names[0], names[1], &vals[0], &vals[1], &pairs); rc != 0) return rc;
    for (int k = 0; k < pairs; ++k) {
      const int j = find_col(names[k]);
      if (j < 0) {
        if (may_warn()) log_printf(env_, "Warning: column name %s in bound section not defined\n", names[k]);
        continue;
      }
      if (int rc = apply_bound(type, j, vals[k]); rc != 0) return rc;
    }
  }
  return 0;
}

// ---- SOS section ----

// A line whose second character is S starts a set (S1 type 1, else type 2); the other
// lines are members: set name, column, weight; column, weight; or the column alone.
int MpsParser::sos_section() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  while (next_line() && data_line()) {
    if (upper(cur_[1]) == 'S') {
      // Room for the start after the last set is reserved as well. The first allocation takes the
      // number of rows as its guess.
      if (num_sets_ + 1 >= set_cap_) {
        const int cap = static_cast<int>(grown(set_cap_ < pm_->NumRows ? pm_->NumRows : set_cap_, num_sets_ + 2,
                                                kMpsMaxCount));
        if (!marray_resize_raw(env_, set_type_, cap) || !marray_resize_raw(env_, set_start_, cap)) return out_of_memory();
        set_cap_ = cap;
      }
      // Only the digit 1 gives type 1. The set begins at the current number of members, and its
      // end is the start of the next set, so nothing needs closing.
      set_type_[num_sets_] = cur_[2] == '1' ? 1 : 2;
      set_start_[num_sets_] = num_set_members_;
      ++num_sets_;
      continue;
    }
    // Asking for four fields exposes a surplus one: a count of 4 falls through to the error below.
    const int n = split(cur_, 4);
    const char* col = nullptr;
    const char* weight = nullptr;
    if (n == 3) {
      col = field_[1];
      weight = field_[2];
    } else if (n == 2) {
      col = field_[0];
      weight = field_[1];
    } else if (n == 1) {
      col = field_[0];
    } else {
      return line_error();
    }
    // A member before any set line belongs to no set.
    if (num_sets_ == 0) return line_error();
    // Unlike in BOUNDS, an unknown column ends the parse here.
    const int j = find_col(col);
    if (j < 0) return line_error();
    // A member given without a weight gets 0.
    double w = 0;
    if (weight)
      if (int rc = value_of(weight, &w); rc != 0) return rc;
    if (num_set_members_ >= set_member_cap_) {
      const std::int64_t first = nz_ / 10 > 100 ? nz_ / 10 : 100;
      const int cap = static_cast<int>(grown(set_member_cap_ < first ? first : set_member_cap_,
                                             static_cast<std::int64_t>(num_set_members_) + 1, kMpsMaxCount));
      if (!marray_resize_raw(env_, set_member_, cap) || !marray_resize_raw(env_, set_weight_, cap)) return out_of_memory();
      set_member_cap_ = cap;
    }
    set_member_[num_set_members_] = j;
    set_weight_[num_set_members_] = w;
    ++num_set_members_;
  }
  if (bad_line_) return bad_line_;
  return 0;
}

// ---- quadratic sections ----

bool MpsParser::quad_keyword() const {
  // run() repeats quad_section() while one of these words leads the line, so the four kinds may
  // follow each other in one group.
  return keyword_is("QMATRIX", kMpsLineSize) || keyword_is("QUADOBJ", kMpsLineSize) ||
         keyword_is("QSECTION", kMpsLineSize) || keyword_is("QCMATRIX", kMpsLineSize);
}

int MpsParser::ensure_qterms(std::int64_t need) {
  if (need <= q_cap_) return 0;
  if (need > kMpsMaxCount)
    return fail(QRX_ERROR_FILE_READ, "Warning: number of q terms exceeds two billion\n",
                "MPS reader: number of q terms exceeds two billion");
  // The first allocation has one place per column plus one; after that the room grows by the usual
  // factor.
  const std::int64_t cap = grown(q_cap_ < pm_->NumCols + 1 ? pm_->NumCols + 1 : q_cap_, need, kMpsMaxCount);
  if (!marray_resize_raw(env_, pm_->QFirst, cap) || !marray_resize_raw(env_, pm_->QSecond, cap) ||
      !marray_resize_raw(env_, pm_->QValue, cap))
    return out_of_memory();
  q_cap_ = cap;
  return 0;
}

// Reads the terms of one section, then sorts and merges them in place. QMATRIX and QCMATRIX give
// the whole symmetric matrix, QUADOBJ and QSECTION one triangle. Terms are merged within a section
// only. Row 0 stands for the objective, also when the section names no row.
int MpsParser::quad_section() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  const bool full = keyword_is("QMATRIX", kMpsLineSize) || keyword_is("QCMATRIX", kMpsLineSize);
  const bool qsection = keyword_is("QSECTION", kMpsLineSize);
  const bool qcmatrix = keyword_is("QCMATRIX", kMpsLineSize);
  char keyword[kMpsNameSize];
  // Kept for the warning at the end, when lineno_ has moved on to the next keyword line.
  const int keyword_line = lineno_;
  if (split(cur_, 3) == 0) return line_error();
  // A section that names its row takes that one name, the others nothing.
  if (nfields_ > ((qsection || qcmatrix) ? 2 : 1)) return line_error();
  std::strcpy(keyword, field_[0]);
  int row = 0;
  if (qsection || qcmatrix) {
    if (nfields_ < 2) {
      // QCMATRIX must name its row. QSECTION without a name belongs to the objective.
      if (qcmatrix) return line_error();
    } else {
      row = find_row(field_[1]);
      // Further objective rows of a multi-objective file hold no quadratic terms.
      if (row < 0 || (row > 0 && pm_->Sense[row] == 'N'))
        return section_error("Error: a quadratic constraint isn't defined in row section.\n");
      if (row == 0 && pm_->NumQTerms > 0)
        return section_error("Error: quadratic objective must be the first quadrartic part in the MPS format\n");
    }
  }
  if (q_sections_ >= pm_->NumRows) return section_error("Error: too many quadratic sections\n");
  // Checked once, when the first constraint section arrives: by then at most one section may have
  // come before it, the one of the objective.
  if (row > 0 && !q_constraint_seen_) {
    if (q_sections_ >= 2) return section_error("Error: two or more quadratic objective sections\n");
    q_constraint_seen_ = true;
  }
  // Two places more than the sections so far: one for this section's start and one for its end.
  if (q_sections_ + 2 > q_section_cap_) {
    const int cap = static_cast<int>(grown(q_section_cap_, q_sections_ + 2, kMpsMaxCount));
    if (!marray_resize_raw(env_, pm_->QSecStart, cap) || !marray_resize_raw(env_, pm_->QSecRow, cap)) return out_of_memory();
    q_section_cap_ = cap;
  }
  const int begin = pm_->NumQTerms;
  pm_->QSecStart[q_sections_] = begin;
  pm_->QSecRow[q_sections_] = row;
  ++q_sections_;
  // Constraint terms of a QSECTION are halved, the other kinds are not. For "X X 4" such a section
  // stores 2, while QCMATRIX stores 4.
  const double f = qsection && row > 0 ? 0.5 : 1.0;
  const auto unknown_column = [this]() {
    log_printf(env_, "Error at line %d:\n%s\n", lineno_, cur_);
    log_printf(env_, "  variable name in the quadratic section not found\n");
    errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_);
    return QRX_ERROR_FILE_READ;
  };
  EntryLine e;
  while (next_line() && data_line()) {
    // Read as a COLUMNS line, so column names with blanks in fixed fields read too.
    if (!entry_line(split(cur_, 6), &MpsParser::find_col, &MpsParser::find_col, &e) || e.pairs == 0)
      return line_error();
    // entry_line() may return a name it could not find, so the lookups are repeated here and a
    // miss is an error.
    const int i = find_col(e.name);
    if (i < 0) return unknown_column();
    for (int k = 0; k < e.pairs; ++k) {
      const int j = find_col(e.pair[k]);
      if (j < 0) return unknown_column();
      double v = 0;
      if (int rc = value_of(e.value[k], &v); rc != 0) return rc;
      // The model store takes finite quadratic coefficients only.
      if (std::isinf(v)) return line_error();
      if (v == 0) continue;
      if (int rc = ensure_qterms(static_cast<std::int64_t>(pm_->NumQTerms) + 1); rc != 0) return rc;
      const int t = pm_->NumQTerms++;
      // The smaller column goes first, so (Y, X) and (X, Y) become the same pair and end up next
      // to each other after sorting.
      pm_->QFirst[t] = i < j ? i : j;
      pm_->QSecond[t] = i < j ? j : i;
      // An off-diagonal value counts twice, for both of its places in the matrix. "X Y 3" in
      // QUADOBJ is stored as 6. In a constraint's QSECTION it is 0.5 * 3 * 2 = 3.
      pm_->QValue[t] = f * v * (i == j ? 1.0 : 2.0);
    }
  }
  if (bad_line_) return bad_line_;
  const int count = pm_->NumQTerms - begin;
  // The arrays may still be null when no term has been read so far, and then no offset may be
  // added.
  int* a = pm_->QFirst ? pm_->QFirst + begin : nullptr;
  int* b = pm_->QSecond ? pm_->QSecond + begin : nullptr;
  double* v = pm_->QValue ? pm_->QValue + begin : nullptr;
  int kept = 0;
  if (count > 0) {
    sort_intpair_asc_dbl(count, a, b, v);
    if (full) {
      // The whole symmetric matrix: each off-diagonal term comes with its mirror.
      for (int k = 0; k < count; ++k) {
        if (a[k] != b[k]) {
          // Both halves became equal pairs when they were stored. The neighbour must therefore be
          // the same pair with the same value, up to 1e-10 after the doubling. "X Y 3" and "Y X 3"
          // leave a single term 6.
          if (k + 1 >= count || a[k + 1] != a[k] || b[k + 1] != b[k] || std::fabs(v[k + 1] - v[k]) > 1e-10)
            return fail(QRX_ERROR_FILE_READ, "Error: qmatrix isn't symmetric\n", "Qmatrix isn't symmetric");
          a[kept] = a[k], b[kept] = b[k], v[kept] = v[k];
          ++kept;
          // Steps over the mirror just checked; the loop itself moves past the first of the two.
          ++k;
          continue;
        }
        a[kept] = a[k], b[kept] = b[k], v[kept] = v[k];
        ++kept;
      }
    } else {
      // One triangle: repeats summed, zeros dropped.
      for (int k = 0; k < count;) {
        double sum = 0;
        int e = k;
        // Two terms 4 and -4 on the same pair add up to 0 and vanish, so no stored term is zero.
        for (; e < count && a[e] == a[k] && b[e] == b[k]; ++e) sum += v[e];
        if (sum != 0) {
          a[kept] = a[k], b[kept] = b[k], v[kept] = sum;
          ++kept;
        }
        k = e;
      }
    }
    // Catches repeats in a full matrix, such as a diagonal entry given twice or an off-diagonal
    // one given four times. For a triangle the sums above have already removed them.
    for (int k = 1; k < kept; ++k)
      if (a[k] == a[k - 1] && b[k] == b[k - 1])
        return fail(QRX_ERROR_FILE_READ, "Error: duplicate quadratic elements\n", "Duplicate quadratic elements");
    // The terms were packed towards begin, so lowering the count cuts off what is left behind
    // them.
    pm_->NumQTerms = begin + kept;
  }
  if (kept == 0 && empty_q_warnings_ < kWarningLimit) {
    ++empty_q_warnings_;
    log_printf(env_, "Warning: Empty quadratic constraint section at line %d after %s\n", keyword_line, keyword);
  }
  // The end of this section, which the next section overwrites with the same number as its start.
  pm_->QSecStart[q_sections_] = pm_->NumQTerms;
  return 0;
}

// ---- PWLOBJ ----

// Lines of a column name, an x and a y value; the points of one column together.
int MpsParser::pwlobj_section() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  const int n = pm_->NumCols;
  // Made once for all columns; a count of 0 means that the column has no pieces.
  if (!pm_->PWLCount) {
    if (!marray_resize_raw(env_, pm_->PWLStart, n) || !marray_resize_raw(env_, pm_->PWLCount, n)) return out_of_memory();
    for (int j = 0; j < n; ++j) pm_->PWLStart[j] = pm_->PWLCount[j] = 0;
  }
  int last = -1;
  char msg[128];
  while (next_line() && data_line()) {
    // Four fields are asked for so that a surplus one is noticed. Both numbers are tested as text
    // first, so a word is refused here even when numeric input is not enforced.
    if (split(cur_, 4) != 3 || !reads_as_number(field_[1]) || !reads_as_number(field_[2])) {
      std::snprintf(msg, sizeof msg, "Error in the piecewise-linear objective section at line %d\n", lineno_);
      return fail(QRX_ERROR_FILE_READ, msg, "MPS reader: in the piecewise-linear objective section");
    }
    const int j = find_col(field_[0]);
    if (j < 0) {
      std::snprintf(msg, sizeof msg, "Error the piecewise-linear objective section at line %d\n", lineno_);
      return fail(QRX_ERROR_FILE_READ, msg, "MPS reader: in the piecewise-linear objective section");
    }
    // A column is described by one start and one count, so its points must lie next to each other.
    // Coming back to a column after another one could not be stored that way.
    if (j != last && pm_->PWLCount[j] > 0)
      return fail(QRX_ERROR_FILE_READ, "Error: objective pieces are separated for a variable\n",
                  "MPS reader: objective pieces are separated for a variable");
    double x = 0, y = 0;
    if (int rc = value_of(field_[1], &x); rc != 0) return rc;
    if (int rc = value_of(field_[2], &y); rc != 0) return rc;
    const std::int64_t k = pm_->NumPWLPoints;
    if (k + 1 > pwl_cap_) {
      if (k + 1 > kMpsMaxCount)
        return fail(QRX_ERROR_FILE_READ, "Warning: number of objective pieces exceeds two billion\n",
                    "MPS reader: number of objective pieces exceeds two billion");
      // Starts with room for two points per column, held below the overall maximum.
      const std::int64_t first = 2 * static_cast<std::int64_t>(n) < kMpsMaxCount ? 2 * static_cast<std::int64_t>(n) : kMpsMaxCount;
      const std::int64_t cap = grown(pwl_cap_ < first ? first : pwl_cap_, k + 1, kMpsMaxCount);
      if (!marray_resize_raw(env_, pm_->PWLX, cap) || !marray_resize_raw(env_, pm_->PWLY, cap)) return out_of_memory();
      pwl_cap_ = cap;
    }
    if (pm_->PWLCount[j] == 0) pm_->PWLStart[j] = static_cast<int>(k);
    ++pm_->PWLCount[j];
    pm_->PWLX[k] = x;
    pm_->PWLY[k] = y;
    ++pm_->NumPWLPoints;
    last = j;
  }
  if (bad_line_) return bad_line_;
  return 0;
}

// ---- BILINEAR ----

// The keyword line names a row; exactly one data line of two columns and a coefficient.
int MpsParser::bilinear_section() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  if (split(cur_, 3) != 2) return line_error();
  const int row = find_row(field_[1]);
  // Row 0 is the objective's place, and further N rows are objectives too; neither can carry a
  // bilinear constraint.
  if (row <= 0 || pm_->Sense[row] == 'N')
    return section_error("Error: a bilinear constraint isn't defined in row section.\n");
  // cur_ is null when the file ends before the term, so the message falls back to an empty line.
  const auto one_term = [&]() {
    log_printf(env_, "Error at line %d:\n%s\n", lineno_, cur_ ? cur_ : "");
    log_printf(env_, "  must specify exactly one quadratic term in the bilinear section\n");
    errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_ ? cur_ : "");
    return QRX_ERROR_FILE_READ;
  };
  bool have = false;
  int v1 = -1, v2 = -1;
  double coef = 0;
  EntryLine e;
  while (next_line() && data_line()) {
    // A second data line is refused by the same test as a malformed one, because have is already
    // true then.
    if (have || !entry_line(split(cur_, 6), &MpsParser::find_col, &MpsParser::find_col, &e) || e.pairs != 1)
      return one_term();
    v1 = find_col(e.name);
    v2 = find_col(e.pair[0]);
    if (v1 < 0 || v2 < 0) {
      log_printf(env_, "Error at line %d:\n%s\n", lineno_, cur_);
      log_printf(env_, "  variable name in the bilinear section not found\n");
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_);
      return QRX_ERROR_FILE_READ;
    }
    if (int rc = value_of(e.value[0], &coef); rc != 0) return rc;
    if (std::isinf(coef)) return line_error();
    have = true;
  }
  // Looked at before the count of terms, so that a refused line is not followed by a second
  // message about a missing term.
  if (bad_line_) return bad_line_;
  if (!have) return one_term();
  // More sections than rows only grow the arrays.
  if (pm_->NumBilinear >= bilinear_cap_) {
    const int cap = static_cast<int>(grown(bilinear_cap_, pm_->NumBilinear + 1, kMpsMaxCount));
    if (!marray_resize_raw(env_, pm_->BLRow, cap) || !marray_resize_raw(env_, pm_->BLVar1, cap) ||
        !marray_resize_raw(env_, pm_->BLVar2, cap) || !marray_resize_raw(env_, pm_->BLCoef, cap))
      return out_of_memory();
    bilinear_cap_ = cap;
  }
  // The two columns are stored in the order given and the coefficient unchanged, without the
  // sorting and doubling of the quadratic sections.
  const int k = pm_->NumBilinear++;
  pm_->BLRow[k] = row;
  pm_->BLVar1[k] = v1;
  pm_->BLVar2[k] = v2;
  pm_->BLCoef[k] = coef;
  return 0;
}

// ---- messages of the later sections ----

// fmt holds "%d" (the line) and "%s" (text, the current line by default); logged, then
// recorded as an error of the line.
int MpsParser::error_at(const char* fmt, const char* text) {
  // The order in fmt matters: the line number is passed first, the text second.
  if (!text) text = cur_ ? cur_ : "";
  log_printf(env_, fmt, lineno_, text);
  errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, text);
  return QRX_ERROR_FILE_READ;
}

// ---- INDICATORS ----

// Lines "IF row column value"; rows the model cannot take as indicator rows are
// skipped with a warning.
int MpsParser::indicators_section() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  char keyword[kMpsLineSize];
  // The next read overwrites the line, and the keyword line is what the message shows if the file
  // ends right here.
  std::strcpy(keyword, cur_);
  if (!next_line()) {
    if (bad_line_) return bad_line_;
    return error_at("Error at line %d, expected indicator constraint:\n%s\n", keyword);
  }
  // Counted apart from the shared allowance. warnings keeps rising beyond the limit, only the
  // output stops.
  int warnings = 0, stored = 0;
  const auto warn = [&](const char* fmt, const char* name) {
    if (warnings < kWarningLimit) log_printf(env_, fmt, name);
    ++warnings;
  };
  while (data_line()) {
    const char* p = cur_;
    while (is_blank(*p)) ++p;
    // IF has to stand alone as a word, in either case. The rest of the line must then be exactly
    // three fields.
    if (upper(p[0]) != 'I' || upper(p[1]) != 'F' || (p[2] != '\0' && !is_blank(p[2])))
      return error_at("Error at line %d, expected indicator keyword 'IF'\n%s\n");
    if (split(p + 2, 4) != 3) return line_error();
    const int row = find_row(field_[0]);
    // Looked up early but judged only after the row was accepted, so a line that is skipped
    // because of its row may name an unknown column.
    const int col = find_col(field_[1]);
    if (row < 0) {
      warn("Warning: indicator row %s isn't defined in row section and will be skipped.\n", field_[0]);
    } else if (pm_->Sense[row] == 'N') {
      // An objective or a ranged row is not used as an indicator row; the line is passed over and
      // the parse goes on.
      warn("Warning: indicator row %s for objective isn't supported and will be skipped\n", field_[0]);
    } else if (ranged_[row]) {
      warn("Warning: range row as indicator row %s not supported and will be skipped\n", field_[0]);
    } else {
      if (col < 0) return error_at("Error at line %d, unknown indicator variable name:\n%s\n");
      // Only the first character of the value is looked at, so "1" and "1.0" mean the same.
      if (field_[2][0] != '0' && field_[2][0] != '1')
        return error_at("Error at line %d, indicator variable value incorrect:\n%s\n");
      // More indicators than rows only grow the arrays.
      if (pm_->NumIndicators >= indicator_cap_) {
        const int cap = static_cast<int>(grown(indicator_cap_ < 10 ? 10 : indicator_cap_, pm_->NumIndicators + 1,
                                               kMpsMaxCount));
        if (!marray_resize_raw(env_, pm_->IndCol, cap) || !marray_resize_raw(env_, pm_->IndVal, cap) ||
            !marray_resize_raw(env_, pm_->IndRow, cap))
          return out_of_memory();
        indicator_cap_ = cap;
      }
      const int k = pm_->NumIndicators++;
      pm_->IndCol[k] = col;
      pm_->IndVal[k] = static_cast<char>(field_[2][0] - '0');
      pm_->IndRow[k] = row;
      ++stored;
    }
    if (!next_line()) break;
  }
  if (bad_line_) return bad_line_;
  if (stored == 0) log_printf(env_, "Warning: empty indicator section skipped\n");
  return 0;
}

// ---- GENCONS ----

// The type code of the current line when it is a header line (its type word in
// column 2), else -1.
int MpsParser::gencons_header_type() const {
  // A header has one blank and then its word in column 2. Data lines are told apart by a deeper
  // indent or by a first word that is no type name.
  if (!cur_ || cur_[0] != ' ' || cur_[1] == '\0' || is_blank(cur_[1])) return -1;
  char word[10];
  int n = 0;
  for (const char* p = cur_ + 1; *p && !is_blank(*p); ++p) {
    // No more than nine characters fit the buffer; a longer word is not tried as a type.
    if (n == 9) return -1;
    word[n++] = upper(*p);
  }
  word[n] = '\0';
  return genconstrs_type_from_name(word);
}

// data_need is the total number of data places wanted. The call also keeps room for one more
// constraint than there are, so the caller may fill the next slot at once. GCInt and GCDbl share
// one set of offsets and grow together.
int MpsParser::ensure_gencons(std::int64_t data_need) {
  if (pm_->NumGenCons + 1 >= gc_cap_) {
    const int first = pm_->NumRows < 100 ? 10 : pm_->NumRows / 10;
    int cap = gc_cap_ < first ? first : gc_cap_;
    if (cap < pm_->NumGenCons + 2) cap = static_cast<int>((pm_->NumGenCons + 2) * 1.2);
    if (!marray_resize_raw(env_, pm_->GCName, cap) || !marray_resize_raw(env_, pm_->GCType, cap) ||
        !marray_resize_raw(env_, pm_->GCStart, cap + 1) || !marray_resize_raw(env_, pm_->GCConst, cap))
      return out_of_memory();
    gc_cap_ = cap;
  }
  if (data_need > gc_data_cap_) {
    const std::int64_t first = nz_ / 100 > 100 ? nz_ / 100 : 100;
    std::int64_t cap = gc_data_cap_ < first ? first : gc_data_cap_;
    if (cap < data_need) cap = static_cast<std::int64_t>(static_cast<double>(data_need + 1) * 1.2);
    if (!marray_resize_raw(env_, pm_->GCInt, cap) || !marray_resize_raw(env_, pm_->GCDbl, cap)) return out_of_memory();
    gc_data_cap_ = cap;
  }
  return 0;
}

// Header and data lines of each constraint; the section ends at a line that does not
// begin with a blank.
int MpsParser::gencons_section() {
  // Each turn reads one header and lets a reader take the lines below it. The readers return with
  // cur_ on the first line that is not theirs, so the loop needs no read of its own. It ends at a
  // keyword line or at the end of the input.
  if (int rc = ensure_col_index(); rc != 0) return rc;
  char keyword[kMpsLineSize];
  std::strcpy(keyword, cur_);
  if (!next_line()) {
    if (bad_line_) return bad_line_;
    return error_at("Error at line %d, expected general constraint:\n%s\n", keyword);
  }
  if (int rc = ensure_gencons(0); rc != 0) return rc;
  pm_->GCStart[0] = 0;
  char htext[kMpsLineSize];
  while (data_line()) {
    const int type = gencons_header_type();
    if (type < 0) return error_at("Error at line %d, unknown general constraint type:\n%s\n");
    if (type == kGenIndicator)
      return error_at("Error at line %d, parsing general constraint type not implemented:\n%s\n");
    // The name: the rest of the header after the type word (and the norm of NORM).
    const char* p = cur_ + 1;
    while (*p && !is_blank(*p)) ++p;
    while (is_blank(*p)) ++p;
    double norm = 0;
    // A norm header has the kind of norm before the name. INF in either case is kept as 1e100, any
    // other word as 0, and a number as itself.
    if (type == kGenNorm) {
      const char* f = p;
      while (*p && !is_blank(*p)) ++p;
      char field[kMpsNameSize];
      const std::size_t len = static_cast<std::size_t>(p - f);
      if (len == 0 || len >= kMpsNameSize) return line_error();
      std::memcpy(field, f, len);
      field[len] = '\0';
      if (upper(field[0]) == 'I' && upper(field[1]) == 'N' && upper(field[2]) == 'F')
        norm = 1e100;
      else if (is_letter(field[0]))
        norm = 0;
      else if (int rc = value_of(field, &norm); rc != 0)
        return rc;
      while (is_blank(*p)) ++p;
    }
    // Makes sure of the constraint slot before it is filled; the data places are asked for by the
    // readers.
    if (int rc = ensure_gencons(gc_data_); rc != 0) return rc;
    const int k = pm_->NumGenCons;
    // The name is the rest of the line, blanks included, and may be empty.
    char* name = arena_copy(env_, pm_->Names, p);
    if (!name) return out_of_memory();
    pm_->GCName[k] = name;
    pm_->GCType[k] = type;
    pm_->GCStart[k] = gc_data_;
    // For MAX and MIN the start value is the neutral one: any larger constant replaces -1e30, and
    // any smaller one replaces 1e30. For NORM this slot holds the kind of norm instead.
    pm_->GCConst[k] = type == kGenMax ? -1e30 : type == kGenNorm ? norm : 1e30;
    // Raised before the readers run, because gencons_operands() finds its constraint at NumGenCons
    // - 1.
    pm_->NumGenCons = k + 1;
    const int hline = lineno_;
    std::strcpy(htext, cur_);
    int rc = 0;
    // Relies on the order of the type codes: everything up to kGenNorm is a list of operands, and
    // the function types are what remains after PWL.
    if (type <= static_cast<int>(kGenNorm))
      rc = gencons_operands(type, hline, htext);
    else if (type == kGenPwl)
      rc = gencons_pwl();
    else
      rc = gencons_function(type);
    if (rc != 0) return rc;
    // The end of this constraint is the start of the next, so it can only be written once the
    // reader has stored its data.
    pm_->GCStart[k + 1] = gc_data_;
    if (!cur_) break;
  }
  if (bad_line_) return bad_line_;
  return 0;
}

// MAX, MIN, ABS, AND, OR, NORM: one operand per line, the resultant first.
int MpsParser::gencons_operands(int type, int hline, const char* htext) {
  const int k = pm_->NumGenCons - 1;
  const char* tname = genconstrs_type_name(static_cast<std::uint32_t>(type));
  int lines = 0;
  // Some faults show only when the list has ended and cur_ is a different line, so these messages
  // point to the saved header.
  const auto at_header = [&](const char* fmt) {
    log_printf(env_, fmt, hline, htext);
    errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", hline, htext);
    return QRX_ERROR_FILE_READ;
  };
  while (next_line() && data_line() && gencons_header_type() < 0) {
    const char* p = cur_;
    while (is_blank(*p)) ++p;
    char operand[kMpsNameSize];
    // The whole rest of the line is one operand, which allows names with blanks. It is cut to the
    // same length as the stored names, so a long name still compares equal.
    std::size_t len = std::strlen(p);
    if (len > kMpsNameSize - 1) len = kMpsNameSize - 1;
    std::memcpy(operand, p, len);
    operand[len] = '\0';
    // Tried as a column first: a column that is named like a number wins over the number.
    const int j = find_col(operand);
    if (j >= 0) {
      if (int rc = ensure_gencons(gc_data_ + 1); rc != 0) return rc;
      pm_->GCInt[gc_data_] = j;
      pm_->GCDbl[gc_data_] = 0;
      ++gc_data_;
      ++lines;
      continue;
    }
    if (!reads_as_number(operand)) return error_at("Error at line %d, unknown variable name:\n%s\n");
    if (type != kGenMax && type != kGenMin) {
      log_printf(env_, "Error at line %d, general constraint of type %s does not support constants:\n%s\n", lineno_,
                 tname, cur_);
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_);
      return QRX_ERROR_FILE_READ;
    }
    if (lines == 0)
      return error_at(
          "Error at line %d, general constraint has to start with known resultant variable, not with a constant:\n%s\n");
    double v = 0;
    if (int rc = value_of(operand, &v); rc != 0) return rc;
    double& c = pm_->GCConst[k];
    // All constants of one list shrink to a single one. MAX with the lines z, x, 3 and 7 stores
    // the columns z and x and the constant 7.
    if (type == kGenMax ? v > c : v < c) c = v;
    ++lines;
  }
  if (bad_line_) return bad_line_;
  const double c = pm_->GCConst[k];
  if (lines == 0) return at_header("Error at line %d, no variables nor constants read:\n%s\n");
  // One line is the resultant alone. MAX or MIN then needs a constant to be of use; ABS needs its
  // argument.
  if (lines == 1) {
    if (type == kGenAbs) return at_header("Error at line %d, ABS constraint without argument variable:\n%s\n");
    if ((type == kGenMax && c <= -1e30) || (type == kGenMin && c >= 1e30)) {
      log_printf(env_, "Error, read general MIN or MAX constraint with no operands and no finite constant\n");
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", hline, htext);
      return QRX_ERROR_FILE_READ;
    }
    if (std::fabs(c) >= 1e30)
      log_printf(env_, "Warning: general constraint <%s> has nothing but a resultant variable\n", pm_->GCName[k]);
    else
      log_printf(env_, "Warning: resultant variable of general constraint <%s> depends only on constants\n",
                 pm_->GCName[k]);
  }
  // The resultant and exactly one argument make two lines.
  if (type == kGenAbs && lines != 2)
    return at_header("Error at line %d, ABS constraint with multiple argument variables:\n%s\n");
  return 0;
}

// PWL: the x and y columns, then one point per line.
int MpsParser::gencons_pwl() {
  if (!next_line() || !data_line()) {
    if (bad_line_) return bad_line_;
    return error_at("Error at line %d, expecting two variable:\n%s\n");
  }
  if (split(cur_, 3) != 2) return error_at("Error at line %d, expecting two variable:\n%s\n");
  const int x = find_col(field_[0]), y = find_col(field_[1]);
  if (x < 0 || y < 0) {
    char name[kMpsNameSize];
    std::strcpy(name, field_[x < 0 ? 0 : 1]);
    return error_at("Error at line %d, unknown variable name:\n%s\n", name);
  }
  // The data of a PWL constraint begins here: x column, y column and number of points, then the x
  // values and after them the y values. gc_data_ stays unchanged until everything is in place.
  const std::int64_t p = gc_data_;
  // Points as pairs first; then the x values and the y values apart.
  std::int64_t m = 0;
  while (next_line() && data_line() && gencons_header_type() < 0) {
    if (split(cur_, 3) != 2 || !reads_as_number(field_[0]) || !reads_as_number(field_[1]))
      return error_at("Error at line %d, expecting a pair of values:\n%s\n");
    double vx = 0, vy = 0;
    if (int rc = value_of(field_[0], &vx); rc != 0) return rc;
    if (int rc = value_of(field_[1], &vy); rc != 0) return rc;
    // The first point needs p + 5 places in all and goes to p + 3 and p + 4, behind the three
    // leading places.
    if (int rc = ensure_gencons(p + 3 + 2 * (m + 1)); rc != 0) return rc;
    pm_->GCDbl[p + 3 + 2 * m] = vx;
    pm_->GCDbl[p + 4 + 2 * m] = vy;
    ++m;
  }
  if (bad_line_) return bad_line_;
  // A single point does not describe a function. cur_ may be null here if the file has ended.
  if (m < 2) {
    log_printf(env_, "Error around line %d, less than 2 points in PWL constraint or missing white space\n%s\n",
               lineno_, cur_ ? cur_ : "");
    return QRX_ERROR_FILE_READ;
  }
  if (int rc = ensure_gencons(p + 3 + 2 * m); rc != 0) return rc;
  // The pairs are spread out through a copy, since doing it in place would overwrite values not
  // yet moved. The points (1, 10), (2, 20), (3, 30) turn from 1 10 2 20 3 30 into 1 2 3 10 20 30.
  EnvBuffer<double> pairs;
  if (!pairs.alloc_zeroed(env_, static_cast<std::size_t>(2 * m))) return out_of_memory();
  std::memcpy(pairs.data(), pm_->GCDbl + p + 3, static_cast<std::size_t>(2 * m) * sizeof(double));
  for (std::int64_t t = 0; t < m; ++t) {
    pm_->GCDbl[p + 3 + t] = pairs[static_cast<std::size_t>(2 * t)];
    pm_->GCDbl[p + 3 + m + t] = pairs[static_cast<std::size_t>(2 * t + 1)];
  }
  // The integer and the double array run in parallel, and each place uses just one of them. The
  // unused halves are set to 0 so that no leftover value remains in the model.
  for (std::int64_t t = p; t < p + 3 + 2 * m; ++t) pm_->GCInt[t] = 0;
  for (std::int64_t t = p; t < p + 3; ++t) pm_->GCDbl[t] = 0;
  pm_->GCInt[p] = x;
  pm_->GCInt[p + 1] = y;
  pm_->GCInt[p + 2] = static_cast<int>(m);
  gc_data_ = p + 3 + 2 * m;
  return 0;
}

// POLY .. TAN: the options line, the x and y columns, the parameter a of EXPA, LOGA
// and POW, and the terms of POLY.
int MpsParser::gencons_function(int type) {
  const char* kSpace =
      "Error at line %d, space at beginning of line in general function constraint section missing.\n%s\n";
  char last[kMpsLineSize];
  // Kept because cur_ is null when the file ends, and the message then shows the last line that
  // was read.
  std::strcpy(last, cur_);
  // Options line.
  if (!next_line()) {
    if (bad_line_) return bad_line_;
    return error_at("Error at line %d, expecting general function options::\n%s\n", last);
  }
  if (!data_line()) return error_at(kSpace);
  double opt[3];
  int pieces = 0;
  {
    // Exactly five fields: OPTIONS, a whole number of pieces, and three numbers. The sixth is
    // asked for only to detect a surplus.
    const int n = split(cur_, 6);
    char word[8];
    int w = 0;
    for (; w < 7 && field_[0][w]; ++w) word[w] = upper(field_[0][w]);
    word[w] = '\0';
    char* end = nullptr;
    // When the field count is wrong, strtol is not called and end stays null, which fails the test
    // below. The range test comes before the cast to int.
    const long v = n == 5 ? std::strtol(field_[1], &end, 10) : 0;
    bool ok = n == 5 && std::strcmp(word, "OPTIONS") == 0 && end && *end == '\0' && end != field_[1] &&
              v >= INT32_MIN && v <= INT32_MAX;
    for (int t = 0; t < 3 && ok; ++t) ok = reads_as_number(field_[2 + t]);
    if (!ok) return error_at("Error at line %d, expecting general function options::\n%s\n");
    pieces = static_cast<int>(v);
    for (int t = 0; t < 3; ++t)
      if (int rc = value_of(field_[2 + t], &opt[t]); rc != 0) return rc;
  }
  // x and y.
  std::strcpy(last, cur_);
  if (!next_line()) {
    if (bad_line_) return bad_line_;
    return error_at("Error at line %d, expecting two variable:\n%s\n", last);
  }
  if (!data_line()) return error_at(kSpace);
  if (split(cur_, 3) != 2)
    return error_at("Error at line %d, expecting two variable in general function constraint section:\n%s\n");
  const int x = find_col(field_[0]), y = find_col(field_[1]);
  if (x < 0 || y < 0) {
    char name[kMpsNameSize];
    std::strcpy(name, field_[x < 0 ? 0 : 1]);
    return error_at("Error at line %d, unknown variable names in general function constraint section:\n%s\n", name);
  }
  double a = 0;
  // These three types have a line of their own for the parameter; for the others a stays 0.
  if (type == kGenExpA || type == kGenLogA || type == kGenPow) {
    std::strcpy(last, cur_);
    const bool have = next_line();
    if (!have && bad_line_) return bad_line_;
    if (!have || !data_line() || split(cur_, 2) != 1 || !reads_as_number(field_[0]))
      return error_at("Error at line %d, expecting function base a::\n%s\n", have ? nullptr : last);
    if (int rc = value_of(field_[0], &a); rc != 0) return rc;
  }
  // Four places hold the fixed part. The integers are x, y, the pieces and the number of
  // polynomial coefficients; the doubles are the parameter a and the three options.
  const std::int64_t p = gc_data_;
  if (int rc = ensure_gencons(p + 4); rc != 0) return rc;
  pm_->GCInt[p] = x;
  pm_->GCInt[p + 1] = y;
  pm_->GCInt[p + 2] = pieces;
  pm_->GCInt[p + 3] = 0;
  pm_->GCDbl[p] = a;
  pm_->GCDbl[p + 1] = opt[0];
  pm_->GCDbl[p + 2] = opt[1];
  pm_->GCDbl[p + 3] = opt[2];
  gc_data_ = p + 4;
  if (type != kGenPoly) {
    // The constraint is complete, so the next line is fetched for gencons_section(). The result is
    // 0 unless that line held a NUL byte.
    next_line();
    return bad_line_;
  }
  // Terms: the first power fixes the degree; every later one lies below it.
  int degree = -1;
  while (next_line() && data_line() && gencons_header_type() < 0) {
    char* end = nullptr;
    const long power = split(cur_, 3) == 2 ? std::strtol(field_[0], &end, 10) : 0;
    // The power must leave room for degree + 1 in an int, hence the limit of one less than the
    // maximum.
    if (!end || *end != '\0' || end == field_[0] || !reads_as_number(field_[1]) || power > INT32_MAX - 1)
      return error_at(
          "Error at line %d, expecting a pair of integer and float for polynom in general function constraint "
          "section:\n%s\n");
    // A negative power ends the terms; its line is read as the next header.
    if (power < 0) break;
    double c = 0;
    if (int rc = value_of(field_[1], &c); rc != 0) return rc;
    // The first term fixes the size. The coefficients are stored from the highest power down, and
    // powers not mentioned stay 0. The terms "3 2", "1 -1" and "0 5" give 2, 0, -1, 5 with a count
    // of 4.
    if (degree < 0) {
      degree = static_cast<int>(power);
      if (int rc = ensure_gencons(p + 4 + degree + 1); rc != 0) return rc;
      for (std::int64_t t = p + 4; t < p + 5 + degree; ++t) pm_->GCDbl[t] = 0, pm_->GCInt[t] = 0;
      pm_->GCInt[p + 3] = degree + 1;
      gc_data_ = p + 5 + degree;
    } else if (power >= degree) {
      return error_at("Error at line %d, wrong term order for polynomial function:\n%s\n");
    }
    // The offset from the first coefficient is how far the power lies below the degree.
    pm_->GCDbl[p + 4 + (degree - power)] = c;
  }
  return bad_line_;
}

// ---- SCENARIOS ----

int MpsParser::scenario_append(int list, int index, double value) {
  // Each kind of change is one long list across all scenarios, and ScenStart marks where a
  // scenario begins in it. Entries can therefore only be added for the scenario being read.
  std::int64_t& n = pm_->ScenLen[list];
  if (n + 1 > scen_cap_[list]) {
    const std::int64_t cap = scen_cap_[list] < 1000 ? 1000 : static_cast<std::int64_t>(static_cast<double>(n + 1) * 1.2);
    if (!marray_resize_raw(env_, pm_->ScenInd[list], cap) || !marray_resize_raw(env_, pm_->ScenVal[list], cap))
      return out_of_memory();
    scen_cap_[list] = cap;
  }
  pm_->ScenInd[list][n] = index;
  pm_->ScenVal[list][n] = value;
  ++n;
  return 0;
}

// Subsections of the scenario section.
enum ScenarioSub : int { kSubColumns = 0, kSubRhs = 1, kSubBounds = 2, kSubNone = 3 };
// Indexed by the first three subsection codes, so the order has to match them; kSubNone has no
// name.
constexpr const char* kScenarioSubName[] = {"COLUMNS", "RHS", "BOUNDS"};

// The value that leaves a scenario's bound unchanged.
constexpr double kScenUnchanged = 1e101;

int MpsParser::scenario_line(int sub) {
  if (sub == kSubColumns) {
    EntryLine e;
    double vals[2];
    int code = 0;
    if (int rc = column_line(&e, &vals[0], &vals[1], &code); rc != 0) return rc;
    // Marker lines and lines with two pairs are not allowed here, so each line changes exactly one
    // objective coefficient.
    if (code != kColEntry || e.pairs != 1)
      return error_at("Error at line %d, expected line with VarName OBJNAME Value in scenario section:\n%s\n");
    const int j = find_col(e.name);
    if (j < 0) return error_at("Error at line %d, unknown column in scenario section:\n%s\n");
    // The row has to be the objective, compared by name with row 0.
    if (std::strcmp(e.pair[0], pm_->RowName[0]) != 0)
      return error_at("Error at line %d, unexpected row in column scenario section:\n%s\n");
    return scenario_append(kScenObj, j, vals[0]);
  }
  if (sub == kSubRhs) {
    char names[2][kMpsNameSize];
    double vals[2];
    int pairs = 0;
    if (int rc = rhs_line(1, cur_, names[0], names[1], &vals[0], &vals[1], &pairs); rc != 0) return rc;
    if (pairs < 1)
      return error_at(
          "Error at line %d, expected line with RHS1 VarName Value (VarName Value) in scenario section:\n%s\n");
    for (int k = 0; k < pairs; ++k) {
      const int i = find_row(names[k]);
      if (i < 0) return error_at("Error at line %d, unknown row in scenario section:\n%s\n");
      // Objective rows and rows that became quadratic, bilinear or indicator
      // constraints have no right-hand side a scenario could change.
      if (pm_->Sense[i] == 'N' || scen_refused_[i]) return line_error();
      // Stored as the constraint's number without the objective row: row 1 becomes 0. Taking off 1
      // is enough because files with several objectives are refused before.
      if (int rc = scenario_append(kScenRHS, i - 1, vals[k]); rc != 0) return rc;
    }
    return 0;
  }
  // BOUNDS
  const char* p = cur_;
  while (is_blank(*p)) ++p;
  int type = -1;
  if (p[0] != '\0' && p[1] != '\0') {
    const char t0 = upper(p[0]), t1 = upper(p[1]);
    for (int k = 0; k <= kSI; ++k)
      if (kBndName[k][0] == t0 && kBndName[k][1] == t1) type = k;
  }
  if (type < 0) return error_at("Error at line %d, expected BOUND keyword in scenario section:\n%s\n");
  // Only bounds that change a number are allowed. The types behind PL would change the kind of the
  // column as well.
  if (type > kPL) return error_at("Error at line %d, invalid BOUND keyword in scenario section:\n%s\n");
  char names[2][kMpsNameSize];
  double vals[2] = {0, 0};
  int pairs = 0;
  int cols[2] = {-1, -1};
  if (type == kFR || type == kMI || type == kPL) {
    if (int rc = bound_name_line(cur_, true, names[0]); rc != 0) return rc;
    int j = find_col(names[0]);
    if (j < 0 && static_cast<int>(std::strlen(cur_)) > 23) {
      char cut[kMpsLineSize], again[kMpsNameSize];
      cut_at_column_23(cur_, cut);
      if (bound_name_line(cut, false, again) == 0) j = find_col(again);
    }
    if (j < 0) return error_at("Error at line %d, unknown column in scenario section:\n%s\n");
    cols[0] = j;
    pairs = 1;
  } else {
    if (int rc = rhs_line(3, cur_, names[0], names[1], &vals[0], &vals[1], &pairs); rc != 0) return rc;
    // Both columns are resolved before the first change is stored, so an unknown second name
    // leaves nothing behind from its line.
    for (int k = 0; k < pairs; ++k) {
      cols[k] = find_col(names[k]);
      if (cols[k] < 0) return error_at("Error at line %d, unknown column in scenario section:\n%s\n");
    }
  }
  const double inf = inf_;
  for (int k = 0; k < pairs; ++k) {
    const double v = vals[k];
    // Each side starts as "no change", and the type fills in one or both. FX 4 sets both to 4, MI
    // only the lower one.
    double lo = kScenUnchanged, up = kScenUnchanged;
    switch (type) {
      case kLO: lo = v; break;
      case kUP: up = v; break;
      case kFX: lo = up = v; break;
      case kFR: lo = -inf; up = inf; break;
      case kMI: lo = -inf; break;
      default: up = inf; break;  // PL
    }
    const int j = cols[k];
    unsigned char& sides = scen_sides_[j];
    // Within one BOUNDS subsection a side of a column may be set once. UP after LO is fine, while
    // FX after either is refused.
    if ((lo != kScenUnchanged && (sides & kLowerSet)) || (up != kScenUnchanged && (sides & kUpperSet)))
      return error_at("Error at line %d, column appears multiple times in scenario BOUNDS section:\n%s\n");
    if (lo != kScenUnchanged) {
      sides |= kLowerSet;
      if (int rc = scenario_append(kScenLB, j, lo); rc != 0) return rc;
    }
    if (up != kScenUnchanged) {
      sides |= kUpperSet;
      if (int rc = scenario_append(kScenUB, j, up); rc != 0) return rc;
    }
  }
  return 0;
}

int MpsParser::scenarios_section() {
  if (int rc = ensure_col_index(); rc != 0) return rc;
  // Checked first, because the rest of the section assumes that row 0 is the only objective.
  if (pm_->NumNRows > 1)
    return fail(QRX_ERROR_FILE_READ, "Error scenario feature is incompatible with multi-objective feature\n",
                "MPS reader: scenario feature is incompatible with multi-objective feature");
  int count = 0;
  {
    char* end = nullptr;
    const long v = split(cur_, 3) >= 2 ? std::strtol(field_[1], &end, 10) : 0;
    // The count is needed up front to size the arrays. It has to be a whole number of at least 1.
    if (!end || end == field_[1] || *end != '\0' || v < 1 || v > kMpsMaxCount) {
      log_printf(env_, "Error reading number of scenarios at line %d\n", lineno_);
      errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS reader: failed to read number of scenarios");
      return QRX_ERROR_FILE_READ;
    }
    count = static_cast<int>(v);
  }
  const int n = pm_->NumCols;
  // At least one place is requested, so that a file without columns does not ask for an empty
  // array.
  if (!marray_resize_raw(env_, pm_->ScenName, count) || !marray_resize_raw(env_, scen_sides_, n > 0 ? n : 1) ||
      !marray_resize_raw(env_, scen_refused_, pm_->NumRows))
    return out_of_memory();
  for (int l = 0; l < 4; ++l) {
    if (!marray_resize_raw(env_, pm_->ScenStart[l], static_cast<std::int64_t>(count) + 1)) return out_of_memory();
    for (int s = 0; s <= count; ++s) pm_->ScenStart[l][s] = 0;
  }
  for (int j = 0; j < n; ++j) scen_sides_[j] = 0;
  for (int i = 0; i < pm_->NumRows; ++i) scen_refused_[i] = 0;
  // Sections are marked only if a constraint has quadratic terms. Bilinear and indicator rows
  // follow, and scenario_line() then refuses right-hand sides for each marked row.
  if (q_constraint_seen_)
    for (int s = 0; s < q_sections_; ++s) scen_refused_[pm_->QSecRow[s]] = 1;
  for (int k = 0; k < pm_->NumBilinear; ++k) scen_refused_[pm_->BLRow[k]] = 1;
  for (int k = 0; k < pm_->NumIndicators; ++k) scen_refused_[pm_->IndRow[k]] = 1;
  pm_->NumScenarios = 0;

  int scen = 0;  // scenarios started
  int sub = kSubNone;
  bool seen[3] = {false, false, false};
  // Remembers where the lower and upper lists stood when the subsection began, so that its own
  // entries can be found again at the end.
  std::int64_t bounds_from[2] = {0, 0};  // entries of the current BOUNDS subsection
  // Clears just the columns this subsection touched instead of all of them, so many small
  // scenarios stay cheap. It depends on the codes for lower and upper bounds being next to each
  // other.
  const auto end_bounds = [&]() {
    // The sides this subsection set are free again for the next one.
    for (int l = 0; l < 2; ++l)
      for (std::int64_t e = bounds_from[l]; e < pm_->ScenLen[kScenLB + l]; ++e)
        scen_sides_[pm_->ScenInd[kScenLB + l][e]] = 0;
  };
  while (next_line()) {
    // Keyword lines: a subsection word alone, NAME with at most a name, ENDATA.
    const int nf = split(cur_, 3);
    if (nf == 0) return line_error();
    char word[kMpsNameSize];
    int w = 0;
    for (; field_[0][w]; ++w) word[w] = upper(field_[0][w]);
    word[w] = '\0';
    // Tested before the blank at the start of the line is, so an indented ENDATA ends the section
    // too. Fewer scenarios than announced is an error.
    if (std::strcmp(word, "ENDATA") == 0 && nf == 1) {
      if (sub == kSubBounds) end_bounds();
      if (scen < count) {
        log_printf(env_, "Error at line %d, missing scenarios, expected %d found %d:\n%s\n", lineno_, count, scen,
                   cur_);
        errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\n%s", lineno_, cur_);
        return QRX_ERROR_FILE_READ;
      }
      // The end of the last scenario in each list, which closes the final range between two
      // starts.
      for (int l = 0; l < 4; ++l) pm_->ScenStart[l][count] = pm_->ScenLen[l];
      pm_->NumScenarios = count;
      // keyword_is() would not recognise an indented ENDATA, so run() is told through this flag.
      ended_in_scenarios_ = true;
      return 0;
    }
    if (!data_line()) return error_at("Error at line %d, space at beginning of line in scenario section missing:\n%s\n");
    int kw = -1;
    // A subsection word counts only when it stands alone, so an entry line that begins with "RHS"
    // as a set name is still read as data.
    for (int k = 0; k < 3; ++k)
      if (nf == 1 && std::strcmp(word, kScenarioSubName[k]) == 0) kw = k;
    const bool name_line = std::strcmp(word, "NAME") == 0 && nf <= 2;
    if (name_line || kw >= 0) {
      if (sub == kSubBounds) end_bounds();
      sub = kSubNone;
    }
    if (name_line) {
      if (scen >= count) return error_at("Error at line %d, scenario section should have finished:\n%s\n");
      char* name = arena_copy(env_, pm_->Names, nf == 2 ? field_[1] : "");
      if (!name) return out_of_memory();
      pm_->ScenName[scen] = name;
      // A new scenario starts at the current end of all four lists, which also gives an empty
      // range to the kinds of change it does not use.
      for (int l = 0; l < 4; ++l) pm_->ScenStart[l][scen] = pm_->ScenLen[l];
      ++scen;
      seen[0] = seen[1] = seen[2] = false;
      continue;
    }
    if (kw >= 0) {
      // A subsection needs a scenario to belong to and may appear once in each.
      if (scen == 0 || seen[kw]) {
        char fmt[160];
        // The doubled percent signs survive this call as "%d" and "%s", which error_at() then
        // fills with the line number and the text.
        std::snprintf(fmt, sizeof fmt,
                      "Error at line %%d, scenario has multiple %s sections or missing NAME section:\n%%s\n",
                      kScenarioSubName[kw]);
        return error_at(fmt);
      }
      seen[kw] = true;
      sub = kw;
      if (sub == kSubBounds) {
        bounds_from[0] = pm_->ScenLen[kScenLB];
        bounds_from[1] = pm_->ScenLen[kScenUB];
      }
      continue;
    }
    if (sub == kSubNone) return error_at("Error at line %d, unexpected line in scenario section:\n%s\n");
    if (int rc = scenario_line(sub); rc != 0) return rc;
  }
  if (bad_line_) return bad_line_;
  log_printf(env_, "Error at line %d, end of file in scenario section\n", lineno_);
  errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS read error at line %d:\nend of file in SCENARIOS section", lineno_);
  return QRX_ERROR_FILE_READ;
}

// ---- the end ----

// The steps that follow the bound section run once, after the last section.
int MpsParser::finish() {
  // A column with just a negative upper bound would be empty with lower bound 0, so its lower
  // bound becomes minus infinity: "UP -5" alone gives everything up to -5. A lower bound that was
  // given, even 0, is kept. Waiting until now lets it come after the upper bound.
  const int n = pm_->NumCols;
  for (int j = 0; j < n; ++j)
    if (!(bound_flags_[j] & kLowerSet) && pm_->Lb[j] == 0 && pm_->Ub[j] < 0)
      pm_->Lb[j] = -inf_;
  // SOS blocks of COLUMNS: each run of consecutive columns with one code is a set.
  if (sos_blocks_ > 0 || num_sets_ > 0) {
    int sets = 0, members = 0;
    for (int j = 0; j < n; ++j) {
      if (sos_code_[j] == 0) continue;
      ++members;
      // A set begins wherever the code differs from that of the column before. The codes 0 2 2 0 2
      // give two sets, as the gap interrupts the run.
      if (j == 0 || sos_code_[j - 1] != sos_code_[j]) ++sets;
    }
    // The sets from COLUMNS come first. Those of the SOS section are shifted by these two counts,
    // set numbers and member positions alike.
    const int block_sets = sets, block_members = members;
    sets += num_sets_;
    members += num_set_members_;
    if (sets > 0) {
      if (!marray_resize_raw(env_, pm_->SOSType, sets) || !marray_resize_raw(env_, pm_->SOSStart, sets + 1) ||
          !marray_resize_raw(env_, pm_->SOSMember, members) || !marray_resize_raw(env_, pm_->SOSWeight, members))
        return out_of_memory();
      // The sets of the SOS section follow those of the COLUMNS blocks.
      for (int t = 0; t < num_sets_; ++t) {
        pm_->SOSType[block_sets + t] = set_type_[t];
        pm_->SOSStart[block_sets + t] = block_members + set_start_[t];
      }
      for (int k = 0; k < num_set_members_; ++k) {
        pm_->SOSMember[block_members + k] = set_member_[k];
        pm_->SOSWeight[block_members + k] = set_weight_[k];
      }
      int s = -1, m = 0;
      double weight = 0;
      for (int j = 0; j < n; ++j) {
        if (sos_code_[j] == 0) continue;
        if (j == 0 || sos_code_[j - 1] != sos_code_[j]) {
          ++s;
          // Even codes are type 1, odd ones type 2, as columns() built them.
          pm_->SOSType[s] = sos_code_[j] % 2 == 0 ? 1 : 2;
          pm_->SOSStart[s] = m;
          weight = 0;
        }
        pm_->SOSMember[m] = j;
        // Members from COLUMNS carry no weight of their own and are numbered 1, 2, 3 within each
        // set.
        pm_->SOSWeight[m] = ++weight;
        ++m;
      }
      pm_->SOSStart[sets] = members;
      pm_->NumSOS = sets;
      pm_->NumSOSMembers = members;
    }
  }
  // Arrays to their final length.
  if (!marray_resize_raw(env_, pm_->ColStart, static_cast<std::int64_t>(n) + 1)) return out_of_memory();
  col_cap_ = n;  // the room the shortest column array still has
  // Also gives a model without columns its one start, which add_column() never had a chance to
  // write.
  pm_->ColStart[n] = nz_;
  // The section table only matters once a section belongs to a constraint row.
  pm_->NumQSections = q_constraint_seen_ ? q_sections_ : 0;
  if (!q_constraint_seen_) {
    marray_free(env_, pm_->QSecStart);
    marray_free(env_, pm_->QSecRow);
  }
  return 0;
}

// Order matters: each step builds on the one before. The column section needs the row index,
// ranges need the right-hand sides, and the later sections need the columns that ranges add.
int MpsParser::run() {
  *pm_ = MpsParsedModel{};
  if (int rc = start(); rc != 0) return rc;
  if (int rc = header(); rc != 0) return rc;
  if (int rc = rows(); rc != 0) return rc;
  if (int rc = columns(); rc != 0) return rc;
  // Each section is tried in its fixed place, and cur_ moves on only when the keyword fits. A
  // section out of order is therefore matched by nothing and ends in the error at the bottom.
  for (int pass = 0; pass < 2; ++pass) {
    // Only the first three characters count here, so longer words that begin with RHS open the
    // section as well.
    if (cur_ && keyword_is("RHS", 3))
      if (int rc = rhs(); rc != 0) return rc;
    // The three readers for right-hand sides, ranges and bounds return 0 after a line with a NUL
    // byte, so without this test the next sections would run on a null line.
    if (bad_line_) return bad_line_;
    if (cur_ && keyword_is("RANGES", 6))
      if (int rc = ranges(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    if (cur_ && keyword_is("BOUNDS", 6))
      if (int rc = bounds(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    if (cur_ && (keyword_is("SOS", kMpsLineSize) || keyword_is("SETS", kMpsLineSize)))
      if (int rc = sos_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    // Quadratic and bilinear sections may repeat, one for each constraint, while the others are
    // taken once per pass.
    while (cur_ && quad_keyword())
      if (int rc = quad_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    while (cur_ && keyword_is("BILINEAR", kMpsLineSize))
      if (int rc = bilinear_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    if (cur_ && keyword_is("INDICATORS", kMpsLineSize))
      if (int rc = indicators_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    if (cur_ && keyword_is("PWLOBJ", kMpsLineSize))
      if (int rc = pwlobj_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    if (cur_ && keyword_is("GENCONS", kMpsLineSize))
      if (int rc = gencons_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    if (cur_ && keyword_is("SCENARIOS", kMpsLineSize))
      if (int rc = scenarios_section(); rc != 0) return rc;
    if (bad_line_) return bad_line_;
    // A model is accepted only at ENDATA. If the file just stops, cur_ is null, nothing matches,
    // and the parse fails below.
    if (cur_ && (ended_in_scenarios_ || keyword_is("ENDATA", 6))) {
      if (int rc = finish(); rc != 0) return rc;
      // Whether the program finished well does not change a complete parse.
      fopen_close_file(in_, kind_);
      // Cleared so that the destructor does not close the stream a second time.
      in_ = nullptr;
      // From here on the destructor leaves the model alone. It has to be the last step that can
      // matter, after finish() has succeeded.
      handed_over_ = true;
      return 0;
    }
    // A file may carry its SOS before its RHS: the sections are tried once more.
    if (pass == 0 && sos_blocks_ > 0 && !rhs_read_) continue;
    break;
  }
  log_printf(env_, "Error: line %d not right or no ENDATA.\n", lineno_);
  errors_printf(env_, QRX_ERROR_FILE_READ, 1, "MPS reader: line %d not right or no ENDATA", lineno_);
  return QRX_ERROR_FILE_READ;
}

}  // namespace

// *out is overwritten at the start without being freed, so it must not own anything yet. After a 0
// the caller owns the model and releases it with mpsrw_free_parsed(); after an error it has been
// left empty.
int mpsrw_parse_file(SolverEnv* env, const char* path, double infinity, MpsParsedModel* out) {
  MpsParser parser(env, path, infinity, out);
  return parser.run();
}
