// The LP reader: tokenizer, section machine and model building.
//
// A file is a sequence of sections opened by keywords. The tokenizer keeps a window
// of tokens read ahead; the section machine looks at the first token, switches
// sections on keywords and hands everything else to the item parser of the current
// section (lpparse.cpp). Nothing reaches a model before the whole file is read.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

#include "io/fopen.h"
#include "io/lp.h"
#include "io/lpparse.h"
#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/strhash.h"

namespace {

// The position of a row in kSeparators is the keyword index that lp_keyword_index returns, and
// other code compares it with fixed positions, so the row order carries meaning.
struct Keyword {
  const char* word;  // lower case
  int stage;
  int lazy;          // Lazy value of the lazy and user-cut words
};

// The section words, in index order.
constexpr Keyword kSeparators[] = {
    {"minimize", kStageObjective, 0},        {"minimum", kStageObjective, 0},
    {"min", kStageObjective, 0},             {"maximize", kStageObjective, 0},
    {"maximum", kStageObjective, 0},         {"max", kStageObjective, 0},
    {"subject to", kStageConstraints, 0},    {"such that", kStageConstraints, 0},
    {"st", kStageConstraints, 0},            {"s.t.", kStageConstraints, 0},
    {"st.", kStageConstraints, 0},           {"lazy constraints", kStageLazy, 1},
    {"lazy constraints 1", kStageLazy, 1},   {"lazy constraints 2", kStageLazy, 2},
    {"lazy constraints 3", kStageLazy, 3},   {"user cuts", kStageLazy, -1},
    {"cones", kStageCones, 0},               {"bounds", kStageBounds, 0},
    {"bound", kStageBounds, 0},              {"binary", kStageBinaries, 0},
    {"binaries", kStageBinaries, 0},         {"bin", kStageBinaries, 0},
    {"general", kStageGenerals, 0},          {"generals", kStageGenerals, 0},
    {"gen", kStageGenerals, 0},              {"integer", kStageGenerals, 0},
    {"integers", kStageGenerals, 0},         {"semi-continuous", kStageSemis, 0},
    {"semis", kStageSemis, 0},               {"semi", kStageSemis, 0},
    {"sos", kStageSOS, 0},                   {"pwlobj", kStagePwlObj, 0},
    {"general constraints", kStageGenConstrs, 0}, {"general constraint", kStageGenConstrs, 0},
    {"gencons", kStageGenConstrs, 0},        {"g.c.", kStageGenConstrs, 0},
    {"scenario", kStageScenario, 0},         {"end", kStageEnd, 0},
};
// Rows 3 to 5 of kSeparators are "maximize", "maximum" and "max". Rows added before them shift
// these two constants.
constexpr int kMaximizeFirst = 3, kMaximizeLast = 5;

// Checked at compile time: the count of 38, ascending stages, lower-case words (lp_keyword_index
// lowers the token only, so a capital here could not match), "end" as the last row, and an 'a' as
// second letter at kMaximizeFirst, which tells "maximize" from "minimize".
consteval bool separators_consistent() {
  if (std::size(kSeparators) != 38) return false;
  int last = 0;
  for (const Keyword& k : kSeparators) {
    if (k.stage < last) return false;  // stages never go back in index order
    last = k.stage;
    for (const char* p = k.word; *p; ++p)
      if (*p >= 'A' && *p <= 'Z') return false;
  }
  return std::string_view(kSeparators[37].word) == "end" && kSeparators[kMaximizeFirst].word[1] == 'a';
}
static_assert(separators_consistent(), "LP section words: 38 lower-case words in stage order");

constexpr int kMaxDuplicateWarnings = 10;

// ':' and '^' also end a word but are missing here because read_token must decide whether they
// join the word or stand alone. A backslash ends a word since it opens a comment.
bool is_word_end(int c) {
  return c == EOF || c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\';
}

// Changes ASCII letters only, so keyword matching does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ---------------------------------------------------------------- keywords

int lp_keyword_index(const char* token) {
  // Room for 23 characters and the terminator. The longest section word, "general constraints",
  // has 19, so a longer token is refused before any comparison. A new word of 24 characters or
  // more would need a larger buffer.
  char low[24];
  std::size_t n = 0;
  for (; token[n]; ++n) {
    if (n + 1 >= sizeof low) return -1;  // longer than every section word
    low[n] = lower(token[n]);
  }
  low[n] = '\0';
  const std::string_view t(low, n);
  for (std::size_t k = 0; k < std::size(kSeparators); ++k)
    if (t == kSeparators[k].word) return static_cast<int>(k);
  return -1;
}

// ---------------------------------------------------------------- tokenizer

int LpLexer::peek(int k) {
  // Refills only when the wanted character lies behind the buffered data. Lookahead is at most a
  // dozen characters, so little is left to move to the front.
  if (pos_ + k >= len_ && !eof_) {
    // Keep what is left and read the next piece behind it.
    std::memmove(buf_, buf_ + pos_, static_cast<std::size_t>(len_ - pos_));
    len_ -= pos_;
    pos_ = 0;
    // One fread may deliver less than asked for, so reading goes on until character k is present,
    // the buffer is full or the input is over.
    while (len_ < static_cast<int>(sizeof buf_) && !eof_) {
      const std::size_t got = std::fread(buf_ + len_, 1, sizeof buf_ - static_cast<std::size_t>(len_), in_);
      // A read of zero bytes ends the input for good, whether the stream is at its end or failed;
      // a failure can then show up when read_model closes the file.
      if (got == 0) eof_ = true;
      len_ += static_cast<int>(got);
      if (pos_ + k < len_) break;
    }
  }
  // The cast to unsigned char keeps bytes from 0x80 up from turning negative, where 0xFF would be
  // taken for EOF.
  return pos_ + k < len_ ? static_cast<unsigned char>(buf_[pos_ + k]) : EOF;
}

// There is no range check: callers skip only characters they have already seen through peek, which
// keeps pos_ from passing len_.
void LpLexer::advance(int k) { pos_ += k; }

// This does not set rc_; read_token does that itself for its own errors. After an item error rc()
// therefore stays 0, and report_line goes by the first token of the window instead of fail_line_.
int LpLexer::fail(const char* fmt, ...) {
  if (message_[0] == '\0') {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message_, sizeof message_, fmt, ap);
    va_end(ap);
  }
  return QRX_ERROR_FILE_READ;
}

