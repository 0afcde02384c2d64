// OPB files: the reader (a lexer over pieces of at most 999 characters, a term grammar
// and the model build) and the writer of binary linear models.
//
// Reading: every distinct product of literals becomes a binary "r%d" tied to its
// literals by one '>' row and one '<' row per literal; ~x is read as 1 - x. Product
// variables go behind the others, their rows behind the file's constraints. The
// objective constant that negated literals leave (of either sign) is carried by a
// variable "objconstant" fixed at 1, so that the model's objective is the file's.
//
// Writing: the objective in minimisation form, then each row as ">=" (or "=") with
// integral numbers as "%d". OPB has no constants and no bounds: a constant is written
// on a variable of its own that a row fixes at 1, and a binary whose bounds exclude a
// value gets a row that excludes it, so that reading the file back keeps the model's
// optimum.
#include "io/opb.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "io/fopen.h"
#include "io/gfile.h"
#include "io/io.h"
#include "io/lp.h"
#include "io/writenames.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/strhash.h"

namespace {

constexpr int kPieceMax = 999;      // characters per piece of a line
constexpr int kTokenMax = 64;       // characters per word
constexpr int kRing = 10;           // tokens read ahead
constexpr double kTinyCoef = 1e-10; // row coefficients at most this are dropped
constexpr double kRhsLimit = 1e100;
constexpr std::uint32_t kProductBuckets = 131071;
constexpr int kCountLimit = 2000000000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The whole word as a number.
bool read_number(const char* s, double* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool starts_digit(const char* s) { return std::isdigit(static_cast<unsigned char>(s[0])) != 0; }

// ---------------------------------------------------------------- the lexer

class OpbLexer {
 public:
  OpbLexer(SolverEnv* env, std::FILE* f) : env_(env), f_(f) {}

  // The k-th token not yet consumed (k < kRing), NULL at the end of the input or
  // after a failure (failed() tells which).
  const char* peek(int k) {
    while (count_ <= k) {
      char* slot = ring_[(head_ + count_) % kRing];
      if (!next_word(slot)) return nullptr;
      ++count_;
    }
    return ring_[(head_ + k) % kRing];
  }
  void consume() {
    head_ = (head_ + 1) % kRing;
    --count_;
  }
  // The first token loses its first n characters (the rest stays a token).
  void trim_front(int n) {
    char* t = ring_[head_];
    std::memmove(t, t + n, std::strlen(t + n) + 1);
  }
  bool failed() const { return failed_; }
  int line_ends() const { return lines_; }
  const char* message() const { return msg_; }
  void fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (failed_) return;
    failed_ = true;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, ap);
    va_end(ap);
  }
  // The tokens read ahead, each followed by a blank, until 45 characters are gathered.
  void neighbours(char* out, std::size_t cap) const {
    std::size_t n = 0;
    out[0] = '\0';
    for (int k = 0; k < count_ && n < 45; ++k) {
      const int w = std::snprintf(out + n, cap - n, "%s ", ring_[(head_ + k) % kRing]);
      if (w < 0 || static_cast<std::size_t>(w) >= cap - n) break;
      n += static_cast<std::size_t>(w);
    }
  }

 private:
  // The next piece of the current line (the carried-over text first), or of the next
  // line. False at the end of the input or on failure.
  bool read_piece() {
    if (carry_len_ == 0 && eof_) return false;
    std::memcpy(buf_, carry_, static_cast<std::size_t>(carry_len_));
    len_ = carry_len_;
    carry_len_ = 0;
    pos_ = 0;
    ends_line_ = false;
    int c = 0;
    while (len_ < kPieceMax && (c = std::getc(f_)) != EOF && c != '\n') buf_[len_++] = static_cast<char>(c);
    if (c == '\n') {
      ends_line_ = true;
    } else if (c == EOF) {
      eof_ = true;
      if (len_ == 0) return false;
    } else {
      // The piece is full: its line goes on unless a line end follows now.
      c = std::getc(f_);
      if (c == '\n') {
        ends_line_ = true;
      } else {
        if (c == EOF) {
          eof_ = true;
        } else {
          std::ungetc(c, f_);
        }
        if (!eof_) {
          int cut = len_ - 1;
          while (cut >= 0 && !is_blank(buf_[cut])) --cut;
          if (cut < 0) {
            fail("unreadable line (line to long without any space)");
            return false;
          }
          carry_len_ = len_ - cut - 1;
          std::memcpy(carry_, buf_ + cut + 1, static_cast<std::size_t>(carry_len_));
          len_ = cut;
        }
      }
    }
    return true;
  }

