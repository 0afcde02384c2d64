// The items of the LP sections: objectives, constraints (linear, quadratic, indicator,
// lazy), cones, bounds, type declarations, SOS and piecewise-linear objectives, and
// the clean-up of the rows once everything is read.
//
// Operators, signs and brackets are tokens of their own only where blanks separate
// them: 'x+y' is one name. A parser looks at the window, decides, and consumes
// exactly the tokens of its item.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "io/lp.h"
#include "io/lpparse.h"
#include "model/modelparam.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/sort.h"
#include "runtime/strhash.h"

namespace {

// Limit per kind of warning in lp_merge_rows: rows with repeats and rows with small terms are
// counted apart. The tenth such row is still reported and the "skipping" note follows at once;
// totals are logged at the end in either case.
constexpr int kRowWarningLimit = 10;

bool is_sense_char(char c) { return c == '<' || c == '=' || c == '>'; }
// A sign token standing alone. A sign glued to a number or a name, as in '-3', does not match, so
// the term parsers strip that one separately.
bool is_sign(const char* t) { return (t[0] == '+' || t[0] == '-') && t[1] == '\0'; }

// Needs room for capacity + 1 bytes in out, as the terminator goes behind the last kept character.
// Longer text is cut without a message.
void copy_cut(char* out, const char* text, std::size_t len, int capacity) {
  if (len > static_cast<std::size_t>(capacity)) len = static_cast<std::size_t>(capacity);
  std::memcpy(out, text, len);
  out[len] = '\0';
}

// In the objectives of a multi-objective section: the token at i opens the next one.
bool priority_at(LpLexer& lx, int i) {
  const char* t = lx.tok(i);
  if (!t || !lp_is_priority_word(t)) return false;
  // Index 8 is the character behind the eight letters of the word. 'Priority=2' opens an
  // objective, 'priority2' is an ordinary name, and a bare 'priority' counts only if the next
  // token begins with '='.
  if (t[8] == '=') return true;
  if (t[8] != '\0') return false;
  const char* u = lx.tok(lx.skip_nl(i + 1));
  return u && u[0] == '=';
}

// An objective opens either with the priority word itself or with a label in front of it, as in
// 'cost: Priority=1'. The lookahead consumes nothing, so the term loops can ask at every word.
bool starts_next_objective(LpLexer& lx, int i) {
  if (priority_at(lx, i)) return true;
  const char* t = lx.tok(i);
  return t && lp_ends_with_colon(t) && priority_at(lx, lx.skip_nl(i + 1));
}

// Modes of an expression.
enum ExprMode : int { kConstraintBody = 0, kObjective = 1, kMultiObjective = 2 };

// A linear term from position p0 (not a line end). Terms end before a keyword, a
// token beginning with a sign or a sense, or the next objective.
int parse_linear_term(LpLexer& lx, LpParseData& pd, int mode, bool stop_at_sense, int p0) {
  // Not null: parse_expression has already looked at the token at p0 before it calls.
  const char* first = lx.tok(p0);
  double sign = 1.0;
  int pos = p0;
  if (is_sign(first)) {
    sign = first[0] == '-' ? -1.0 : 1.0;
    pos = lx.skip_nl(p0 + 1);
  }
  char words[2][kLpTokenMax + 1];
  const char* t = lx.tok(pos);
  if (!t) return lx.rc() ? lx.rc() : lx.fail("Malformed term in expression");
  const char* w0 = t;
  // A second sign may be glued to the word behind a separate one, and the two multiply: '- -3 x'
  // starts with sign -1, flips to +1 and leaves the word '3'.
  if (w0[0] == '-') {
    sign = -sign;
    ++w0;
  } else if (w0[0] == '+') {
    ++w0;
  }
  std::strcpy(words[0], w0);
  int nw = 1, last = pos;
  // Collects at most two words, coefficient and name. The lookahead passes line ends, so a term
  // may be split over lines. Tokens are only looked at here; last remembers the final one for the
  // consume at the end.
  for (;;) {
    const int p = lx.skip_nl(last + 1);
    const char* u = lx.tok(p);
    if (!u) break;
    // Without the objective check, the label or the priority word of the next objective would be
    // taken as a second word of this term.
    if (lp_keyword_index(u) >= 0 || u[0] == '+' || u[0] == '-' || is_sense_char(u[0]) ||
        (mode == kMultiObjective && starts_next_objective(lx, p)))
      break;
    if (nw == 2) return lx.fail("Malformed term in expression");
    std::strcpy(words[nw++], u);
    last = p;
  }
  double coef = 1.0;
  const char* name = words[0];
  // Only a pair of words has a coefficient. A single word is a name with coefficient 1, even if it
  // reads as a number.
  if (nw == 2) {
    bool ok = false;
    coef = lp_parse_number(words[0], &ok);
    if (!ok || std::isnan(coef)) return lx.fail("Malformed term in expression");
    // The model store takes finite constraint coefficients only (an infinite objective
    // coefficient it holds as its largest value).
    if (std::isinf(coef) && mode == kConstraintBody)
      return lx.fail("Infinite coefficient '%s' in constraint", words[0]);
    name = words[1];
  }
  // With stop_at_sense, the setting for ordinary constraints, such a name is an error. Otherwise
  // the term is consumed and leaves neither a variable nor a coefficient behind.
  if (std::strncmp(name, "__pwl(", 6) == 0) {
    if (stop_at_sense)
      return lx.fail(
          "Invalid variable name \"__pwl\" found; for piecewise-linear constraints take a look at the general "
          "constrant section");
    lx.consume(last + 1);
    return 0;
  }
  // Called before the test for zero, so '0 x' still makes x known to the model although no term is
  // stored.
  const int j = pd.variable(name);
  if (coef != 0) {
    pd.lin_ind.push_back(j);
    pd.lin_val.push_back(sign * coef);
  }
  lx.consume(last + 1);
  return 0;
}

// The terms of a quadratic part after its "[", through its "]" (and "/ 2").
int parse_quadratic(LpLexer& lx, LpParseData& pd, int mode, double part_sign, int* small) {
  // An expression can hold several brackets, and a '/ 2' applies to its own one only. In '[ 4 x *
  // y ] / 2 + [ 2 z ^ 2 ]' the first value becomes 2 and the second stays 2.
  const std::size_t first_term = pd.qv.size();
  // Tolerance for objective terms only; in a constraint a tiny quadratic coefficient is kept.
  const double zero = mparam_zero(pd.env);
  bool half = false;
  for (;;) {
    const int p0 = lx.skip_nl(0);
    const char* t = lx.tok(p0);
    if (!t) return lx.rc() ? lx.rc() : lx.fail("Quadratic expression terminated too early");
    // The closing part comes as ']', '] / 2', '] /2', ']/ 2' or ']/2', depending on the blanks.
    // take counts tokens from the front of the window, including line ends that were passed.
    if (t[0] == ']') {
      int take = 0;
      if (std::strcmp(t, "]") == 0) {
        const int p1 = lx.skip_nl(p0 + 1);
        const char* u = lx.tok(p1);
        // After a lone ']' the parser must see one more token to rule out a division, so input
        // that stops right there is an error.
        if (!u) return lx.rc() ? lx.rc() : lx.fail("Quadratic expression terminated too early");
        if (std::strcmp(u, "/") == 0) {
          const int p2 = lx.skip_nl(p1 + 1);
          const char* v = lx.tok(p2);
          if (!v) return lx.rc() ? lx.rc() : lx.fail("Quadratic expression terminated too early");
          if (std::strcmp(v, "2") != 0) return lx.fail("Unrecognized token in quadratic expression");
          half = true;
          take = p2 + 1;
        } else if (std::strcmp(u, "/2") == 0) {
          half = true;
          take = p1 + 1;
        } else {
          // The token behind the bracket belongs to whatever comes next and stays in the window.
          take = p0 + 1;
        }
      } else if (std::strcmp(t, "]/") == 0) {
        const int p1 = lx.skip_nl(p0 + 1);
        const char* v = lx.tok(p1);
        if (!v) return lx.rc() ? lx.rc() : lx.fail("Quadratic expression terminated too early");
        if (std::strcmp(v, "2") != 0) return lx.fail("Unrecognized token in quadratic expression");
        half = true;
        take = p1 + 1;
      } else if (std::strcmp(t, "]/2") == 0) {
        half = true;
        take = p0 + 1;
      } else {
        return lx.fail("Unrecognized token in quadratic expression");
      }
      lx.consume(take);
      if (half)
        for (std::size_t k = first_term; k < pd.qv.size(); ++k) pd.qv[k] /= 2;
      return 0;
    }
    // One term: [sign] [coefficient] name op name, op "*" or "^" with "2" last.
    double sign = part_sign;
    int pos = p0;
    if (is_sign(t)) {
      if (t[0] == '-') sign = -sign;
      pos = lx.skip_nl(p0 + 1);
    }
    char words[4][kLpTokenMax + 1];
    const char* u = lx.tok(pos);
    if (!u) return lx.rc() ? lx.rc() : lx.fail("Quadratic expression terminated too early");
    if (u[0] == '-') {
      sign = -sign;
      ++u;
    } else if (u[0] == '+') {
      ++u;
    }
    std::strcpy(words[0], u);
    int nw = 1, last = pos;
    for (;;) {
      const int p = lx.skip_nl(last + 1);
      const char* v = lx.tok(p);
      // The next sign or the closing bracket ends the term. Line ends are passed over, so a term
      // may continue on the next line.
      if (!v || v[0] == '+' || v[0] == '-' || v[0] == ']') break;
      if (nw == 4) return lx.fail("Malformed quadratic term in expression");
      std::strcpy(words[nw++], v);
      last = p;
    }
    // Three words are the least a term can have, 'x * y' or 'x ^ 2'; a fourth is possible only as
    // the coefficient in front.
    if (nw < 3) return lx.fail("Malformed quadratic term in expression");
    double coef = 1.0;
    int w = 0;
    // With four words the names shift by one: in '3 x * y' w is 1, so a, op and b are 'x', '*' and
    // 'y'. With three words w stays 0 and the coefficient is 1.
    if (nw == 4) {
      bool ok = false;
      coef = lp_parse_number(words[0], &ok);
      if (!ok || std::isnan(coef)) return lx.fail("Malformed quadratic term in expression");
      if (std::isinf(coef)) return lx.fail("Infinite coefficient '%s' in quadratic expression", words[0]);
      w = 1;
    }
    const char* a = words[w];
    const char* op = words[w + 1];
    const char* b = words[w + 2];
    bool square;
    if (std::strcmp(op, "*") == 0) {
      square = false;
    } else if (std::strcmp(op, "^") == 0 && std::strcmp(b, "2") == 0) {
      square = true;
    } else {
      return lx.fail("Malformed quadratic term in expression");
    }
    const int i = pd.variable(a);
    // Both names are resolved before a zero or tiny value is skipped, so the variables exist even
    // when their term is dropped.
    const int j = square ? i : pd.variable(b);
    const double value = sign * coef;
    lx.consume(last + 1);
    if (value == 0) continue;
    // Tested on the value as written, before a later '/ 2' halves it. The count goes back through
    // small, and parse_expression logs one warning for the whole expression.
    if (mode == kObjective && std::fabs(value) < zero) {
      ++*small;
      continue;
    }
    pd.q1.push_back(i);
    pd.q2.push_back(j);
    pd.qv.push_back(value);
  }
}

// An expression into the current-expression arrays of pd.
int parse_expression(LpLexer& lx, LpParseData& pd, int mode, bool stop_at_sense) {
  // These arrays are scratch space shared by objectives, rows and indicators. A caller has to copy
  // out what it needs before the next expression is parsed.
  pd.lin_ind.clear();
  pd.lin_val.clear();
  pd.q1.clear();
  pd.q2.clear();
  pd.qv.clear();
  pd.bracket = false;
  int small = 0;
  for (;;) {
    const int p0 = lx.skip_nl(0);
    const char* t = lx.tok(p0);
    if (!t) {
      if (lx.rc()) return lx.rc();
      break;
    }
    // A sense ends the expression in all modes. It stays in the window, where a constraint goes on
    // to read it and lp_parse_objective rejects it.
    if (lp_keyword_index(t) >= 0 || is_sense_char(t[0])) break;
    if (mode == kMultiObjective && starts_next_objective(lx, p0)) break;
    int bpos = p0;
    double part_sign = 1.0;
    // The sign is taken here only when a bracket follows. Otherwise bpos stays at p0 and
    // parse_linear_term reads the sign itself.
    if (is_sign(t)) {
      const int p1 = lx.skip_nl(p0 + 1);
      const char* u = lx.tok(p1);
      if (u && u[0] == '[') {
        bpos = p1;
        part_sign = t[0] == '-' ? -1.0 : 1.0;
      }
    }
    const char* b = lx.tok(bpos);
    if (b[0] == '[') {
      if (mode == kMultiObjective)
        return lx.fail("Multi-objective supports only linear objectives not quadratic (or piecewise-linear)");
      // '[' has to be a token of its own, since the text of '[x' would hide the first word of the
      // term.
      if (b[1] != '\0') return lx.fail("Missing space after opening bracket in quadratic expression");
      lx.consume(bpos + 1);
      if (int rc = parse_quadratic(lx, pd, mode, part_sign, &small); rc != 0) return rc;
      pd.bracket = true;
      // Outside ordinary constraints a bracket ends the expression, so in an objective the linear
      // terms must come before it. In a constraint more linear terms or brackets may follow.
      if (!stop_at_sense) break;
      continue;
    }
    if (int rc = parse_linear_term(lx, pd, mode, stop_at_sense, p0); rc != 0) return rc;
  }
  // A read error met while looking ahead is reported here, even if the loop ended at a valid
  // token.
  if (lx.rc()) return lx.rc();
  if (small > 0)
    log_printf(pd.env, "Warning: lp file contains small (< %g) quadratic objective coefficients, ignored\n",
               mparam_zero(pd.env));
  return 0;
}

}  // namespace