// Builds the token directly in the free slot behind the last one and raises count_ only when it is
// complete, so a refused token never becomes visible in the window.
bool LpLexer::read_token() {
  if (rc_ != 0 || count_ >= kLpSlots) return false;
  for (;;) {
    const int c = peek(0);
    if (c == EOF) return false;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\0') {
      advance(1);
      continue;
    }
    if (c == '\\') {  // a comment runs to the line end
      while (peek(0) != EOF && peek(0) != '\n') advance(1);
      continue;
    }
    if (c == '\n') {
      advance(1);
      ++lines_;
      // A line end is stored only behind a word. Blank lines and comment lines therefore fold into
      // one "\n" token, and an empty window never starts with one.
      if (count_ > 0 && slot(count_ - 1)[0] != '\n') {
        std::strcpy(slot(count_), "\n");
        slots_[(head_ + count_) % kLpSlots].line = lines_;
        ++count_;
        return true;
      }
      continue;
    }
    break;
  }
  char* w = slot(count_);
  // lines_ counts finished lines, so the token being read lies in the next one.
  slots_[(head_ + count_) % kLpSlots].line = lines_ + 1;
  int n = 0;
  for (;;) {
    const int c = peek(0);
    if (is_word_end(c)) break;
    // With letters already collected, the '^' stays in the input for the next call, so "x^2" gives
    // the three tokens "x", "^" and "2".
    if (c == '^') {  // always a token of its own
      if (n == 0) {
        w[n++] = '^';
        advance(1);
      }
      break;
    }
    // A single colon belongs to the word it ends, while a double one is a separate token: "c1:x"
    // gives "c1:" and "x", but "c1::x" gives "c1", "::" and "x".
    if (c == ':') {
      if (peek(1) == ':') {  // "::" stands alone and ends a word running into it
        if (n == 0) {
          w[n++] = ':';
          w[n++] = ':';
          advance(2);
        }
        break;
      }
      // The slot has 256 bytes, so a word that already has 255 characters cannot take the colon
      // and still leave room for the terminator written below.
      if (n >= kLpTokenMax) {
        fail_line_ = lines_ + 1;
        rc_ = fail("Token contains more than %d characters", kLpTokenMax);
        return false;
      }
      w[n++] = ':';
      advance(1);
      break;
    }
    if (n >= kLpTokenMax) {
      fail_line_ = lines_ + 1;
      rc_ = fail("Token contains more than %d characters", kLpTokenMax);
      return false;
    }
    w[n++] = static_cast<char>(c);
    advance(1);
  }
  // At least one character was stored, because the skipping loop above stops only at a character
  // that does not end a word.
  w[n] = '\0';
  // Section words of two words: the second follows after exactly one blank.
  if (n == 4 || n == 7) {
    // The first words have 4 or 7 letters, which is why other lengths skip this table. A first
    // word of another length would also need the test above extended.
    static constexpr struct {
      const char* first;
      const char* second;
    } kJoined[] = {{"subject", " to"}, {"such", " that"}, {"user", " cuts"}, {"lazy", " constraints"},
                   {"general", " constraint"}};
    for (const auto& j : kJoined) {
      const std::size_t fl = std::strlen(j.first);
      if (static_cast<std::size_t>(n) != fl) continue;
      bool same = true;
      for (std::size_t k = 0; k < fl && same; ++k) same = lower(w[k]) == j.first[k];
      if (!same) continue;
      const int sl = static_cast<int>(std::strlen(j.second));
      // The second part is compared by peeking, so nothing is lost on a mismatch: "General"
      // followed by a line end stays "general" and opens the integer section, while "General
      // Constraints" becomes one token.
      for (int k = 0; k < sl && same; ++k) {
        const int c = peek(k);
        same = c != EOF && lower(static_cast<char>(c)) == j.second[k];
      }
      // The first words differ from one another, so no later row can match either.
      if (!same) break;
      // Copies the characters as the file spells them, so the duplicate-section warning shows the
      // original case; lp_keyword_index ignores case anyway.
      for (int k = 0; k < sl; ++k) w[n++] = static_cast<char>(peek(k));
      advance(sl);
      // The digit belongs to the keyword: "Lazy Constraints 2" becomes one token and selects the
      // table row with Lazy value 2. Without a digit the plain row with value 1 applies.
      if (j.first[0] == 'l' && peek(0) == ' ' && (peek(1) == '1' || peek(1) == '2' || peek(1) == '3')) {
        w[n++] = ' ';
        w[n++] = static_cast<char>(peek(1));
        advance(2);
      } else if (j.first[0] == 'g' && (peek(0) == 's' || peek(0) == 'S')) {
        // The table row holds the singular, so the plural "s" is taken here; both spellings are
        // section words.
        w[n++] = static_cast<char>(peek(0));
        advance(1);
      }
      w[n] = '\0';
      break;
    }
  }
  ++count_;
  return true;
}

bool LpLexer::fill(int n) {
  // A request beyond the ring is cut to its 64 slots. tok refuses such positions itself, so it
  // does not mistake the cut for success.
  if (n > kLpSlots) n = kLpSlots;
  while (count_ < n)
    if (!read_token()) return false;
  return true;
}

// The pointer leads into the ring. Reading further ahead leaves held tokens alone, but once a
// token is consumed its slot may be overwritten, so text needed afterwards must be copied first.
const char* LpLexer::tok(int i) {
  if (i < 0 || i >= kLpSlots || !fill(i + 1)) return nullptr;
  return slot(i);
}

void LpLexer::consume(int k) {
  // Asking for more than is held empties the window instead of moving head_ past unread slots.
  if (k > count_) k = count_;
  head_ = (head_ + k) % kLpSlots;
  count_ -= k;
  for (;;) {
    while (count_ > 0 && slot(0)[0] == '\n') {
      head_ = (head_ + 1) % kLpSlots;
      --count_;
    }
    // The result is ignored on purpose: a window shorter than kLpWindow means the input ended or a
    // token was refused, and the latter is kept in rc().
    fill(kLpWindow);
    if (count_ == 0 || slot(0)[0] != '\n') break;
  }
}