  // Drops the rest of the line that holds the current piece.
  void skip_line() {
    pos_ = len_;
    if (ends_line_ || eof_) return;
    carry_len_ = 0;
    int c;
    while ((c = std::getc(f_)) != EOF && c != '\n') {
    }
    if (c == EOF) {
      eof_ = true;
    } else {
      ends_line_ = true;
    }
  }

  // Header words in a comment line before the first token: each a word, "=", blanks and
  // a value; the values only size a reader, so one that is no number is skipped.
  void scan_header(const char* p, const char* end) {
    static constexpr const char* kWords[] = {"#variable", "#constraint", "#product", "sizeproduct"};
    int in_line = 0;
    while (header_pairs_ < 4) {
      while (p < end && is_blank(*p)) ++p;
      int found = -1;
      for (int w = 0; w < 4 && found < 0; ++w) {
        const std::size_t n = std::strlen(kWords[w]);
        if (static_cast<std::size_t>(end - p) > n && strncasecmp(p, kWords[w], n) == 0 && p[n] == '=')
          found = w;
      }
      if (found < 0) break;
      p += std::strlen(kWords[found]) + 1;
      while (p < end && is_blank(*p)) ++p;
      const char* v = p;
      while (p < end && !is_blank(*p) && *p != '#') ++p;
      char value[kTokenMax + 1];
      const auto n = std::min<std::ptrdiff_t>(p - v, kTokenMax);
      std::memcpy(value, v, static_cast<std::size_t>(n));
      value[n] = '\0';
      double x;
      if (!read_number(value, &x)) log_printf(env_, "Warning: skipping invalid initial commit line\n");
      ++header_pairs_;
      ++in_line;
    }
    while (p < end && is_blank(*p)) ++p;
    if (in_line >= 2 && p == end) header_pairs_ = 4;
  }

  bool next_word(char* out) {
    for (;;) {
      if (failed_) return false;
      if (pos_ >= len_) {
        if (ends_line_) {
          ++lines_;
          ends_line_ = false;
        }
        if (!read_piece()) return false;
        continue;
      }
      const char c = buf_[pos_];
      if (is_blank(c)) {
        ++pos_;
        continue;
      }
      if (c == '*') {
        if (!started_ && header_pairs_ < 4) scan_header(buf_ + pos_ + 1, buf_ + len_);
        skip_line();
        continue;
      }
      started_ = true;
      if (c == ';') {
        ++pos_;
        std::strcpy(out, ";");
        return true;
      }
      const int start = pos_;
      while (pos_ < len_ && !is_blank(buf_[pos_]) && buf_[pos_] != ';') ++pos_;
      const int n = pos_ - start;
      if (n > kTokenMax) {
        fail("Token contains more than %d characters", kTokenMax);
        return false;
      }
      std::memcpy(out, buf_ + start, static_cast<std::size_t>(n));
      out[n] = '\0';
      return true;
    }
  }

  SolverEnv* env_;
  std::FILE* f_;
  char buf_[kPieceMax + 1];
  char carry_[kPieceMax + 1];
  int len_ = 0, pos_ = 0, carry_len_ = 0;
  bool ends_line_ = false, eof_ = false, started_ = false, failed_ = false;
  int header_pairs_ = 0;
  int lines_ = 0;
  char ring_[kRing][kTokenMax + 1] = {};
  int head_ = 0, count_ = 0;
  char msg_[256] = "";
};

// ---------------------------------------------------------------- the parser

struct Literal {
  int var;
  int neg;
};
struct Term {
  int var;
  int neg;
  double coef;
};

class OpbParser {
 public:
  OpbParser(SolverEnv* env, OpbLexer& lx)
      : env_(env), lx_(lx), vname_(EnvAllocator<const char*>(env)), obj_(EnvAllocator<double>(env)),
        product_rank_(EnvAllocator<int>(env)), prod_var_(EnvAllocator<int>(env)),
        prod_start_(1, 0, EnvAllocator<int>(env)), prod_lit_(EnvAllocator<Literal>(env)),
        bucket_(EnvAllocator<int>(env)), prod_next_(EnvAllocator<int>(env)), row_start_(1, 0, EnvAllocator<std::int64_t>(env)),
        row_ind_(EnvAllocator<int>(env)), row_val_(EnvAllocator<double>(env)), row_sense_(EnvAllocator<char>(env)),
        row_rhs_(EnvAllocator<double>(env)), terms_(EnvAllocator<Term>(env)), lits_(EnvAllocator<Literal>(env)),
        place_(EnvAllocator<int>(env)) {
    names_ = malloc_arena_create(env, 1 << 16);
    if (!names_ || strhash_create(env, utility_next_prime(500), 1, &index_) != 0) {
      malloc_arena_free(env, &names_);
      throw std::bad_alloc();
    }
  }
  ~OpbParser() {
    strhash_free(env_, &index_);
    malloc_arena_free(env_, &names_);
  }
  OpbParser(const OpbParser&) = delete;
  OpbParser& operator=(const OpbParser&) = delete;