// "<=" and the value that ends its line.
int lp_parse_sense_rhs(LpLexer& lx, char* sense, double* rhs) {
  // Accepts '<', '=' and '>', each alone or followed by one '='. The result keeps just the first
  // character, so '<' and '<=' mean the same; '=<' is refused.
  const char* t = lx.tok(0);
  if (!t || !is_sense_char(t[0]) || !(t[1] == '\0' || (t[1] == '=' && t[2] == '\0')))
    return lx.fail("Unrecognized constraint RHS or sense");
  // The flag lives in the lexer, so the warning appears once and not for every such constraint.
  if (t[0] == '=' && t[1] == '=' && !lx.warned_double_eq) {
    log_printf(lx.env(), "Warning: At least one constraint uses '==' instead of '=' as sense.\n");
    lx.warned_double_eq = 1;
  }
  *sense = t[0];
  // The value may stand on a later line than the sense, and its sign may be a token of its own: '=
  // - 5' gives -5. p follows the token that holds the number.
  int p = lx.skip_nl(1);
  double sign = 1.0;
  const char* v = lx.tok(p);
  if (v && is_sign(v)) {
    sign = v[0] == '-' ? -1.0 : 1.0;
    p = lx.skip_nl(p + 1);
    v = lx.tok(p);
  }
  bool ok = false;
  const double value = v ? lp_parse_number(v, &ok) : 0.0;
  // A missing value leaves ok false and ends up here as well. An error from the lexer takes
  // precedence over the syntax message.
  if (!ok || std::isnan(value)) return lx.rc() ? lx.rc() : lx.fail("Unrecognized constraint RHS or sense");
  // The value ends its line; the end of the input ends it too.
  const char* after = lx.tok(p + 1);
  // Anything else on the line is an error, so two constraints cannot share a line.
  if (after && after[0] != '\n') return lx.fail("Unrecognized constraint RHS or sense");
  if (lx.rc()) return lx.rc();
  *rhs = sign * value;
  // The line end goes too when there is one. For '<= 4' and a line end p is 1, so three tokens are
  // consumed; at the end of the input it is two.
  lx.consume(after ? p + 2 : p + 1);
  return 0;
}