int LpLexer::report_line() const {
  const int at = rc_ != 0 ? fail_line_ : (count_ > 0 ? slots_[head_].line : 0);
  return at > lines_ ? at : lines_;
}

void LpLexer::neighbours(char* out, std::size_t size) {
  std::size_t n = 0;
  out[0] = '\0';
  for (int i = 0; i < count_ && n < 45; ++i) {
    const char* t = slot(i);
    if (t[0] == '\n') continue;
    // snprintf returns the length it wanted, so a value that reaches the remaining space means the
    // text was cut, and the loop stops with a terminated string. The 400 bytes of
    // report_format_error suffice: at most 44 characters are present before the last token, which
    // adds up to 256.
    const int w = std::snprintf(out + n, size - n, "%s ", t);
    if (w < 0 || static_cast<std::size_t>(w) >= size - n) break;
    n += static_cast<std::size_t>(w);
  }
}

// ---------------------------------------------------------------- parse data

LpParseData::LpParseData(SolverEnv* e)
    : env(e), obj(EnvAllocator<double>(e)), lb(EnvAllocator<double>(e)), ub(EnvAllocator<double>(e)),
      vtype(EnvAllocator<char>(e)), vname(EnvAllocator<const char*>(e)),
      row_start(EnvAllocator<std::int64_t>(e)), row_sense(EnvAllocator<char>(e)),
      row_rhs(EnvAllocator<double>(e)), row_name(EnvAllocator<const char*>(e)),
      row_lazy(EnvAllocator<int>(e)), term_ind(EnvAllocator<int>(e)), term_val(EnvAllocator<double>(e)),
      qc_lin_start(EnvAllocator<int>(e)), qc_quad_start(EnvAllocator<int>(e)), qc_sense(EnvAllocator<char>(e)),
      qc_rhs(EnvAllocator<double>(e)), qc_name(EnvAllocator<const char*>(e)), qc_lin_ind(EnvAllocator<int>(e)),
      qc_q1(EnvAllocator<int>(e)), qc_q2(EnvAllocator<int>(e)), qc_lin_val(EnvAllocator<double>(e)),
      qc_qv(EnvAllocator<double>(e)), obj_q1(EnvAllocator<int>(e)), obj_q2(EnvAllocator<int>(e)),
      obj_qv(EnvAllocator<double>(e)), mo_start(EnvAllocator<std::int64_t>(e)),
      mo_name(EnvAllocator<const char*>(e)), mo_priority(EnvAllocator<int>(e)),
      mo_weight(EnvAllocator<double>(e)), mo_abstol(EnvAllocator<double>(e)),
      mo_reltol(EnvAllocator<double>(e)), mo_ind(EnvAllocator<int>(e)), mo_val(EnvAllocator<double>(e)),
      sos_type(EnvAllocator<int>(e)), sos_start(EnvAllocator<int>(e)), sos_ind(EnvAllocator<int>(e)),
      sos_weight(EnvAllocator<double>(e)), cone_start(EnvAllocator<int>(e)),
      cone_member(EnvAllocator<int>(e)), pwl_var(EnvAllocator<int>(e)), pwl_start(EnvAllocator<int>(e)),
      pwl_x(EnvAllocator<double>(e)), pwl_y(EnvAllocator<double>(e)),
      ind_name(EnvAllocator<const char*>(e)), ind_var(EnvAllocator<int>(e)),
      ind_value(EnvAllocator<int>(e)), ind_start(EnvAllocator<int>(e)), ind_sense(EnvAllocator<char>(e)),
      ind_rhs(EnvAllocator<double>(e)), ind_term(EnvAllocator<int>(e)), ind_coef(EnvAllocator<double>(e)),
      gc_type(EnvAllocator<char>(e)), gc_name(EnvAllocator<const char*>(e)), gc_istart(EnvAllocator<std::int64_t>(e)),
      gc_dstart(EnvAllocator<std::int64_t>(e)), gc_int(EnvAllocator<int>(e)), gc_dbl(EnvAllocator<double>(e)),
      gc_const(EnvAllocator<double>(e)), scen_name(EnvAllocator<const char*>(e)), sc_scen(EnvAllocator<int>(e)),
      sc_list(EnvAllocator<int>(e)), sc_ind(EnvAllocator<int>(e)), sc_val(EnvAllocator<double>(e)),
      mark_obj(EnvAllocator<int>(e)), mark_rhs(EnvAllocator<int>(e)), mark_lb(EnvAllocator<int>(e)),
      mark_ub(EnvAllocator<int>(e)),
      lin_ind(EnvAllocator<int>(e)), lin_val(EnvAllocator<double>(e)), q1(EnvAllocator<int>(e)),
      q2(EnvAllocator<int>(e)), qv(EnvAllocator<double>(e)) {
  names = malloc_arena_create(env, 1 << 16);
  if (!names || strhash_create(env, utility_next_prime(100000), 1, &var_index) != 0 ||
      strhash_create(env, utility_next_prime(100000), 1, &row_index) != 0) {
    // A constructor that throws does not get its destructor run, so what was created so far is
    // released by hand. The vectors are finished members and clean up after themselves.
    strhash_free(env, &var_index);
    malloc_arena_free(env, &names);
    throw std::bad_alloc();
  }
  // Every start array begins with 0, and the end of each item is the start of the next. Item k
  // then spans start[k] to start[k + 1] - 1, and the number of items is size() - 1, which is 0 for
  // an untouched list.
  row_start.push_back(0);
  qc_lin_start.push_back(0);
  qc_quad_start.push_back(0);
  mo_start.push_back(0);
  sos_start.push_back(0);
  cone_start.push_back(0);
  pwl_start.push_back(0);
  ind_start.push_back(0);
  gc_istart.push_back(0);
  gc_dstart.push_back(0);
}

LpParseData::~LpParseData() {
  // The indexes go before the arena, since the keys given to var_index are strings stored in it.
  strhash_free(env, &var_index);
  strhash_free(env, &row_index);
  malloc_arena_free(env, &names);
}

char* LpParseData::store_name(const char* text) {
  // The count takes in the terminator. Stored strings are not freed one by one; they live until
  // the destructor frees the arena, so pointers such as vname must not outlive this object.
  const std::size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(malloc_arena_alloc(env, names, static_cast<std::int64_t>(n)));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, text, n);
  return p;
}