  // The whole file: 0, or 10012 with the lexer's message set.
  int parse() {
    const char* t = lx_.peek(0);
    if (t && strncasecmp(t, "min:", 4) == 0) {
      if (t[4]) {
        lx_.trim_front(4);
      } else {
        lx_.consume();
      }
      if (int rc = expression("the objective"); rc != 0) return rc;
      const char* end = lx_.peek(0);
      if (!end || std::strcmp(end, ";") != 0) return format_error("missing end character ';' of objective");
      lx_.consume();
      for (const Term& term : terms_) {
        if (term.neg) {
          objcon_ += term.coef;
          obj_[static_cast<std::size_t>(term.var)] -= term.coef;
        } else {
          obj_[static_cast<std::size_t>(term.var)] += term.coef;
        }
      }
    }
    while (lx_.peek(0)) {
      if (int rc = constraint(); rc != 0) return rc;
    }
    return lx_.failed() ? QRX_ERROR_FILE_READ : 0;
  }

  // The model of what was read; 0 or the loader's code.
  int build(SolverModel** out);

 private:
  int format_error(const char* text) {
    lx_.fail("%s", text);
    return QRX_ERROR_FILE_READ;
  }
  int end_of_input() { return lx_.failed() ? QRX_ERROR_FILE_READ : 0; }

  int variable(const char* name) {
    const int found = strhash_lookup(index_, name);
    if (found >= 0) return found;
    return new_variable(name, -1);
  }
  int new_variable(const char* name, int product) {
    if (obj_.size() >= static_cast<std::size_t>(kCountLimit)) throw std::bad_alloc();
    const std::size_t n = std::strlen(name) + 1;
    auto* stored = static_cast<char*>(malloc_arena_alloc(env_, names_, static_cast<std::int64_t>(n)));
    if (!stored) throw std::bad_alloc();
    std::memcpy(stored, name, n);
    const int j = static_cast<int>(obj_.size());
    vname_.push_back(stored);
    obj_.push_back(0.0);
    product_rank_.push_back(product);
    // Product names are not looked up: a file's own "r0" stays a variable of its own.
    if (product < 0 && strhash_insert(env_, index_, stored, j) != 0) throw std::bad_alloc();
    return j;
  }

  int literal(const char* word, const char* where) {
    const bool neg = word[0] == '~';
    const char* name = neg ? word + 1 : word;
    if (!*name) {
      lx_.fail("Malformed term in expression in %s", where);
      return QRX_ERROR_FILE_READ;
    }
    if (starts_digit(name)) log_printf(env_, "Warning: variable name <%s> starts with a number\n", name);
    lits_.push_back({variable(name), neg ? 1 : 0});
    return 0;
  }

  // The variable of the product of lits_ (sorted here), created when new.
  int product() {
    std::sort(lits_.begin(), lits_.end(),
              [](const Literal& a, const Literal& b) { return a.var != b.var ? a.var < b.var : a.neg < b.neg; });
    std::uint32_t h = 0;
    for (const Literal& l : lits_)
      h = h * 1001003u + (l.neg ? 2000000000u - static_cast<std::uint32_t>(l.var) : static_cast<std::uint32_t>(l.var));
    h += 536870912u * static_cast<std::uint32_t>(lits_.size());
    if (bucket_.empty()) bucket_.assign(kProductBuckets, -1);
    const std::uint32_t b = h % kProductBuckets;
    for (int p = bucket_[b]; p >= 0; p = prod_next_[static_cast<std::size_t>(p)]) {
      const int s = prod_start_[static_cast<std::size_t>(p)], e = prod_start_[static_cast<std::size_t>(p) + 1];
      if (static_cast<std::size_t>(e - s) != lits_.size()) continue;
      if (std::equal(lits_.begin(), lits_.end(), prod_lit_.begin() + s,
                     [](const Literal& x, const Literal& y) { return x.var == y.var && x.neg == y.neg; }))
        return prod_var_[static_cast<std::size_t>(p)];
    }
    const int p = static_cast<int>(prod_var_.size());
    if (prod_lit_.size() + lits_.size() >= static_cast<std::size_t>(kCountLimit)) throw std::bad_alloc();
    char name[24];
    std::snprintf(name, sizeof name, "r%d", p);
    const int z = new_variable(name, p);
    prod_var_.push_back(z);
    prod_lit_.insert(prod_lit_.end(), lits_.begin(), lits_.end());
    prod_start_.push_back(static_cast<int>(prod_lit_.size()));
    prod_next_.push_back(bucket_[b]);
    bucket_[b] = p;
    return z;
  }