namespace {

// Repeated variables of ind/val[b..e) added into their first term, results of 0 and
// tiny terms dropped (mark: per variable -1 on entry and exit). The new end, and the
// counts of repeats, zeros and small terms.
std::size_t clean_terms(int* ind, double* val, std::size_t b, std::size_t e, int* mark, double zero,
                        int* repeats, int* zeros, int* small) {
  *repeats = *zeros = *small = 0;
  // First pass: each variable's sum gathers in its first term and later terms become 0. From 3x,
  // y, -3x come 0x, y, 0x: one repeat, two zeros. Callers therefore report zeros - repeats, here
  // 1, as the number of cancellations.
  for (std::size_t p = b; p < e; ++p) {
    const int j = ind[p];
    if (mark[j] >= 0) {
      val[mark[j]] += val[p];
      val[p] = 0;
      ++*repeats;
    } else {
      // The mark is a position in ind and val themselves, not relative to b.
      mark[j] = static_cast<int>(p);
    }
  }
  std::size_t w = b;
  // Second pass: keeps the surviving terms in the order of their first appearance. w never passes
  // p, so writing to the front does not destroy terms still to be read.
  for (std::size_t p = b; p < e; ++p) {
    // Undoes exactly the marks set above, so one mark array serves many rows without being cleared
    // for its full length.
    mark[ind[p]] = -1;
    if (val[p] == 0) {
      ++*zeros;
    } else if (std::fabs(val[p]) <= zero) {
      ++*small;
    } else {
      ind[w] = ind[p];
      val[w] = val[p];
      ++w;
    }
  }
  return w;
}

// Quadratic triplets in the store's normal form (first index not above the second,
// sorted by the first, repeats added, zero results dropped). The new count, or -1
// when memory runs out.
int canonical_triplets(SolverEnv* env, int n, int* a, int* b, double* v) {
  // len goes in as the number of triplets and comes back as the reduced number; the arrays are
  // rewritten in place.
  std::int64_t len = n;
  if (misc_q_triplets_canonicalize(env, &len, a, b, v) != 0) return -1;
  return static_cast<int>(len);
}

}  // namespace

// ---------------------------------------------------------------- small helpers