// Unlike variable(), a miss creates nothing; the result is then negative, which is what variable()
// tests for.
int LpParseData::find_variable(const char* name) const { return strhash_lookup(var_index, name); }

int LpParseData::variable(const char* name) {
  const int found = strhash_lookup(var_index, name);
  if (found >= 0) return found;
  // Keeps the index within the range of int; reaching the limit is reported like exhausted memory.
  if (obj.size() >= 2000000000u) throw std::bad_alloc();
  const int j = static_cast<int>(obj.size());
  const char* stored = store_name(name);
  // These five arrays grow together, so j addresses the same variable in each. The defaults are
  // objective 0, bounds 0 and 1e30, and type continuous.
  obj.push_back(0.0);
  lb.push_back(0.0);
  ub.push_back(kLpInf);
  vtype.push_back('C');
  vname.push_back(stored);
  // The key is the arena copy and not name, whose storage belongs to the caller and may be a token
  // slot that is reused later.
  if (strhash_insert(env, var_index, stored, j) != 0) throw std::bad_alloc();
  return j;
}

// ---------------------------------------------------------------- reading

namespace {

// Owns the stream, frees it on every path.
class InputFile {
 public:
  ~InputFile() { close(); }
  std::FILE* file = nullptr;
  // Set by fopen_open_file and handed back to fopen_close_file, so it must stay together with the
  // stream it was set for.
  char kind = 'f';
  // Clears file, so after an explicit close the destructor does not close the stream a second
  // time. Callers who need the result of closing must call this themselves, as the destructor
  // drops it.
  int close() {
    const int rc = file ? fopen_close_file(file, kind) : 0;
    file = nullptr;
    return rc;
  }
};

// Frees a model on every path unless it was handed on.
class ModelOwner {
 public:
  ~ModelOwner() { model_free(&model); }
  // Gives up ownership: the member becomes null, so the destructor no longer frees the model the
  // caller received.
  SolverModel* release() {
    SolverModel* m = model;
    model = nullptr;
    return m;
  }
  SolverModel* model = nullptr;
};

// Writes the failure twice: the log gets several lines with the surrounding tokens, and
// errors_printf records a single line. Neither step reads more input, so this also works on a
// lexer without a stream.
void report_format_error(SolverEnv* env, LpLexer& lx, const char* path, const char* message) {
  log_printf(env, "Error reading LP format file %s at line %d\n", path, lx.report_line());
  if (message && message[0]) log_printf(env, "%s\n", message);
  char around[400];
  lx.neighbours(around, sizeof around);
  if (around[0]) log_printf(env, "Neighboring tokens: \" %s\"\n", around);
  log_printf(env, "\n");
  // The recorded message is the one line the caller sees.
  char text[1000];
  std::snprintf(text, sizeof text, "%s", message ? message : "");
  // Some messages, such as those about scenario order, end in a line end for the log; it is cut
  // off here to keep the recorded error on one line.
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error reading LP format file %s at line %d: %s", path,
                lx.report_line(), text);
}

// A keyword inside a scenario: the next scenario, or one of the scenario's parts, each
// at most once and in the order objective, constraints, bounds.
int scenario_keyword(LpLexer& lx, LpParseData& pd, int kw, int stage) {
  if (stage == kStageScenario) {
    lx.consume(1);
    // Falling back to this stage allows the next scenario its own objective, constraints and
    // bounds again.
    lx.stage = kStageScenario;
    return lp_start_scenario(lx, pd);
  }
  int part = -1;
  if (stage == kStageObjective) {
    // Line ends between the sense word and its successor are skipped. A multi-objective header
    // leaves part at -1 and is refused below.
    const char* next = lx.tok(lx.skip_nl(1));
    if (!(next && strncasecmp(next, "multi-objectives", 16) == 0)) part = kStageScenObj;
  } else if (stage == kStageConstraints) {
    part = kStageScenCon;
  } else if (stage == kStageBounds) {
    part = kStageScenBnd;
  }
  // Reached by words such as "binaries" or "lazy constraints" too. The wording depends on whether
  // the scenario already has one of its parts.
  if (part < 0) return lx.fail(lx.stage == kStageScenario ? "Unexpected section in scenario" : "Unexpected symbol");
  // The parts are numbered 14, 15 and 16 behind the name's 13. Going from the name straight to
  // bounds is allowed (16 > 13), while a second bounds part (16 <= 16) or constraints after bounds
  // (15 <= 16) is refused.
  if (part <= lx.stage)
    return lx.fail("Scenario section appears twice or in wrong order (Objective -> Constraints -> Bounds)\n");
  if (part == kStageScenObj && (kw >= kMaximizeFirst && kw <= kMaximizeLast ? -1 : 1) != lx.sense)
    return lx.fail("Objective sense of scenario needs to match with the objective sense of the original model\n");
  lx.consume(1);
  lx.stage = part;
  return 0;
}