  // One expression into terms_: terms up to ';', a relation or the end of the input.
  int expression(const char* where) {
    terms_.clear();
    for (;;) {
      const char* t = lx_.peek(0);
      if (!t) return end_of_input();
      if (std::strchr(";<=>", t[0])) return 0;
      double coef = 1.0, v;
      bool have_coef = false;
      lits_.clear();
      if (t[0] == '+' || t[0] == '-') {
        const double sign = t[0] == '-' ? -1.0 : 1.0;
        if (t[1] && starts_digit(t + 1)) {
          if (!read_number(t, &coef)) return malformed(where);
          have_coef = true;
          lx_.consume();
        } else if (t[1]) {
          char word[kTokenMax + 1];
          std::strcpy(word, t + 1);
          lx_.consume();
          coef = sign;
          if (int rc = literal(word, where); rc != 0) return rc;
        } else {
          lx_.consume();
          coef = sign;
          const char* c = lx_.peek(0);
          if (c && starts_digit(c) && read_number(c, &v)) {
            coef = sign * v;
            have_coef = true;
            lx_.consume();
          }
        }
      } else if (starts_digit(t) && read_number(t, &v)) {
        coef = v;
        have_coef = true;
        lx_.consume();
      }
      for (;;) {
        const char* w = lx_.peek(0);
        if (!w) {
          if (lx_.failed()) return QRX_ERROR_FILE_READ;
          break;
        }
        if (std::strchr(";<=>+-", w[0]) || (starts_digit(w) && read_number(w, &v))) break;
        char word[kTokenMax + 1];
        std::strcpy(word, w);
        lx_.consume();
        if (int rc = literal(word, where); rc != 0) return rc;
      }
      if (lits_.empty()) {
        if (have_coef) return malformed(where);
        return format_error("found empty expression or single constant where a weighted sum was expected");
      }
      if (coef == 0.0) continue;
      if (lits_.size() == 1) {
        terms_.push_back({lits_[0].var, lits_[0].neg, coef});
      } else {
        terms_.push_back({product(), 0, coef});
      }
    }
  }
  int malformed(const char* where) {
    lx_.fail("Malformed term in expression in %s", where);
    return QRX_ERROR_FILE_READ;
  }

  // One constraint: expression, relation, right-hand side, ';'.
  int constraint() {
    if (int rc = expression("one constraint"); rc != 0) return rc;
    const char* op = lx_.peek(0);
    if (!op) {
      if (lx_.failed()) return QRX_ERROR_FILE_READ;
      return format_error("Incomplete constraint");
    }
    if (terms_.empty() && std::strcmp(op, ";") == 0) {
      log_printf(env_, "Warning: skipping empty constraint in inputfile\n");
      lx_.consume();
      return 0;
    }
    if (!std::strchr("<=>", op[0])) return format_error("Incomplete constraint");
    const char sense = op[0];
    // "=", "<=" and ">=" may carry the number; '<' or '>' without '=' stands alone.
    const char* attached = op[0] == '=' ? op + 1 : op[1] == '=' ? op + 2 : "";
    double rhs = 0.0;
    if (*attached) {
      char word[kTokenMax + 1];
      std::strcpy(word, attached);
      lx_.consume();
      if (!read_number(word, &rhs)) return format_error("Unrecognized constraint RHS");
    } else {
      lx_.consume();
      double sign = 1.0;
      const char* w = lx_.peek(0);
      if (w && (std::strcmp(w, "+") == 0 || std::strcmp(w, "-") == 0)) {
        sign = w[0] == '-' ? -1.0 : 1.0;
        lx_.consume();
        w = lx_.peek(0);
      }
      if (!w && lx_.failed()) return QRX_ERROR_FILE_READ;
      if (!w || !read_number(w, &rhs)) return format_error("Unrecognized constraint RHS");
      lx_.consume();
      rhs *= sign;
    }
    const char* end = lx_.peek(0);
    if (!end && lx_.failed()) return QRX_ERROR_FILE_READ;
    if (!end || std::strcmp(end, ";") != 0) return format_error("missing end character ';' of constraint");
    lx_.consume();
    // ~x is 1 - x; a variable met twice adds into its first place; tiny values go.
    if (row_sense_.size() >= static_cast<std::size_t>(kCountLimit)) throw std::bad_alloc();
    if (place_.size() < obj_.size()) place_.resize(obj_.size(), -1);
    const std::size_t first = row_ind_.size();
    for (const Term& t : terms_) {
      const double a = t.neg ? -t.coef : t.coef;
      if (t.neg) rhs -= t.coef;
      int& at = place_[static_cast<std::size_t>(t.var)];
      if (at >= 0) {
        row_val_[first + static_cast<std::size_t>(at)] += a;
      } else {
        at = static_cast<int>(row_ind_.size() - first);
        row_ind_.push_back(t.var);
        row_val_.push_back(a);
      }
    }
    std::size_t keep = first;
    for (std::size_t k = first; k < row_ind_.size(); ++k) {
      place_[static_cast<std::size_t>(row_ind_[k])] = -1;
      if (std::fabs(row_val_[k]) <= kTinyCoef) continue;
      row_ind_[keep] = row_ind_[k];
      row_val_[keep++] = row_val_[k];
    }
    row_ind_.resize(keep);
    row_val_.resize(keep);
    row_start_.push_back(static_cast<std::int64_t>(keep));
    row_sense_.push_back(sense);
    row_rhs_.push_back(std::clamp(rhs, -kRhsLimit, kRhsLimit));
    return 0;
  }