double lp_parse_number(const char* text, bool* ok) {
  // ok only says that some leading part was converted, so text behind the number is not noticed.
  // strtod also reads 'nan', which is why callers that store the value test for it.
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  *ok = end != text;
  return *ok ? v : 0.0;
}

// Case does not matter and only the first eight letters are compared. What follows them is judged
// by priority_at or parse_option_value.
bool lp_is_priority_word(const char* t) { return std::strlen(t) >= 8 && strncasecmp(t, "priority", 8) == 0; }

// A lone ':' does not count, as it has no name in front.
bool lp_ends_with_colon(const char* t) {
  const std::size_t n = std::strlen(t);
  return n >= 2 && t[n - 1] == ':';
}

// Takes 'name:' or 'name :' and leaves out empty if there is no label, which callers use as the
// sign of an unnamed item. Names longer than capacity are cut.
void lp_parse_label(LpLexer& lx, char* out, int capacity) {
  out[0] = '\0';
  const char* t0 = lx.tok(0);
  if (!t0) return;
  const std::size_t n = std::strlen(t0);
  // A double colon is not a label: 'S1::' opens the body of an SOS and must stay for lp_parse_sos.
  // The check for '::' below does the same when a blank stands between.
  if (n >= 2 && t0[n - 1] == ':' && t0[n - 2] != ':') {
    copy_cut(out, t0, n - 1, capacity);
    lx.consume(1);
    return;
  }
  const char* t1 = lx.tok(1);
  if (t1 && t1[0] == ':' && std::strcmp(t1, "::") != 0) {
    copy_cut(out, t0, n, capacity);
    lx.consume(2);
    return;
  }
  lx.consume(0);
}

// ---------------------------------------------------------------- objectives

int lp_parse_objective(LpLexer& lx, LpParseData& pd) {
  lp_parse_label(lx, pd.obj_label, kLpLabelSize);
  if (int rc = parse_expression(lx, pd, kObjective, false); rc != 0) return rc;
  const char* t = lx.tok(0);
  // parse_expression stops at a sense without complaint, so a constraint written in place of the
  // objective is caught here.
  if (t && is_sense_char(t[0])) return lx.fail("Objective function contains sense '%c'\n", t[0]);
  // Adding instead of assigning groups repeated variables: '2 x + 3 x' leaves 5 in the entry of x.
  for (std::size_t k = 0; k < pd.lin_ind.size(); ++k) pd.obj[static_cast<std::size_t>(pd.lin_ind[k])] += pd.lin_val[k];
  // The store keeps twice the coefficient of a quadratic objective term.
  for (std::size_t k = 0; k < pd.qv.size(); ++k) {
    pd.obj_q1.push_back(pd.q1[k]);
    pd.obj_q2.push_back(pd.q2[k]);
    // With '[ 4 x ^ 2 ] / 2' the halved value 2 is stored as 4 again; without the '/ 2' it would
    // be stored as 8.
    pd.obj_qv.push_back(2 * pd.qv[k]);
  }
  return 0;
}

namespace {

// One setting 'Keyword=value' of a multi-objective item.
int parse_option_value(LpLexer& lx, double* value, const char* keyword, bool integer) {
  // The keyword is matched without regard to case, and blanks around '=' are optional. 'Weight=2'
  // takes one token, 'Weight= 2' and 'Weight =2' two, 'Weight = 2' three.
  const std::size_t kl = std::strlen(keyword);
  const char* t = lx.tok(0);
  if (!t || strncasecmp(t, keyword, kl) != 0) return lx.fail("Missing '%s' keyword", keyword);
  const char* text = nullptr;
  int take = 0;
  if (std::strlen(t) > kl) {
    if (t[kl] != '=') return lx.fail("Missing '=' after '%s' keyword", keyword);
    if (t[kl + 1] != '\0') {
      text = t + kl + 1;
      take = 1;
    } else {
      text = lx.tok(1);
      if (!text) return lx.fail("Missing %s value after '%s' keyword", keyword, keyword);
      take = 2;
    }
  } else {
    const char* u = lx.tok(1);
    if (!u || u[0] != '=') return lx.fail("Missing '=' after '%s' keyword", keyword);
    if (u[1] == '\0') {
      text = lx.tok(2);
      if (!text) return lx.fail("Missing '=' after '%s' keyword", keyword);
      take = 3;
    } else {
      text = u + 1;
      take = 2;
    }
  }
  bool ok = false;
  // Text of more than 99 characters is not converted and fails as invalid. With integer set, the
  // value is cut toward zero, so 2.7 becomes 2.
  const double v = std::strlen(text) > 99 ? 0.0 : lp_parse_number(text, &ok);
  if (!ok || std::isnan(v)) return lx.fail("Invalid %s value after '%s' keyword", keyword, keyword);
  *value = integer ? std::trunc(v) : v;
  lx.consume(take);
  return 0;
}

}  // namespace

// The window must hold a token on entry, as t is used without a test for null. An unnamed
// objective starts directly with its priority.
int lp_parse_multiobj_item(LpLexer& lx, LpParseData& pd) {
  const char* t = lx.tok(0);
  char name[kLpLabelSize + 1] = "";
  if (!lp_is_priority_word(t)) {
    // The colon must be part of the name's token here, unlike the labels read by lp_parse_label.
    if (!lp_ends_with_colon(t)) return lx.fail("Missing ':' after objective name");
    copy_cut(name, t, std::strlen(t) - 1, kLpLabelSize);
    lx.consume(1);
  }
  double priority = 0, weight = 0, abstol = 0, reltol = 0;
  // All four settings are required, in this order.
  if (int rc = parse_option_value(lx, &priority, "priority", true); rc != 0) return rc;
  if (int rc = parse_option_value(lx, &weight, "weight", false); rc != 0) return rc;
  if (int rc = parse_option_value(lx, &abstol, "abstol", false); rc != 0) return rc;
  if (int rc = parse_option_value(lx, &reltol, "reltol", false); rc != 0) return rc;
  if (int rc = parse_expression(lx, pd, kMultiObjective, false); rc != 0) return rc;
  // The mo_ arrays grow only after the whole item was read, so they keep matching lengths when a
  // parse fails.
  pd.mo_name.push_back(pd.store_name(name));
  pd.mo_priority.push_back(static_cast<int>(priority));
  pd.mo_weight.push_back(weight);
  pd.mo_abstol.push_back(abstol);
  pd.mo_reltol.push_back(reltol);
  // Terms go in as read. Repeated variables are not grouped, neither here nor in lp_merge_rows.
  pd.mo_ind.insert(pd.mo_ind.end(), pd.lin_ind.begin(), pd.lin_ind.end());
  pd.mo_val.insert(pd.mo_val.end(), pd.lin_val.begin(), pd.lin_val.end());
  pd.mo_start.push_back(static_cast<std::int64_t>(pd.mo_ind.size()));
  return 0;
}