// The section machine: reads every section into pd. 0, 10012 (format error, message
// on the lexer), 10024 (a section this build cannot read, message recorded).
int read_sections(SolverEnv* env, LpLexer& lx, LpParseData& pd, bool* ended) {
  *ended = false;
  // Consuming nothing fills the window for the first time and leaves its front at a word.
  lx.consume(0);
  for (;;) {
    // A tokenizer error ends the read at once, even if complete tokens from before it are still in
    // the window.
    if (lx.rc() != 0) return lx.rc();
    const char* t0 = lx.tok(0);
    // Without a token this is the end of the input, with code 0, or a tokenizer error met just
    // now. *ended stays false, which tells read_model that no "end" was seen.
    if (!t0) return lx.rc();
    // Only the first token of an item is tested, because the item parsers consume the rest. A
    // variable named like a keyword is thus taken for a section only where an item would begin.
    const int kw = lp_keyword_index(t0);
    if (kw >= 0) {
      int stage = kSeparators[kw].stage;
      int take = 1;
      // Inside a scenario, words such as "bounds" change the scenario and not the model, so all
      // but "end" take the other path. A further "scenario" goes there as well.
      if (lx.stage >= kStageScenario && stage != kStageEnd) {
        if (int rc = scenario_keyword(lx, pd, kw, stage); rc != 0) return rc;
        continue;
      }
      if (stage == kStageObjective) {
        // The window may hold a line end between the two words. In "minimize", line end,
        // "multi-objectives", p is 2 and take becomes 3, so all three tokens are consumed
        // together.
        const int p = lx.skip_nl(1);
        const char* next = lx.tok(p);
        if (next && strncasecmp(next, "multi-objectives", 16) == 0) {
          stage = kStageMultiObj;
          take = p + 1;
        }
      }
      if (stage < kStageScenario) {
        // One bit per stage, so synonyms count as the same section: "bin" after "binaries" is a
        // duplicate. A duplicate is not an error; after the warning it is read like the first one
        // and adds to it.
        if (lx.sections_seen & (1u << stage)) {
          if (lx.duplicate_warnings < kMaxDuplicateWarnings) {
            log_printf(env,
                       "Warning: Duplicate section found (read '%s') - Is a variable name equal to an LP "
                       "file format keyword?\n",
                       t0);
            if (++lx.duplicate_warnings == kMaxDuplicateWarnings)
              log_printf(env, "Warning: Further warnings of this type will be omitted.\n");
          }
        }
        lx.sections_seen |= 1u << stage;
      }
      // The order test below would let this pass, since the objective stage is higher than the
      // multi-objective one. A file has one or the other.
      if (stage == kStageObjective && lx.stage == kStageMultiObj) return lx.fail("Unexpected symbol");
      // Lets the type sections come in mixed order: "binaries" may follow "generals" (7 after 8)
      // and "generals" may follow "semis" (8 after 9).
      const bool types_any_order = (stage == kStageBinaries || stage == kStageGenerals) &&
                                   (lx.stage == kStageGenerals || lx.stage == kStageSemis);
      // Equal stages pass, which permits repeated sections. Only a step back is an error, for
      // example "bounds" after "generals".
      if (stage < lx.stage && !types_any_order && stage != kStageScenario) return lx.fail("Unexpected symbol");
      if (kw >= kMaximizeFirst && kw <= kMaximizeLast) lx.sense = -1;
      // t0 must not be used after this line, since its slot no longer belongs to the window.
      lx.consume(take);
      if (stage == kStageScenario) {
        lx.stage = stage;
        if (int rc = lp_start_scenario(lx, pd); rc != 0) return rc;
        continue;
      }
      if (stage == kStageLazy) {
        // The first lazy section gives the rows read so far the value 0, so five earlier rows
        // yield five zeros. Doing this again for a later lazy section would wipe the values
        // collected since.
        if (!pd.lazy_open) pd.row_lazy.assign(pd.row_name.size(), 0);
        pd.lazy_open = true;
        lx.lazy_value = kSeparators[kw].lazy;
      }
      lx.stage = stage;
      if (stage == kStageEnd) {
        *ended = true;
        // Whatever follows "end" is not looked at.
        return 0;
      }
      continue;
    }
    int rc = 0;
    switch (lx.stage) {
      // No section is open yet, so there is no parser that could take this token.
      case kStageNone: return lx.fail("LP format file must begin with a keyword");
      case kStageMultiObj: rc = lp_parse_multiobj_item(lx, pd); break;
      case kStageObjective: rc = lp_parse_objective(lx, pd); break;
      case kStageConstraints: rc = lp_parse_constraint(lx, pd, 0); break;
      case kStageLazy: rc = lp_parse_constraint(lx, pd, lx.lazy_value); break;
      case kStageCones: rc = lp_parse_cone(lx, pd); break;
      case kStageBounds: rc = lp_parse_bound(lx, pd); break;
      case kStageBinaries: rc = lp_parse_type_section(lx, pd, 'B'); break;
      case kStageGenerals: rc = lp_parse_type_section(lx, pd, 'I'); break;
      case kStageSemis: rc = lp_parse_type_section(lx, pd, 'S'); break;
      case kStageSOS: rc = lp_parse_sos(lx, pd); break;
      case kStagePwlObj: rc = lp_parse_pwlobj(lx, pd); break;
      case kStageGenConstrs: rc = lp_parse_genconstr(lx, pd); break;
      case kStageScenario:
        // Between a scenario's name and its first part only keywords are accepted.
        return lx.fail(
            "Wrong line in scenario section, expected next scenario or objective, constraints, or bounds scenario "
            "section\n");
      case kStageScenObj: rc = lp_parse_scenario_objective(lx, pd); break;
      case kStageScenCon: rc = lp_parse_scenario_constraint(lx, pd); break;
      case kStageScenBnd: rc = lp_parse_scenario_bound(lx, pd); break;
      default: return lx.fail("Unexpected symbol");
    }
    if (rc != 0) return rc;
  }
}

// The objective constants the writer turns into fixed variables "Constant" (or
// "Constant<i>" for objective i): such a variable in no linear constraint gives its
// coefficient to the objective constant and is deleted.
int absorb_constants(SolverModel* model, const LpParseData& pd) {
  ModelData* d = model->Data;
  if (!d->VarNames) return 0;
  // No entry in the linear matrix and both bounds exactly 1, so the variable contributes just its
  // objective coefficient.
  const auto candidate = [&](int j) {
    return d->ColLen[j] == 0 && d->Lb[j] == 1.0 && d->Ub[j] == 1.0 && d->VarNames[j];
  };
  if (pd.mo_name.empty()) {
    for (int j = 0; j < d->NumVars; ++j) {
      if (!candidate(j) || std::strcmp(d->VarNames[j], "Constant") != 0) continue;
      // The model's coefficient is multiplied by the sense before it becomes the constant, whereas
      // the multi-objective branch below passes on the value read from the file as it is.
      const double c = d->ObjSense * d->Obj[j];
      if (int rc = QRXsetdblattr(model, "ObjCon", c); rc != 0) return rc;
      int del = j;
      if (int rc = QRXdelvars(model, 1, &del); rc != 0) return rc;
      return QRXupdatemodel(model);
    }
    return 0;
  }
  SolverEnv* env = model->Env;
  bool deleted = false;
  for (std::size_t k = 0; k + 1 < pd.mo_start.size(); ++k) {
    for (std::int64_t p = pd.mo_start[k]; p < pd.mo_start[k + 1]; ++p) {
      const int j = pd.mo_ind[static_cast<std::size_t>(p)];
      // mo_ind holds indices from reading. The deletions are therefore only requested in this
      // loop, and one update after it applies them together, so that the indices keep fitting.
      if (j >= d->NumVars || !candidate(j)) continue;
      const char* name = d->VarNames[j];
      if (std::strlen(name) <= 8 || std::strncmp(name, "Constant", 8) != 0) continue;
      bool ok = false;
      const double v = lp_parse_number(name + 8, &ok);
      // The number must match the objective, counted from 0: "Constant2" is absorbed in objective
      // 2 and stays an ordinary variable in the others.
      if (!ok || v != static_cast<double>(k)) continue;
      // The parameter ObjNumber selects the objective that ObjNCon refers to, so it must be set
      // first. It goes back to 0 after the loop.
      if (int rc = param_set_int_core(env, "ObjNumber", static_cast<int>(k), 1); rc != 0) return rc;
      if (int rc = QRXsetdblattr(model, "ObjNCon", pd.mo_val[static_cast<std::size_t>(p)]); rc != 0) return rc;
      int del = j;
      if (int rc = QRXdelvars(model, 1, &del); rc != 0) return rc;
      deleted = true;
    }
  }
  if (int rc = param_set_int_core(env, "ObjNumber", 0, 1); rc != 0) return rc;
  return deleted ? QRXupdatemodel(model) : 0;
}