  void add_row(char sense, double rhs) {
    row_start_.push_back(static_cast<std::int64_t>(row_ind_.size()));
    row_sense_.push_back(sense);
    row_rhs_.push_back(rhs);
  }

  SolverEnv* env_;
  OpbLexer& lx_;
  Arena* names_ = nullptr;
  StrHash* index_ = nullptr;
  EnvVector<const char*> vname_;
  EnvVector<double> obj_;
  EnvVector<int> product_rank_;  // per variable: its product's number, -1 for a named one
  double objcon_ = 0.0;
  EnvVector<int> prod_var_;
  EnvVector<int> prod_start_;
  EnvVector<Literal> prod_lit_;
  EnvVector<int> bucket_;
  EnvVector<int> prod_next_;
  EnvVector<std::int64_t> row_start_;
  EnvVector<int> row_ind_;
  EnvVector<double> row_val_;
  EnvVector<char> row_sense_;
  EnvVector<double> row_rhs_;
  EnvVector<Term> terms_;
  EnvVector<Literal> lits_;
  EnvVector<int> place_;
};

int OpbParser::build(SolverModel** out) {
  // Named variables keep their order; products follow in creation order.
  const std::size_t n_read = obj_.size();
  EnvVector<int> order(n_read, 0, EnvAllocator<int>(env_));
  int named = 0;
  for (std::size_t j = 0; j < n_read; ++j)
    if (product_rank_[j] < 0) order[j] = named++;
  for (std::size_t j = 0; j < n_read; ++j)
    if (product_rank_[j] >= 0) order[j] = named + product_rank_[j];
  for (int& j : row_ind_) j = order[static_cast<std::size_t>(j)];
  // z >= sum of the literals - (k - 1), and z <= each literal; ~x reads 1 - x.
  const std::size_t n_prod = prod_var_.size();
  for (std::size_t p = 0; p < n_prod; ++p) {
    const int z = order[static_cast<std::size_t>(prod_var_[p])];
    const int s = prod_start_[p], e = prod_start_[p + 1];
    int negs = 0;
    row_ind_.push_back(z);
    row_val_.push_back(1.0);
    for (int k = s; k < e; ++k) {
      const Literal& l = prod_lit_[static_cast<std::size_t>(k)];
      row_ind_.push_back(order[static_cast<std::size_t>(l.var)]);
      row_val_.push_back(l.neg ? 1.0 : -1.0);
      negs += l.neg;
    }
    add_row('>', 1.0 - (e - s) + negs);
    for (int k = s; k < e; ++k) {
      const Literal& l = prod_lit_[static_cast<std::size_t>(k)];
      row_ind_.push_back(z);
      row_val_.push_back(1.0);
      row_ind_.push_back(order[static_cast<std::size_t>(l.var)]);
      row_val_.push_back(l.neg ? 1.0 : -1.0);
      add_row('<', l.neg ? 1.0 : 0.0);
    }
  }
  // Rows of products with a repeated literal hold that variable twice: add them up.
  const int n = static_cast<int>(n_read) + (objcon_ != 0.0 ? 1 : 0);
  const int m = static_cast<int>(row_sense_.size());
  EnvVector<double> obj(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env_));
  EnvVector<const char*> names(static_cast<std::size_t>(n), nullptr, EnvAllocator<const char*>(env_));
  for (std::size_t j = 0; j < n_read; ++j) {
    obj[static_cast<std::size_t>(order[j])] = obj_[j];
    names[static_cast<std::size_t>(order[j])] = vname_[j];
  }
  EnvVector<double> lb(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env_));
  EnvVector<double> ub(static_cast<std::size_t>(n), 1.0, EnvAllocator<double>(env_));
  EnvVector<char> vtype(static_cast<std::size_t>(n), 'B', EnvAllocator<char>(env_));
  if (objcon_ != 0.0) {
    obj[n_read] = objcon_;
    names[n_read] = "objconstant";
    lb[n_read] = 1.0;
  }
  // Column-wise copy; a variable twice in a row is added into one entry.
  EnvVector<std::int64_t> cbeg(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<std::int64_t>(env_));
  EnvVector<int> last_row(static_cast<std::size_t>(n), -1, EnvAllocator<int>(env_));
  for (int i = 0; i < m; ++i)
    for (std::int64_t k = row_start_[static_cast<std::size_t>(i)]; k < row_start_[static_cast<std::size_t>(i) + 1]; ++k) {
      const auto j = static_cast<std::size_t>(row_ind_[static_cast<std::size_t>(k)]);
      if (last_row[j] == i) continue;
      last_row[j] = i;
      ++cbeg[j + 1];
    }
  for (int j = 0; j < n; ++j) cbeg[static_cast<std::size_t>(j) + 1] += cbeg[static_cast<std::size_t>(j)];
  const auto nnz = static_cast<std::size_t>(cbeg[static_cast<std::size_t>(n)]);
  EnvVector<int> cind(nnz, 0, EnvAllocator<int>(env_));
  EnvVector<double> cval(nnz, 0.0, EnvAllocator<double>(env_));
  EnvVector<std::int64_t> fill(cbeg.begin(), cbeg.end() - 1, EnvAllocator<std::int64_t>(env_));
  std::fill(last_row.begin(), last_row.end(), -1);
  for (int i = 0; i < m; ++i)
    for (std::int64_t k = row_start_[static_cast<std::size_t>(i)]; k < row_start_[static_cast<std::size_t>(i) + 1]; ++k) {
      const auto j = static_cast<std::size_t>(row_ind_[static_cast<std::size_t>(k)]);
      const double a = row_val_[static_cast<std::size_t>(k)];
      if (last_row[j] == i) {
        cval[static_cast<std::size_t>(fill[j] - 1)] += a;
        continue;
      }
      last_row[j] = i;
      cind[static_cast<std::size_t>(fill[j])] = i;
      cval[static_cast<std::size_t>(fill[j]++)] = a;
    }
  EnvVector<int> clen(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env_));
  for (int j = 0; j < n; ++j)
    clen[static_cast<std::size_t>(j)] = static_cast<int>(cbeg[static_cast<std::size_t>(j) + 1] - cbeg[static_cast<std::size_t>(j)]);
  return model_load_quiet(env_, out, 1, 1, nullptr, n, m, 1, 0.0, obj.data(), row_sense_.data(), row_rhs_.data(),
                          cbeg.data(), clen.data(), cind.data(), cval.data(), lb.data(), ub.data(), vtype.data(), 0,
                          nullptr, nullptr, nullptr, names.data(), nullptr, 1);
}