// ---------------------------------------------------------------- constraints

namespace {

// 'name: var = value -> expression sense rhs', after the label.
int parse_indicator(LpLexer& lx, LpParseData& pd, const char* label) {
  // The caller has seen '->' as the fourth token, so the three before it exist.
  const char* eq = lx.tok(1);
  if (eq[0] != '=') return lx.fail("Invalid sense in indicator expression (expected '=')");
  bool ok = false;
  const double value = lp_parse_number(lx.tok(2), &ok);
  // Compared as a number, so '1.0' is as good as '1'.
  if (!ok || (value != 0 && value != 1))
    return lx.fail("Invalid binary value in indicator expression (expected '1' or '0')");
  const char* vname = lx.tok(0);
  // A number as the name is probably a mistake in the input, but it is accepted with a warning
  // unless a variable of that name is already known.
  if (pd.find_variable(vname) < 0) {
    bool number = false;
    lp_parse_number(vname, &number);
    if (number) log_printf(pd.env, "Warning: read number '%s' as indicator variable name\n", vname);
  }
  const int var = pd.variable(vname);
  // Variable, '=', value and '->'. The name was resolved before this, while its token was still in
  // the window.
  lx.consume(4);
  if (int rc = parse_expression(lx, pd, kConstraintBody, false); rc != 0) return rc;
  // parse_expression stops at the first bracket here, and the flag is what tells that one was met.
  if (pd.bracket) return lx.fail("Indicator constraint has to be linear");
  const char* t = lx.tok(0);
  if (!t || !is_sense_char(t[0])) return lx.rc() ? lx.rc() : lx.fail("Incomplete constraint");
  char sense = '=';
  double rhs = 0;
  if (int rc = lp_parse_sense_rhs(lx, &sense, &rhs); rc != 0) return rc;

  // Created only after the body was parsed, because the body can add variables and mark needs an
  // entry for each.
  EnvVector<int> mark(pd.obj.size(), -1, EnvAllocator<int>(pd.env));
  int repeats = 0, zeros = 0, small = 0;
  const double zero = mparam_zero(pd.env);
  // Indicator rows are cleaned at once, since lp_merge_rows handles only ordinary rows and
  // quadratic parts. The first kept entries of the scratch arrays are valid afterwards.
  const std::size_t kept =
      clean_terms(pd.lin_ind.data(), pd.lin_val.data(), 0, pd.lin_ind.size(), mark.data(), zero, &repeats, &zeros, &small);
  if (repeats > 0)
    log_printf(pd.env, "Warning: indicator constraint %s contains %d repeated variable(s), grouped them, %d cancellation\n",
               label, repeats, zeros - repeats);
  if (small > 0)
    log_printf(pd.env, "Warning: indicator constraint %s contains %d small (<= %g) coefficient(s), ignored\n", label,
               small, zero);
  pd.ind_name.push_back(pd.store_name(label));
  pd.ind_var.push_back(var);
  pd.ind_value.push_back(static_cast<int>(value));
  pd.ind_term.insert(pd.ind_term.end(), pd.lin_ind.begin(), pd.lin_ind.begin() + static_cast<std::ptrdiff_t>(kept));
  pd.ind_coef.insert(pd.ind_coef.end(), pd.lin_val.begin(), pd.lin_val.begin() + static_cast<std::ptrdiff_t>(kept));
  // The end of this indicator's terms, which is also where the next one's begin.
  pd.ind_start.push_back(static_cast<int>(pd.ind_term.size()));
  pd.ind_sense.push_back(sense);
  pd.ind_rhs.push_back(rhs);
  return 0;
}

}  // namespace

// Routes the item by its form: '->' makes an indicator, a bracket a quadratic constraint, and the
// rest become linear rows. Terms of linear rows are stored as read and are cleaned later by
// lp_merge_rows.
int lp_parse_constraint(LpLexer& lx, LpParseData& pd, int lazy) {
  char label[kLpLabelSize + 1];
  lp_parse_label(lx, label, kLpLabelSize);
  // Works only after the label is gone, when 'x = 1 ->' puts the arrow at position 3. In lazy
  // sections the form is not looked for.
  if (lazy == 0 && lx.tok(3) && std::strcmp(lx.tok(3), "->") == 0) return parse_indicator(lx, pd, label);
  if (int rc = parse_expression(lx, pd, kConstraintBody, true); rc != 0) return rc;
  const char* t = lx.tok(0);
  if (!t || !is_sense_char(t[0])) return lx.rc() ? lx.rc() : lx.fail("Incomplete constraint");
  char sense = '<';
  double rhs = 0;
  if (int rc = lp_parse_sense_rhs(lx, &sense, &rhs); rc != 0) return rc;
  // The bracket decides, not the number of terms: '[ 0 x * y ]' stores no triplet and is still a
  // quadratic constraint.
  if (pd.bracket) {
    if (lazy != 0) log_printf(pd.env, "Lazy constraints and user cuts must be linear - ignoring lazy designation\n");
    pd.qc_lin_ind.insert(pd.qc_lin_ind.end(), pd.lin_ind.begin(), pd.lin_ind.end());
    pd.qc_lin_val.insert(pd.qc_lin_val.end(), pd.lin_val.begin(), pd.lin_val.end());
    pd.qc_lin_start.push_back(static_cast<int>(pd.qc_lin_ind.size()));
    pd.qc_q1.insert(pd.qc_q1.end(), pd.q1.begin(), pd.q1.end());
    pd.qc_q2.insert(pd.qc_q2.end(), pd.q2.begin(), pd.q2.end());
    pd.qc_qv.insert(pd.qc_qv.end(), pd.qv.begin(), pd.qv.end());
    pd.qc_quad_start.push_back(static_cast<int>(pd.qc_qv.size()));
    pd.qc_sense.push_back(sense);
    pd.qc_rhs.push_back(rhs);
    // Names of quadratic constraints are kept but not entered in row_index, which maps names to
    // linear rows only.
    pd.qc_name.push_back(label[0] ? pd.store_name(label) : nullptr);
    return 0;
  }
  // Keeps the row number within an int, whose largest value is 2147483647.
  if (pd.row_sense.size() >= 2000000000u) throw std::bad_alloc();
  const int row = static_cast<int>(pd.row_sense.size());
  pd.term_ind.insert(pd.term_ind.end(), pd.lin_ind.begin(), pd.lin_ind.end());
  pd.term_val.insert(pd.term_val.end(), pd.lin_val.begin(), pd.lin_val.end());
  pd.row_start.push_back(static_cast<std::int64_t>(pd.term_ind.size()));
  pd.row_sense.push_back(sense);
  pd.row_rhs.push_back(rhs);
  if (label[0]) {
    const char* stored = pd.store_name(label);
    pd.row_name.push_back(stored);
    if (strhash_insert(pd.env, pd.row_index, stored, row) != 0) throw std::bad_alloc();
  } else {
    pd.row_name.push_back(nullptr);
  }
  if (pd.lazy_open) pd.row_lazy.push_back(lazy);
  return 0;
}