// Logged where the read logs, on the caller's environment.
void numeric_name_warning(SolverEnv* env, SolverModel* model) {
  const ModelData* d = model->Data;
  if (!d->VarNames) return;
  // Stops after the first name that reads as a number, so a file with many such names logs the
  // warning once.
  for (int j = 0; j < d->NumVars; ++j) {
    if (!d->VarNames[j]) continue;
    bool ok = false;
    lp_parse_number(d->VarNames[j], &ok);
    if (!ok) continue;
    log_printf(env, "Warning: Numeric variable name in LP file ('%s') - often the result\n", d->VarNames[j]);
    log_printf(env, "         of a constant term in the left-hand side of a constraint.\n");
    log_printf(env, "\n");
    return;
  }
}

// Creates the model from everything read. 0 or the code of the failed call.
int build_model(SolverEnv* env, LpParseData& pd, int sense, SolverModel** out) {
  *out = nullptr;
  // Must come before the sizes are taken, because merging repeated variables and dropping tiny
  // terms changes the number of terms.
  if (lp_merge_rows(pd) != 0) throw std::bad_alloc();
  const int n = static_cast<int>(pd.obj.size());
  const int m = static_cast<int>(pd.row_sense.size());
  const std::int64_t nnz = static_cast<std::int64_t>(pd.term_ind.size());

  // Column-wise matrix, entries of a column in row order.
  EnvVector<std::int64_t> cstart(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<std::int64_t>(env));
  // The spare element keeps these arrays from being empty, so data() has storage to point to even
  // without variables or terms.
  EnvVector<int> clen(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  EnvVector<int> rind(static_cast<std::size_t>(nnz) + 1, 0, EnvAllocator<int>(env));
  EnvVector<double> cval(static_cast<std::size_t>(nnz) + 1, 0.0, EnvAllocator<double>(env));
  // Counts the entries per column, then sums them up to the column starts. With row 0 holding x0
  // and x1 and row 1 holding x1, clen is 1, 2 and cstart is 0, 1, 3.
  for (std::int64_t p = 0; p < nnz; ++p) ++clen[static_cast<std::size_t>(pd.term_ind[static_cast<std::size_t>(p)])];
  for (int j = 0; j < n; ++j) cstart[static_cast<std::size_t>(j) + 1] = cstart[static_cast<std::size_t>(j)] + clen[static_cast<std::size_t>(j)];
  {
    // A running copy of the starts gives the next free place per column; cstart itself must stay
    // intact for the load. Visiting the rows in ascending order is what sorts each column by row.
    EnvVector<std::int64_t> fill(cstart);
    for (int i = 0; i < m; ++i)
      for (std::int64_t p = pd.row_start[static_cast<std::size_t>(i)]; p < pd.row_start[static_cast<std::size_t>(i) + 1]; ++p) {
        const auto k = static_cast<std::size_t>(fill[static_cast<std::size_t>(pd.term_ind[static_cast<std::size_t>(p)])]++);
        rind[k] = i;
        cval[k] = pd.term_val[static_cast<std::size_t>(p)];
      }
  }
  for (double& r : pd.row_rhs) {
    if (r > kLpRhsLimit) r = kLpRhsLimit;
    if (r < -kLpRhsLimit) r = -kLpRhsLimit;
  }
  SolverModel* model = nullptr;
  int rc = model_load_warn(env, &model, 1, 1, pd.obj_label, n, m, sense, 0.0, pd.obj.data(),
                           pd.row_sense.data(), pd.row_rhs.data(), cstart.data(), clen.data(), rind.data(),
                           cval.data(), pd.lb.data(), pd.ub.data(), pd.vtype.data(),
                           static_cast<int>(pd.obj_qv.size()), pd.obj_q1.data(), pd.obj_q2.data(),
                           pd.obj_qv.data(), pd.vname.data(), pd.row_name.data(), 1);
  if (rc != 0) return rc;
  // From here on an early return frees the model; only the release at the very end hands it out.
  ModelOwner owner;
  owner.model = model;
  // Integer bounds stay as the file gives them.
  ModelData* d = model->Data;
  for (int j = 0; j < n; ++j) {
    const char t = pd.vtype[static_cast<std::size_t>(j)];
    // Continuous and semi-continuous columns keep the bounds the load gave them; the others are
    // written again from the file's values.
    if (t == 'C' || t == 'S') continue;
    double l = pd.lb[static_cast<std::size_t>(j)], u = pd.ub[static_cast<std::size_t>(j)];
    // Bounds at or beyond kLoadHugeBound are stored as the model's own infinity and not as the
    // number in the file.
    if (l <= -kLoadHugeBound) l = -kStoredInfBound;
    if (u >= kLoadHugeBound) u = kStoredInfBound;
    d->Lb[j] = l;
    d->Ub[j] = u;
  }

  // Set once something was requested that needs an update, so that a plain linear model skips the
  // QRXupdatemodel call below.
  bool queued = false;
  const int nsos = static_cast<int>(pd.sos_type.size());
  if (nsos > 0) {
    rc = QRXaddsos(model, nsos, static_cast<int>(pd.sos_ind.size()), pd.sos_type.data(), pd.sos_start.data(),
                   pd.sos_ind.data(), pd.sos_weight.data());
    if (rc != 0) return rc;
    queued = true;
  }
  for (std::size_t k = 0; k + 1 < pd.cone_start.size(); ++k) {
    const int b = pd.cone_start[k], e = pd.cone_start[k + 1];
    rc = QRXaddcone(model, e - b, pd.cone_member.data() + b);
    if (rc != 0) return rc;
    queued = true;
  }
  for (std::size_t q = 0; q < pd.qc_sense.size(); ++q) {
    // Here lb and le delimit the linear terms of the constraint, and qb and qe the quadratic ones;
    // they are positions, not variable bounds.
    const int lb = pd.qc_lin_start[q], le = pd.qc_lin_start[q + 1];
    const int qb = pd.qc_quad_start[q], qe = pd.qc_quad_start[q + 1];
    rc = QRXaddqconstr(model, le - lb, pd.qc_lin_ind.data() + lb, pd.qc_lin_val.data() + lb, qe - qb,
                       pd.qc_q1.data() + qb, pd.qc_q2.data() + qb, pd.qc_qv.data() + qb, pd.qc_sense[q],
                       pd.qc_rhs[q], pd.qc_name[q]);
    if (rc != 0) return rc;
    queued = true;
  }
  for (std::size_t k = 0; k < pd.pwl_var.size(); ++k) {
    const int b = pd.pwl_start[k], e = pd.pwl_start[k + 1];
    rc = QRXsetpwlobj(model, pd.pwl_var[k], e - b, pd.pwl_x.data() + b, pd.pwl_y.data() + b);
    if (rc != 0) return rc;
    queued = true;
  }
  const int nobj = static_cast<int>(pd.mo_name.size());
  if (nobj > 0) {
    rc = QRXsetintattr(model, "NumObj", nobj);
    for (int k = 0; k < nobj && rc == 0; ++k) {
      const auto b = static_cast<std::size_t>(pd.mo_start[static_cast<std::size_t>(k)]);
      int len = static_cast<int>(pd.mo_start[static_cast<std::size_t>(k) + 1] - pd.mo_start[static_cast<std::size_t>(k)]);
      // Works on copies, since absorb_constants later reads pd.mo_ind and pd.mo_val through the
      // same ranges.
      EnvVector<int> ind(pd.mo_ind.begin() + static_cast<std::ptrdiff_t>(b),
                         pd.mo_ind.begin() + static_cast<std::ptrdiff_t>(b) + len, EnvAllocator<int>(env));
      EnvVector<double> val(pd.mo_val.begin() + static_cast<std::ptrdiff_t>(b),
                            pd.mo_val.begin() + static_cast<std::ptrdiff_t>(b) + len, EnvAllocator<double>(env));
      // Sorted by variable, repeats added up.
      sort_int_asc_dbl(len, ind.data(), val.data());
      // w is the number of distinct variables written so far and never exceeds p, so the merge can
      // run in place. Indices 1, 1, 4 with values 2, 3, 5 become 1, 4 with 5, 5 and w = 2.
      int w = 0;
      for (int p = 0; p < len; ++p) {
        if (w > 0 && ind[static_cast<std::size_t>(w) - 1] == ind[static_cast<std::size_t>(p)]) {
          val[static_cast<std::size_t>(w) - 1] += val[static_cast<std::size_t>(p)];
        } else {
          ind[static_cast<std::size_t>(w)] = ind[static_cast<std::size_t>(p)];
          val[static_cast<std::size_t>(w)] = val[static_cast<std::size_t>(p)];
          ++w;
        }
      }
      // A piecewise-linear column gets its entry in objective 0 even at 0: the update
      // folds a one-piece term into the linear objective, which NumObj copies there.
      const int listed = w;
      for (std::size_t q = 0; k == 0 && q < pd.pwl_var.size(); ++q)
        if (!std::binary_search(ind.begin(), ind.begin() + listed, pd.pwl_var[q])) {
          // Merging may have left unused places behind w, which are filled first; the vectors grow
          // only when none is left.
          if (static_cast<std::size_t>(w) == ind.size()) {
            ind.push_back(0);
            val.push_back(0.0);
          }
          ind[static_cast<std::size_t>(w)] = pd.pwl_var[q];
          val[static_cast<std::size_t>(w)] = 0.0;
          ++w;
        }
      // Selects the objective for all the ObjN attributes that follow. It is set in the model's
      // own environment, not in the caller's.
      rc = param_set_int_core(model->Env, "ObjNumber", k, 1);
      if (rc == 0 && w > 0) rc = QRXsetdblattrlist(model, "ObjN", w, ind.data(), val.data());
      if (rc == 0) rc = QRXsetstrattr(model, "ObjNName", pd.mo_name[static_cast<std::size_t>(k)]);
      if (rc == 0) rc = QRXsetintattr(model, "ObjNPriority", pd.mo_priority[static_cast<std::size_t>(k)]);
      if (rc == 0) rc = QRXsetdblattr(model, "ObjNWeight", pd.mo_weight[static_cast<std::size_t>(k)]);
      if (rc == 0) rc = QRXsetdblattr(model, "ObjNAbsTol", pd.mo_abstol[static_cast<std::size_t>(k)]);
      if (rc == 0) rc = QRXsetdblattr(model, "ObjNRelTol", pd.mo_reltol[static_cast<std::size_t>(k)]);
    }
    if (rc != 0) return rc;
    if (int r = param_set_int_core(model->Env, "ObjNumber", 0, 1); r != 0) return r;
    queued = true;
  }
  for (std::size_t k = 0; k < pd.ind_var.size(); ++k) {
    const int b = pd.ind_start[k], e = pd.ind_start[k + 1];
    rc = QRXaddgenconstrIndicator(model, pd.ind_name[k], pd.ind_var[k], pd.ind_value[k], e - b,
                                  pd.ind_term.data() + b, pd.ind_coef.data() + b, pd.ind_sense[k], pd.ind_rhs[k]);
    if (rc != 0) return rc;
    queued = true;
  }
  for (std::size_t k = 0; k < pd.gc_type.size(); ++k) {
    const int* I = pd.gc_int.data() + pd.gc_istart[k];
    const double* D = pd.gc_dbl.data() + pd.gc_dstart[k];
    const int ni = static_cast<int>(pd.gc_istart[k + 1] - pd.gc_istart[k]);
    const int nd = static_cast<int>(pd.gc_dstart[k + 1] - pd.gc_dstart[k]);
    const char* name = pd.gc_name[k];
    const double c = pd.gc_const[k];
    switch (static_cast<std::uint32_t>(pd.gc_type[k])) {
      case kGenMax: rc = QRXaddgenconstrMax(model, name, I[0], ni - 1, I + 1, c); break;
      case kGenMin: rc = QRXaddgenconstrMin(model, name, I[0], ni - 1, I + 1, c); break;
      case kGenAbs: rc = QRXaddgenconstrAbs(model, name, I[0], I[1]); break;
      case kGenAnd: rc = QRXaddgenconstrAnd(model, name, I[0], ni - 1, I + 1); break;
      case kGenOr: rc = QRXaddgenconstrOr(model, name, I[0], ni - 1, I + 1); break;
      case kGenNorm: rc = QRXaddgenconstrNorm(model, name, I[0], ni - 1, I + 1, c); break;
      // D holds all x values and then all y values: with nd = 6 there are three points, x in D[0]
      // to D[2] and y in D[3] to D[5].
      case kGenPwl: rc = QRXaddgenconstrPWL(model, name, I[0], I[1], nd / 2, D, D + nd / 2); break;
      default:
        // The function types share one call. The four leading numbers are a and the piece
        // settings, so nd - 4 coefficients start at D + 4: a polynomial with three coefficients
        // has nd = 7.
        rc = lpchg_add_genconstr_by_type(model, name, I[0], I[1], static_cast<std::uint32_t>(pd.gc_type[k]), nd - 4,
                                         D + 4, I[2], D[0], D[1], D[2], D[3]);
        break;
    }
    if (rc != 0) return rc;
    queued = true;
  }
  if (!pd.scen_name.empty()) {
    rc = QRXsetintattr(model, "NumScenarios", static_cast<int>(pd.scen_name.size()));
    // The order must match the list codes in sc_list: objective 0, right-hand side 1, lower bound
    // 2, upper bound 3.
    static constexpr const char* kList[4] = {"ScenNObj", "ScenNRHS", "ScenNLB", "ScenNUB"};
    EnvVector<int> ind{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    for (std::size_t s = 0; s < pd.scen_name.size() && rc == 0; ++s) {
      // Selects the scenario that the ScenN attributes below refer to; it is set back to 0 after
      // the loop.
      rc = param_set_int_core(model->Env, "ScenarioNumber", static_cast<int>(s), 1);
      if (rc == 0) rc = QRXsetstrattr(model, "ScenNName", pd.scen_name[s]);
      for (int l = 0; l < 4 && rc == 0; ++l) {
        ind.clear();
        val.clear();
        // Scans the whole change list for each scenario and each of the four lists, so the work
        // grows with scenarios times changes.
        for (std::size_t k = 0; k < pd.sc_scen.size(); ++k)
          if (pd.sc_scen[k] == static_cast<int>(s) && pd.sc_list[k] == l) {
            ind.push_back(pd.sc_ind[k]);
            val.push_back(pd.sc_val[k]);
          }
        if (!ind.empty()) rc = QRXsetdblattrlist(model, kList[l], static_cast<int>(ind.size()), ind.data(), val.data());
      }
    }
    if (rc == 0) rc = param_set_int_core(model->Env, "ScenarioNumber", 0, 1);
    if (rc != 0) return rc;
    queued = true;
  }
  if (pd.lazy_open && m > 0) {
    // The attribute call reads m values, so the array is brought to exactly that length, with 0
    // for entries that are absent.
    pd.row_lazy.resize(static_cast<std::size_t>(m), 0);
    rc = QRXsetintattrarray(model, "Lazy", 0, m, pd.row_lazy.data());
    if (rc != 0) return rc;
    queued = true;
  }
  if (queued) {
    // One update applies everything queued above. It has to precede absorb_constants, which
    // deletes variables: the lists in pd use the indices from reading and would no longer fit
    // afterwards.
    if (rc = QRXupdatemodel(model); rc != 0) return rc;
  }
  if (rc = absorb_constants(model, pd); rc != 0) return rc;
  numeric_name_warning(env, model);
  *out = owner.release();
  return 0;
}

SolverModel* read_model(SolverEnv* env, const char* path) {
  InputFile in;
  char msg[512] = "";
  in.file = fopen_open_file(path, "r", &in.kind, msg);
  if (!in.file) {
    LpLexer none(env, nullptr);
    if (!msg[0]) std::snprintf(msg, sizeof msg, "Unable to open file '%s'", path);
    report_format_error(env, none, path, msg);
    return nullptr;
  }
  LpParseData pd(env);
  // The window and the read buffer are members, so this object takes more than 20 KB of stack.
  LpLexer lx(env, in.file);
  bool ended = false;
  int rc = read_sections(env, lx, pd, &ended);
  if (rc == QRX_ERROR_FILE_READ) {
    report_format_error(env, lx, path, lx.message());
    return nullptr;
  }
  // Other codes had their message recorded where they arose, so nothing is reported twice.
  if (rc != 0) return nullptr;
  // Without "end" the whole input was read: a failing decompression shows at the close.
  if (in.close() != 0 && !ended) {
    // Closing comes first in the condition, so the file is closed before the model is built in
    // either case. After "end" a failing close is ignored, since the reader may have stopped
    // before the end of the stream.
    lx.fail("Unable to read the file to its end");
    report_format_error(env, lx, path, lx.message());
    return nullptr;
  }
  SolverModel* model = nullptr;
  rc = build_model(env, pd, lx.sense, &model);
  // Turns the code back into the exception, so both ways of running out of memory end in the one
  // message of lp_read_model.
  if (rc == QRX_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  return rc == 0 ? model : nullptr;
}

}  // namespace

SolverModel* lp_read_model(SolverEnv* env, const char* path) {
  // Callers see a null pointer for every failure handled here. When memory runs out, unwinding has
  // already closed the file and freed the parse data and a partly built model before the error is
  // recorded.
  try {
    return read_model(env, path);
  } catch (const std::bad_alloc&) {
    errors_printf(env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory in LP reader");
    return nullptr;
  }
}