class InputFile {
 public:
  ~InputFile() { close(); }
  int close() {
    const int rc = file ? fopen_close_file(file, kind) : 0;
    file = nullptr;
    return rc;
  }
  std::FILE* file = nullptr;
  char kind = 'f';
};

void report_format_error(SolverEnv* env, const OpbLexer* lx, const char* path, const char* message) {
  const int line = lx ? lx->line_ends() : 0;
  log_printf(env, "Error reading OPB format file %s at line %d\n", path, line);
  if (message && message[0]) log_printf(env, "%s\n", message);
  char around[400] = "";
  if (lx) lx->neighbours(around, sizeof around);
  log_printf(env, "Neighboring tokens: \" %s\"\n", around);
  log_printf(env, "\n");
  errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error reading OPB format file %s at line %d: %s", path, line,
                message ? message : "");
}

SolverModel* read_model(SolverEnv* env, const char* path) {
  InputFile in;
  char msg[512] = "";
  in.file = fopen_open_file(path, "r", &in.kind, msg);
  if (!in.file) {
    if (!msg[0]) std::snprintf(msg, sizeof msg, "Unable to open file '%s'", path);
    report_format_error(env, nullptr, path, msg);
    return nullptr;
  }
  OpbLexer lx(env, in.file);
  OpbParser parser(env, lx);
  int rc = parser.parse();
  if (rc == QRX_ERROR_FILE_READ) {
    report_format_error(env, &lx, path, lx.message());
    return nullptr;
  }
  // A decompression that failed part way shows at the close, before anything is built.
  if (in.close() != 0) {
    report_format_error(env, &lx, path, "Unable to read the file to its end");
    return nullptr;
  }
  SolverModel* model = nullptr;
  rc = parser.build(&model);
  if (rc == QRX_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  return rc == 0 ? model : nullptr;
}

// ---------------------------------------------------------------- the writer

// "x" and one or more digits; *number its value (capped).
bool default_shaped(const char* s, long long* number) {
  if (!s || s[0] != 'x' || !s[1]) return false;
  long long v = 0;
  for (const char* p = s + 1; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    v = std::min<long long>(v * 10 + (*p - '0'), 1LL << 40);
  }
  *number = v;
  return true;
}

// Quadratic and piecewise-linear objective terms have no form in the file; writing the
// linear part alone would change the model, so they are refused with the rest.
bool nonlinear_objective(const ModelData* d) {
  if (d->NumQNZs > 0) return true;
  if (!d->PWLCount) return false;
  for (int j = 0; j < d->NumVars; ++j)
    if (d->PWLCount[j] > 0) return true;
  return false;
}

bool integral(double x) { return x == std::floor(x); }

class OpbWriter {
 public:
  OpbWriter(SolverModel* model, const char* path)
      : model_(model), env_(model->Env), d_(model->Data), path_(path), names_(model),
        row_start_(EnvAllocator<std::int64_t>(model->Env)), row_col_(EnvAllocator<int>(model->Env)),
        row_val_(EnvAllocator<double>(model->Env)) {}
  ~OpbWriter() {
    if (out_) gfile_close(env_, out_);
  }
  OpbWriter(const OpbWriter&) = delete;
  OpbWriter& operator=(const OpbWriter&) = delete;

  int run(int* opened) {
    const bool had_names = d_->VarNames != nullptr;
    if (int rc = names_.check(1, 0, 0, 0, 0); rc != 0) return rc;
    own_names_ = d_->VarNames != nullptr;
    long long largest = d_->NumVars;
    for (int j = 0; j < d_->NumVars && own_names_; ++j) {
      long long v = 0;
      own_names_ = default_shaped(d_->VarNames[j], &v);
      largest = std::max(largest, v);
    }
    if (had_names && !own_names_) log_printf(env_, "Warning: default variable names used to write opb file\n");
    constant_name_ = largest + 1;
    build_rows();
    out_ = gfile_open_write(nullptr, model_, path_);
    if (!out_) {
      errors_printf(env_, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path_);
      return QRX_ERROR_FILE_WRITE;
    }
    *opened = 1;
    // The format has "min:" only: a maximisation is written as the minimisation of
    // the negated objective, and reads back so.
    if (d_->ObjSense == -1)
      log_printf(env_, "Warning: maximization written as minimization of the negated objective in opb file\n");
    objective();
    constraints();
    OutStream* out = out_;
    out_ = nullptr;
    return gfile_close_after(env_, out, path_, 0);
  }

 private:
  const char* name(int j) {
    if (own_names_) return d_->VarNames[j];
    std::snprintf(name_, sizeof name_, "x%d", j + 1);
    return name_;
  }
  // A signed term: sign (unless first and positive), coefficient and name.
  void term(bool sign_first, double value, const char* text) {
    const bool plus = value > 0 || (value == 0 && sign_first);
    char coef[100], piece[200];
    opb_format_number(coef, std::fabs(value));
    if (plus && !sign_first)
      std::snprintf(piece, sizeof piece, " %s %s", coef, text);
    else
      std::snprintf(piece, sizeof piece, " %s %s %s", plus ? "+" : "-", coef, text);
    lp_write_wrapped(out_, &col_, piece);
  }
  void row_end(const char* relation, double rhs) {
    char num[100];
    opb_format_number(num, rhs);
    gfile_printf(out_, " %s %s ;\n", relation, num);
  }

  void build_rows() { lp_caller_rows(d_, row_start_, row_col_, row_val_); }

  void objective() {
    gfile_printf(out_, "min: ");
    col_ = 0;
    bool warned = false;
    for (int j = 0; j < d_->NumVars; ++j) {
      const double c = d_->Obj[j];
      if (c == 0.0 && d_->ColLen[j] > 0) continue;
      if (!integral(c) && !warned) {
        log_printf(env_, "Warning: printing non-integral value in objective in opb format\n");
        warned = true;
      }
      term(true, c, name(j));
    }
    if (std::fabs(d_->ObjCon) > 1e-10) {
      char constant[32];
      std::snprintf(constant, sizeof constant, "x%lld", constant_name_);
      term(true, d_->ObjCon, constant);
    }
    gfile_printf(out_, " ;\n");
  }

  void constraints() {
    bool warned_coef = false, warned_rhs = false;
    for (int i = 0; i < d_->NumConstrs; ++i) {
      const char sense = d_->Sense[i];
      const double rhs = d_->GreaterRows == 1 && sense == '>' ? -d_->Rhs[i] : d_->Rhs[i];
      // '<' rows are written negated as ">=".
      const double m = sense == '<' ? -1.0 : 1.0;
      col_ = 0;
      const auto b = static_cast<std::size_t>(row_start_[static_cast<std::size_t>(i)]);
      const auto e = static_cast<std::size_t>(row_start_[static_cast<std::size_t>(i) + 1]);
      for (std::size_t p = b; p < e; ++p) {
        const double v = m * row_val_[p];
        if (!integral(v) && !warned_coef) {
          log_printf(env_, "Warning: printing non-integral value in constraint in opb format\n");
          warned_coef = true;
        }
        term(p != b, v, name(row_col_[p]));
      }
      if (!integral(m * rhs) && !warned_rhs) {
        log_printf(env_, "Warning: printing non-integral right hand side in constraint in opb format\n");
        warned_rhs = true;
      }
      row_end(sense == '=' ? "=" : ">=", m * rhs);
    }
    // What the format has no words for, as rows: bounds that exclude a value, and the
    // objective constant's own variable fixed at 1.
    // 0 is out when lb > 0 or ub < 0, 1 when ub < 1 or lb > 1 (both: no value left).
    for (int j = 0; j < d_->NumVars; ++j) {
      if (d_->Lb[j] > 0.0 || d_->Ub[j] < 0.0) {
        col_ = 0;
        term(false, 1.0, name(j));
        row_end(">=", 1.0);
      }
      if (d_->Ub[j] < 1.0 || d_->Lb[j] > 1.0) {
        col_ = 0;
        term(false, -1.0, name(j));
        row_end(">=", 0.0);
      }
    }
    if (std::fabs(d_->ObjCon) > 1e-10) {
      char constant[32];
      std::snprintf(constant, sizeof constant, "x%lld", constant_name_);
      col_ = 0;
      term(false, 1.0, constant);
      row_end("=", 1.0);
    }
  }

  SolverModel* model_;
  SolverEnv* env_;
  ModelData* d_;
  const char* path_;
  OutStream* out_ = nullptr;
  WriteNames names_;
  bool own_names_ = false;
  long long constant_name_ = 0;
  int col_ = 0;
  char name_[32];
  EnvVector<std::int64_t> row_start_;
  EnvVector<int> row_col_;
  EnvVector<double> row_val_;
};

}  // namespace