// ---------------------------------------------------------------- cones, bounds, types

int lp_parse_cone(LpLexer& lx, LpParseData& pd) {
  char label[kLpLabelSize + 1];
  lp_parse_label(lx, label, kLpLabelSize);
  // The first token is a member in any case; only from the second on can a name with a colon open
  // the next cone.
  for (bool first = true;; first = false) {
    const char* t = lx.tok(0);
    if (!t || lp_keyword_index(t) >= 0) break;
    if (!first && lp_ends_with_colon(t) && lx.held() >= 3) break;  // the next cone's label
    // The warning does not stop the read: the call below adds the variable.
    if (pd.find_variable(t) < 0) log_printf(pd.env, "Warning: unknown variable '%s' in cone section\n", t);
    pd.cone_member.push_back(pd.variable(t));
    lx.consume(1);
  }
  if (lx.rc()) return lx.rc();
  pd.cone_start.push_back(static_cast<int>(pd.cone_member.size()));
  return 0;
}

namespace {

// A bound value: the infinity words, else a number clamped to the infinite bound.
double parse_bound_value(const char* text, bool* ok) {
  *ok = true;
  for (const char* w : {"inf", "infinity", "+inf", "+infinity"})
    if (strcasecmp(text, w) == 0) return kLpInf;
  for (const char* w : {"-inf", "-infinity"})
    if (strcasecmp(text, w) == 0) return -kLpInf;
  const double v = lp_parse_number(text, ok);
  // NaN fails both comparisons below and would otherwise be returned as a valid value.
  if (std::isnan(v)) *ok = false;  // the model store takes no NaN
  // Everything at or beyond the limit becomes the limit itself, so an infinite bound has one value
  // on each side.
  if (v >= kLpInf) return kLpInf;
  if (v <= -kLpInf) return -kLpInf;
  return v;
}

}  // namespace

// Returns 0 for a bound, 1 for a line that is not one, or the lexer's error code. It consumes
// nothing and sets no message for a 1; b->tokens tells the caller how much to consume.
int lp_read_bound_line(LpLexer& lx, LpParseData& pd, LpBoundLine* b) {
  *b = LpBoundLine{};
  // Counting up to six is enough to tell a line that is too long from the five tokens of a range
  // such as '0 <= x <= 4'.
  int n = 0;
  while (n < 6 && lx.tok(n) && !lx.is_nl(n)) ++n;
  if (lx.rc()) return lx.rc();
  if (n != 2 && n != 3 && n != 5) return 1;
  const char* name = nullptr;
  const char* lo = nullptr;
  const char* up = nullptr;
  if (n == 2) {
    const char* f = lx.tok(1);
    if (std::strcmp(f, "free") != 0 && std::strcmp(f, "Free") != 0 && std::strcmp(f, "FREE") != 0) return 1;
    name = lx.tok(0);
    b->is_free = true;
  } else if (n == 3) {
    const char* a = lx.tok(0);
    const char* op = lx.tok(1);
    const char* c = lx.tok(2);
    bool var_left;
    // Decides which side is the variable. A known name wins, the left one first. If neither is
    // known, a number on the right makes the left one the name: 'y <= 5' bounds y from above, '5
    // <= y' from below.
    if (pd.find_variable(a) >= 0) {
      var_left = true;
    } else if (pd.find_variable(c) >= 0) {
      var_left = false;
    } else {
      bool number = false;
      parse_bound_value(c, &number);
      var_left = number;
    }
    name = var_left ? a : c;
    const char* value = var_left ? c : a;
    switch (op[0]) {
      // The sense is seen from the variable, so it turns around when the variable stands on the
      // right: '4 >= x' sets the upper bound, just as 'x <= 4' does.
      case '<': (var_left ? up : lo) = value; break;
      case '>': (var_left ? lo : up) = value; break;
      case '=': lo = up = value; break;
      default: return 1;
    }
  } else {
    lo = lx.tok(0);
    name = lx.tok(2);
    up = lx.tok(4);
  }
  bool ok = true;
  if (lo) b->lo = parse_bound_value(lo, &ok);
  if (!ok) return 1;
  if (up) b->up = parse_bound_value(up, &ok);
  if (!ok) return 1;
  // Set only after both values were read, so a refused line never reports a bound.
  b->has_lo = lo != nullptr;
  b->has_up = up != nullptr;
  std::strncpy(b->name, name, kLpTokenMax);
  b->name[kLpTokenMax] = '\0';
  b->tokens = n;
  return 0;
}

int lp_parse_bound(LpLexer& lx, LpParseData& pd) {
  LpBoundLine b;
  // Only the 1 needs a message here; other codes come from the lexer and are passed on.
  if (int rc = lp_read_bound_line(lx, pd, &b); rc != 0) return rc == 1 ? lx.fail("Unrecognized variable bound") : rc;
  if (pd.find_variable(b.name) < 0)
    log_printf(pd.env, "Warning: unknown variable '%s' in bounds section (line %d)\n", b.name, lx.line_count() - 1);
  const auto j = static_cast<std::size_t>(pd.variable(b.name));
  // Only the sides named by the line change: 'x <= 4' leaves the lower bound alone, and 'free'
  // opens the lower one without touching the upper.
  if (b.is_free) pd.lb[j] = -kLpInf;
  if (b.has_lo) pd.lb[j] = b.lo;
  if (b.has_up) pd.ub[j] = b.up;
  lx.consume(b.tokens);
  return 0;
}

int lp_parse_type_section(LpLexer& lx, LpParseData& pd, char type) {
  const char* word = type == 'B' ? "binary" : type == 'I' ? "integer" : "semi-continuous";
  for (;;) {
    const char* t = lx.tok(0);
    if (!t || lp_keyword_index(t) >= 0) break;
    if (pd.find_variable(t) < 0) log_printf(pd.env, "Warning: unknown variable '%s' in %s section\n", t, word);
    const auto j = static_cast<std::size_t>(pd.variable(t));
    if (type == 'B') {
      pd.vtype[j] = 'B';
      // Only lowers the upper bound: 5 becomes 1, while a variable fixed at 0 stays so. The lower
      // bound is not changed.
      if (pd.ub[j] > 1) pd.ub[j] = 1;
    } else if (type == 'I') {
      pd.vtype[j] = 'I';
    } else {
      // Depends on the type set so far: a continuous variable becomes 'S', one already marked 'I'
      // becomes 'N'.
      pd.vtype[j] = pd.vtype[j] == 'C' ? 'S' : 'N';
    }
    lx.consume(1);
  }
  return lx.rc();
}

// ---------------------------------------------------------------- SOS

int lp_parse_sos(LpLexer& lx, LpParseData& pd) {
  char label[kLpLabelSize + 1];
  lp_parse_label(lx, label, kLpLabelSize);
  const char* t = lx.tok(0);
  // Only the first two characters are checked, so 'S1' and 'S1::' both pass. The letter must be a
  // capital.
  if (!t || t[0] != 'S' || (t[1] != '1' && t[1] != '2')) return lx.rc() ? lx.rc() : lx.fail("Missing type for SOS constraint");
  const int type = t[1] - '0';
  const char* u = lx.tok(1);
  // The double colon is a token of its own in 'S1 ::' and part of the type in 'S1::'.
  lx.consume(u && std::strcmp(u, "::") == 0 ? 2 : 1);
  for (;;) {
    const char* m = lx.tok(0);
    if (!m || lp_keyword_index(m) >= 0) break;
    const char* m1 = lx.tok(1);
    const char* m2 = lx.tok(2);
    // Two forms open the next set: 'S1 ::' without a label and 's2: S1 ::' with one. Without this
    // test the label would be read as a variable and the type as its weight.
    if ((m1 && std::strcmp(m1, "::") == 0) || (lp_ends_with_colon(m) && m2 && std::strcmp(m2, "::") == 0)) break;
    char name[kLpTokenMax + 1];
    const char* wtext = nullptr;
    int take = 0;
    // A member is 'x: 5' with two tokens or 'x : 5' with three. The name is copied without its
    // colon.
    if (lp_ends_with_colon(m)) {
      copy_cut(name, m, std::strlen(m) - 1, kLpTokenMax);
      wtext = m1;
      take = 2;
    } else if (m1 && std::strcmp(m1, ":") == 0) {
      copy_cut(name, m, std::strlen(m), kLpTokenMax);
      wtext = m2;
      take = 3;
    } else {
      return lx.fail("Malformed SOS term");
    }
    bool ok = false;
    const double w = wtext ? lp_parse_number(wtext, &ok) : 0.0;
    // A member without a weight also ends here, because ok stays false.
    if (!ok || std::isnan(w)) return lx.rc() ? lx.rc() : lx.fail("Malformed SOS term");
    pd.sos_ind.push_back(pd.variable(name));
    pd.sos_weight.push_back(w);
    lx.consume(take);
  }
  if (lx.rc()) return lx.rc();
  pd.sos_type.push_back(type);
  pd.sos_start.push_back(static_cast<int>(pd.sos_ind.size()));
  return 0;
}

// ---------------------------------------------------------------- piecewise-linear objective

// One point "(x, y)"; blanks may stand around '(', ',' and ')'.
int lp_parse_point(LpLexer& lx, double* x, double* y) {
  *x = *y = 1e101;
  // rest walks through the text and p through the tokens; whenever rest reaches the end of a
  // token, the next one is fetched. '(1,2)' stays in token 0, while '( 1, 2 )' uses four tokens
  // and ends with p at 3.
  int p = 0;
  const char* t = lx.tok(p);
  if (!t || t[0] != '(') return lx.fail("Malformed PWL term");
  const char* rest = t + 1;
  if (*rest == '\0') rest = lx.tok(++p);
  if (!rest) return lx.fail("Malformed PWL term");
  char* end = nullptr;
  *x = std::strtod(rest, &end);
  // A line end is not skipped but read as a token that holds no number, so a point has to stand on
  // one line.
  if (end == rest || std::isnan(*x)) return lx.fail("Malformed PWL term");
  rest = end;
  if (*rest == '\0') {
    rest = lx.tok(++p);
    if (!rest) return lx.fail("Malformed PWL term");
  }
  if (*rest != ',') return lx.fail("Malformed PWL term");
  ++rest;
  if (*rest == '\0') rest = lx.tok(++p);
  if (!rest) return lx.fail("Malformed PWL term");
  *y = std::strtod(rest, &end);
  if (end == rest || std::isnan(*y)) return lx.fail("Malformed PWL term");
  rest = end;
  if (*rest == '\0') {
    rest = lx.tok(++p);
    if (!rest) return lx.fail("Malformed PWL term");
  }
  // The bracket must end its token, so two points need a blank between them: '(1,2)(3,4)' is
  // refused.
  if (std::strcmp(rest, ")") != 0) return lx.fail("Malformed PWL term");
  lx.consume(p + 1);
  return 0;
}