void opb_format_number(char* out, double x) {
  if (integral(x) && std::fabs(x) < 2147483648.0) {
    const int i = static_cast<int>(x);
    if (static_cast<double>(static_cast<float>(i)) == x) {
      std::snprintf(out, 100, "%d", i);
      return;
    }
  }
  lp_format_value(out, x, std::numeric_limits<double>::infinity());
  const double back = std::strtod(out, nullptr);
  if (back == 1.0) {
    std::strcpy(out, "1");
  } else if (back == -1.0) {
    std::strcpy(out, "-1");
  } else if (back == 0.0) {
    std::strcpy(out, "0");
  }
}

SolverModel* opb_read_model(SolverEnv* env, const char* path) {
  try {
    return read_model(env, path);
  } catch (const std::bad_alloc&) {
    errors_printf(env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory in OPB reader");
    return nullptr;
  }
}

int opb_write_model(SolverModel* model, const char* path, int* opened) {
  const ModelData* d = model->Data;
  if (d->NumSOS > 0 || d->NumQConstrs > 0 || d->NumBilinear > 0 || d->NumCones > 0 || d->NumGenConstrs > 0 ||
      nonlinear_objective(d)) {
    errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 1, "Unable to write non-linear data in OPB format");
    return QRX_ERROR_FILE_WRITE;
  }
  // One objective and no scenarios: the others would be lost.
  if ((d->NumObj > 1 && d->ObjN) || d->NumScenarios > 0) {
    errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 1,
                  "Unable to write multiple objectives or scenarios in OPB format");
    return QRX_ERROR_FILE_WRITE;
  }
  // An integer column held within [0, 1] is a binary one in all but its type word.
  for (int j = 0; j < d->NumVars; ++j)
    if (d->VType[j] != 'B' && !(d->VType[j] == 'I' && d->Lb[j] > -1.0 && d->Ub[j] < 2.0)) {
      errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 1, "Unable to write non-binary variables in OPB format");
      return QRX_ERROR_FILE_WRITE;
    }
  return io_write_unscaled(model, [&] {
    try {
      OpbWriter writer(model, path);
      return writer.run(opened);
    } catch (const std::bad_alloc&) {
      errors_printf(model->Env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory in OPB writer");
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  });
}