int lp_parse_pwlobj(LpLexer& lx, LpParseData& pd) {
  char name[257];
  lp_parse_label(lx, name, 256);
  // The label is not optional here, as it names the variable that the points belong to.
  if (name[0] == '\0') return lx.rc() ? lx.rc() : lx.fail("Malformed PWL term");
  pd.pwl_var.push_back(pd.variable(name));
  for (;;) {
    const char* t = lx.tok(0);
    if (!t || lp_keyword_index(t) >= 0) break;
    if (lp_ends_with_colon(t) && lx.held() >= 3) break;
    double x = 0, y = 0;
    if (int rc = lp_parse_point(lx, &x, &y); rc != 0) return rc;
    // Points are kept in the order of the file; x is not checked for being sorted.
    pd.pwl_x.push_back(x);
    pd.pwl_y.push_back(y);
  }
  if (lx.rc()) return lx.rc();
  pd.pwl_start.push_back(static_cast<int>(pd.pwl_x.size()));
  return 0;
}

// ---------------------------------------------------------------- clean-up

int lp_merge_rows(LpParseData& pd) {
  SolverEnv* env = pd.env;
  const double zero = mparam_zero(env);
  // One array serves all rows, because clean_terms returns it with all entries at -1.
  EnvVector<int> mark(pd.obj.size() + 1, -1, EnvAllocator<int>(env));
  const std::size_t m = pd.row_sense.size();
  int all_repeats = 0, all_zeros = 0, all_small = 0, repeat_rows = 0, small_rows = 0;
  std::size_t w = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // Both ends are read before row_start[i] is overwritten below. The entry at i + 1 still has
    // its old value then, as each turn writes only its own start.
    const auto b = static_cast<std::size_t>(pd.row_start[i]);
    const auto e = static_cast<std::size_t>(pd.row_start[i + 1]);
    int repeats = 0, zeros = 0, small = 0;
    const std::size_t kept = clean_terms(pd.term_ind.data(), pd.term_val.data(), b, e, mark.data(), zero, &repeats,
                                         &zeros, &small);
    const char* name = pd.row_name[i] ? pd.row_name[i] : "";
    if (repeats > 0) {
      if (repeat_rows < kRowWarningLimit)
        log_printf(env,
                   "Warning: row %d (name \"%s\") contains %d repeated variable(s) in constraints, grouped them, %d "
                   "cancellation\n",
                   static_cast<int>(i), name, repeats, zeros - repeats);
      if (++repeat_rows == kRowWarningLimit) log_printf(env, "skipping further warning of this kind\n");
    }
    if (small > 0) {
      if (small_rows < kRowWarningLimit)
        log_printf(env, "Warning: row %d (name \"%s\") contains %d small (<= %g) coefficient(s), ignored\n",
                   static_cast<int>(i), name, small, zero);
      if (++small_rows == kRowWarningLimit) log_printf(env, "skipping further warning of this kind\n");
    }
    all_repeats += repeats;
    all_zeros += zeros;
    all_small += small;
    // Compact the row to the front.
    pd.row_start[i] = static_cast<std::int64_t>(w);
    // w is never above b, so the forward copy is sound even when the ranges overlap. If the first
    // of two rows with 3 and 2 terms shrinks to 2, the second moves from 3..4 to 2..3 and the
    // starts become 0, 2, 4.
    for (std::size_t p = b; p < kept; ++p) {
      pd.term_ind[w] = pd.term_ind[p];
      pd.term_val[w] = pd.term_val[p];
      ++w;
    }
  }
  // Closes the last row; with no rows at all this sets the single start to 0.
  pd.row_start[m] = static_cast<std::int64_t>(w);
  pd.term_ind.resize(w);
  pd.term_val.resize(w);
  if (all_repeats > 0)
    log_printf(env, "Warning: lp file contains %d repeated variable(s) in constraints, grouped them, %d cancellation\n",
               all_repeats, all_zeros - all_repeats);
  if (all_small > 0)
    log_printf(env, "Warning: lp file contains %d small (<= %g) coefficient(s), ignored\n", all_small, zero);

  // Here mixed products meet: '2 x * y + 3 y * x' has the same pair of variables in both orders
  // and becomes one triplet with the sum. The rows are already compacted if this runs out of
  // memory.
  const int nq = canonical_triplets(env, static_cast<int>(pd.obj_qv.size()), pd.obj_q1.data(), pd.obj_q2.data(),
                                    pd.obj_qv.data());
  if (nq < 0) return QRX_ERROR_OUT_OF_MEMORY;
  pd.obj_q1.resize(static_cast<std::size_t>(nq));
  pd.obj_q2.resize(static_cast<std::size_t>(nq));
  pd.obj_qv.resize(static_cast<std::size_t>(nq));
  std::size_t qw = 0;
  for (std::size_t q = 0; q < pd.qc_sense.size(); ++q) {
    const auto b = static_cast<std::size_t>(pd.qc_quad_start[q]);
    const auto e = static_cast<std::size_t>(pd.qc_quad_start[q + 1]);
    // Each constraint is normalized within its own slice, so equal pairs of different constraints
    // are never added together.
    const int len = canonical_triplets(env, static_cast<int>(e - b), pd.qc_q1.data() + b, pd.qc_q2.data() + b,
                                       pd.qc_qv.data() + b);
    if (len < 0) return QRX_ERROR_OUT_OF_MEMORY;
    // Same scheme as for the rows: the old limits were read above, and qw stays at or below b.
    pd.qc_quad_start[q] = static_cast<int>(qw);
    for (std::size_t k = b; k < b + static_cast<std::size_t>(len); ++k) {
      pd.qc_q1[qw] = pd.qc_q1[k];
      pd.qc_q2[qw] = pd.qc_q2[k];
      pd.qc_qv[qw] = pd.qc_qv[k];
      ++qw;
    }
  }
  // Unlike the row terms, the qc_ triplet arrays are not shortened, and entries from qw on are
  // leftovers. Readers must go by qc_quad_start, and no quadratic constraint may be parsed after
  // this, since its end would be taken from the size of the array.
  pd.qc_quad_start[pd.qc_sense.size()] = static_cast<int>(qw);
  return 0;
}
