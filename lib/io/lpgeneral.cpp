// The General Constraints and scenario sections of LP files.
//
// General constraints: one item per constraint, '[name:] [( options )] result = TYPE
// arguments', read into the general-constraint lists of LpParseData; the model
// builder adds them in this order. Scenarios: per scenario its name and the changes
// of its objective, constraints and bounds parts, each change once per scenario.
//
// A type word or an argument may share its token with a bracket ('EXP(x)', 'x)'):
// the item is read through a cursor that can leave the rest of a token in place.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "io/lp.h"
#include "io/lpparse.h"
#include "model/genconstrs.h"
#include "runtime/log.h"
#include "runtime/strhash.h"

namespace {

// Position in this table is the option's index in opt[] as well: entry 0 ends up in the integer
// list of a function constraint, entries 1 to 3 in its double list, so both tables and the code
// that stores opt must keep the same order.
constexpr const char* kOptionName[4] = {"FuncPieces", "FuncPieceLength", "FuncPieceError", "FuncPieceRatio"};
constexpr double kOptionDefault[4] = {0, 0.01, 0.001, -1};

// The tokens of one item: the current one is tok(i), or its rest when rest is set.
struct Cursor {
  // i counts tokens from the front of the lexer's window. rest, when set, points into the text of
  // token i, so it is valid only while that token stays in the window.
  LpLexer& lx;
  int i = 0;
  const char* rest = nullptr;
  const char* peek() {
    // The rest wins over the next token. Otherwise line ends are skipped and i is moved along, so
    // an item may run over several lines.
    if (rest) return rest;
    i = lx.skip_nl(i);
    return lx.tok(i);
  }
  // Taken tokens leave the window now and then, so long lists fit it; callers hold
  // no token text across a take.
  void take() {
    // With rest set, i already stands on the token being used up, and skipping line ends again is
    // not needed. Either way exactly one token is passed.
    if (!rest) i = lx.skip_nl(i);
    rest = nullptr;
    ++i;
    // Handing the passed tokens back to the lexer moves the text of the window, which ends the
    // life of pointers got from peek(). Callers therefore copy a name or turn it into an index
    // before they take.
    if (i >= kLpWindow) {
      lx.consume(i);
      i = 0;
    }
  }
  // The current token is used up to from; the rest stays the current token.
  void keep(const char* from) {
    // from must point into the current token. For '=MAX' the text after '=' stays current as
    // 'MAX'; for a lone '=' nothing is left, so the cursor moves to the next token instead of
    // offering an empty text.
    if (*from == '\0')
      take();
    else
      rest = from;
  }
  // Gives control back to code that reads from lx.tok(0). A token with a rest counts as used. i is
  // not set back, so the cursor must not be read from after this call.
  void done() { lx.consume(rest ? i + 1 : i); }
};

bool is_number(const char* t) {
  bool ok = false;
  lp_parse_number(t, &ok);
  return ok;
}

// A variable of an item: created when unknown, with a warning when its name reads as a number.
int item_variable(LpParseData& pd, const char* name, const char* role) {
  // A null role turns the warning off. A name that is already a variable gives no warning even if
  // it looks like a number.
  if (role && pd.find_variable(name) < 0 && is_number(name))
    log_printf(pd.env, "Warning: read number '%s' as %s variable\n", name, role);
  return pd.variable(name);
}

// A token without its last character when that is ')'; *closed tells whether it was.
void cut_bracket(const char* t, char* out, bool* closed) {
  std::size_t n = std::strlen(t);
  // Output buffers hold kLpTokenMax characters plus the NUL, so longer text is cut first and the
  // bracket test looks at the last character kept. Only one bracket is removed: 'x)' gives 'x',
  // 'x))' gives 'x)'.
  if (n > kLpTokenMax) n = kLpTokenMax;
  *closed = n > 0 && t[n - 1] == ')';
  if (*closed) --n;
  std::memcpy(out, t, n);
  out[n] = '\0';
}

// A variable's token that may carry the closing bracket: a known name is taken
// whole (default names such as "C0(1)" end in ')'), any other token loses a final ')'.
void operand_text(const LpParseData& pd, const char* t, char* out, bool* closed) {
  // The length test comes first because the name is copied whole into a buffer of kLpTokenMax + 1
  // bytes.
  if (std::strlen(t) <= kLpTokenMax && pd.find_variable(t) >= 0) {
    std::strcpy(out, t);
    *closed = false;
    return;
  }
  cut_bracket(t, out, closed);
}

// '( Keyword=value ... )' at the front of the window, consumed.
int parse_options(LpLexer& lx, double opt[4]) {
  // The caller has checked that token 0 begins with '('. Nothing is consumed until the list ends,
  // so the token pointers held here stay usable; used counts the tokens passed so far.
  const char* t = lx.tok(0);
  int used = 1;
  const char* text = t + 1;
  const auto next = [&]() -> const char* {
    used = lx.skip_nl(used);
    const char* n = lx.tok(used);
    if (n) ++used;
    return n;
  };
  if (*text == '\0') text = next();
  bool seen[4] = {false, false, false, false};
  for (;;) {
    if (!text) return lx.fail("General function broken, too few tokens");
    // A bracket where a keyword may stand ends the list, so '( )' is accepted and leaves the
    // caller's defaults in opt.
    if (text[0] == ')') break;
    int k = -1;
    // Only the keyword's own length is compared, so 'funcpieces=5' matches as one token. No option
    // name is the beginning of another, so the order of the search does not matter; a longer word
    // such as 'FuncPiecesX' matches here and fails below for lack of '='.
    for (int o = 0; o < 4 && k < 0; ++o)
      if (strncasecmp(text, kOptionName[o], std::strlen(kOptionName[o])) == 0) k = o;
    if (k < 0) return lx.fail("Invalid general function options or missing closing bracket, read %s", text);
    if (seen[k]) return lx.fail("General function options appears multiple times, read %s", text);
    seen[k] = true;
    const char* after = text + std::strlen(kOptionName[k]);
    const char* value = nullptr;
    // The '=' may be joined to the keyword, to the value, to both or to neither: 'K=5', 'K= 5', 'K
    // =5' and 'K = 5' all lead to the same value text.
    if (*after == '=') {
      value = after[1] ? after + 1 : next();
    } else if (*after == '\0') {
      const char* eq = next();
      if (!eq) return lx.fail("General function broken, too few tokens");
      if (eq[0] != '=') return lx.fail("Missing '=' after general function option keyword, read %s", eq);
      value = eq[1] ? eq + 1 : next();
    } else {
      return lx.fail("Missing '=' after general function option keyword, read %s", text);
    }
    if (!value) return lx.fail("General function broken, too few tokens");
    // This has to come before the bracket is cut, which would turn a lone ')' into an empty value
    // that closes the list.
    if (std::strcmp(value, ")") == 0)
      return lx.fail("Missing value after '=' in general function options, read \"%s\"", value);
    char buf[kLpTokenMax + 1];
    bool closed = false;
    cut_bracket(value, buf, &closed);
    bool ok = false;
    opt[k] = lp_parse_number(buf, &ok);
    // In 'FuncPieceError=0.01)' the value's token also ends the list, so no further token is read.
    if (closed) {
      lx.consume(used);
      return 0;
    }
    text = next();
  }
  lx.consume(used);
  return 0;
}

// Operands after '(' up to and including ')': variables only (MAX and MIN also
// take constants, kept in *constant).
int parse_operands(Cursor& c, LpParseData& pd, std::uint32_t type, EnvVector<int>& ops, double* constant) {
  LpLexer& lx = c.lx;
  for (;;) {
    const char* t = c.peek();
    if (!t) return 0;
    // Reached for an empty list and also after a comma, so 'x , )' ends normally. Whether an empty
    // list is allowed is for the caller to decide.
    if (std::strcmp(t, ")") == 0) {
      c.take();
      return 0;
    }
    // A known variable takes precedence over a number, so a variable named '3' is an operand and
    // not the constant 3.
    if ((type == kGenMax || type == kGenMin) && pd.find_variable(t) < 0 && is_number(t)) {
      bool ok = false;
      const double v = lp_parse_number(t, &ok);
      if (type == kGenMax ? v > *constant : v < *constant) *constant = v;
    } else {
      if (type == kGenAbs && !ops.empty())
        return lx.fail("General ABS constraint can only have one operand variable, read '%s'", t);
      ops.push_back(item_variable(pd, t, type == kGenMax || type == kGenMin ? nullptr : "operand"));
    }
    c.take();
    const char* s = c.peek();
    if (!s) return lx.fail("Missing separator ' , ' or end ' ) ' in general constraint, read '%s'", "<EOF>");
    if (std::strcmp(s, ",") == 0) {
      c.take();
      continue;
    }
    if (std::strcmp(s, ")") == 0) {
      c.take();
      return 0;
    }
    return lx.fail("Missing separator ' , ' or end ' ) ' in general constraint, read '%s'", s);
  }
}

// The bracket must be the whole token or the whole rest of one. '(' left over from 'MAX(' passes,
// while a rest such as '(x' fails; function_argument and power_arguments do accept that form.
int open_bracket(Cursor& c) {
  const char* t = c.peek();
  if (!t || std::strcmp(t, "(") != 0)
    return c.lx.fail("Missing ' ( ' in general constraint, read '%s'", t ? t : "<EOF>");
  c.take();
  return 0;
}

// '( x )' of a function constraint: the argument's name in out.
int function_argument(Cursor& c, const LpParseData& pd, char* out) {
  LpLexer& lx = c.lx;
  const char* t = c.peek();
  if (!t || t[0] != '(') return lx.fail("Missing '(', read %s", t ? t : "<EOF>");
  const char* arg = nullptr;
  // For '(x' the argument lies inside the bracket's own token, so that token is not taken yet; the
  // single take after the copy then covers both spellings.
  if (t[1]) {
    arg = t + 1;
  } else {
    c.take();
    arg = c.peek();
  }
  if (!arg) return lx.fail("General function broken, too few tokens");
  bool closed = false;
  operand_text(pd, arg, out, &closed);
  c.take();
  // The bracket was part of the argument's token, so the next token already belongs to whatever
  // follows the item and must stay.
  if (closed) return 0;
  const char* n = c.peek();
  if (!n) return lx.fail("General function broken, too few tokens");
  // Happens when the name was kept with its bracket. If a variable called 'x)' exists and the text
  // is '(x)', out holds 'x)' and is cut to 'x' here; the token just seen stays current.
  if (n[0] != ')') {
    // The argument may hold the bracket inside its token.
    char* p = std::strchr(out, ')');
    if (!p) return lx.fail("General function broken, missing closing bracket");
    *p = '\0';
    return 0;
  }
  c.take();
  return 0;
}

// 'a ^ x' or 'x ^ a' in brackets: first and second operand texts.
int power_arguments(Cursor& c, const LpParseData& pd, char* first, char* second) {
  LpLexer& lx = c.lx;
  const char* t = c.peek();
  if (!t || t[0] != '(') return lx.fail("Missing '(', read %s", t ? t : "<EOF>");
  const char* a = nullptr;
  if (t[1]) {
    a = t + 1;
  } else {
    c.take();
    a = c.peek();
  }
  if (!a) return lx.fail("General function broken, too few tokens");
  // The first operand cannot carry the closing bracket because '^' has to follow as a token of its
  // own, so it is copied as it stands. strncpy leaves a full buffer without a NUL, hence the next
  // line.
  std::strncpy(first, a, kLpTokenMax);
  first[kLpTokenMax] = '\0';
  c.take();
  const char* hat = c.peek();
  if (!hat) return lx.fail("General function broken, too few tokens");
  if (std::strcmp(hat, "^") != 0) return lx.fail("Missing '^' in general function, read %s", hat);
  c.take();
  const char* b = c.peek();
  if (!b) return lx.fail("General function broken, too few tokens");
  bool closed = false;
  operand_text(pd, b, second, &closed);
  c.take();
  if (closed) return 0;
  const char* n = c.peek();
  if (!n || std::strcmp(n, ")") != 0) return lx.fail("General function broken, missing closing bracket");
  c.take();
  return 0;
}

// 'POLY ( 3 x ^ 4 - 2 x ^ 2 + x + 5 )': the variable (-1 when none) and the terms.
int polynomial(Cursor& c, LpParseData& pd, int* var, EnvVector<std::pair<int, double>>& terms) {
  LpLexer& lx = c.lx;
  const char* t = c.peek();
  if (!t || t[0] != '(') return lx.fail("Missing '(', read %s", t ? t : "<EOF>");
  c.keep(t + 1);
  *var = -1;
  // Greater than the largest exponent accepted below, INT_MAX - 1, so the first term passes the
  // order test whatever its exponent.
  int last = INT_MAX;
  char buf[kLpTokenMax + 1], vbuf[kLpTokenMax + 1];
  for (bool end = false; !end;) {
    t = c.peek();
    if (!t) return lx.fail("General function broken, too few tokens");
    double sign = 1;
    // The sign may stand alone or be joined to the term: '- 2' and '-2' both leave '2' as the
    // current text.
    if (t[0] == '+' || t[0] == '-') {
      sign = t[0] == '-' ? -1 : 1;
      c.keep(t + 1);
      t = c.peek();
      if (!t) return lx.fail("General function broken, too few tokens");
    }
    if (std::strcmp(t, ")") == 0) {
      // A trailing sign or an empty polynomial: a constant term 0.
      c.take();
      // After a term of exponent 0 nothing is added, since that would repeat the exponent. With '(
      // )' last is still INT_MAX, and the single term (0, 0) keeps the list from being empty.
      if (last > 0) terms.emplace_back(0, 0.0);
      break;
    }
    bool closed = false;
    operand_text(pd, t, buf, &closed);
    double coef = 1;
    const char* vname = nullptr;
    bool ok = false;
    const double v = lp_parse_number(buf, &ok);
    // A variable whose name reads as a number is taken as the variable, not as a coefficient.
    if (ok && (pd.find_variable(buf) < 0)) {
      coef = v;
      c.take();
      const char* n = closed ? nullptr : c.peek();
      // A number is a constant only right before the closing bracket; otherwise the next token is
      // read as the variable it multiplies. A constant can thus stand only at the end.
      if (closed || (n && std::strcmp(n, ")") == 0)) {
        // The constant ends the polynomial.
        if (!closed) c.take();
        if (*var < 0) log_printf(pd.env, "Warning: Missing variable in general polynomial function\n");
        if (last <= 0) return lx.fail("Exponents need to be ordered decreasingly, read \"%s\" as exponent but last one was %d", "0", last);
        if (coef == 0) log_printf(pd.env, "Read zero coefficient in general function polynomial\n");
        terms.emplace_back(0, sign * coef);
        break;
      }
      if (!n) return lx.fail("General function broken, too few tokens");
      operand_text(pd, n, vbuf, &closed);
      vname = vbuf;
    } else {
      std::strcpy(vbuf, buf);
      vname = vbuf;
    }
    c.take();
    int e = 1;
    if (!closed) {
      const char* n = c.peek();
      if (n && std::strcmp(n, "^") == 0) {
        c.take();
        const char* et = c.peek();
        if (!et) return lx.fail("General function broken, too few tokens");
        // Handles '4)' as exponent 4 plus the end of the polynomial. Signs below zero, fractions
        // and trailing letters are refused by the checks that follow.
        cut_bracket(et, buf, &closed);
        char* endp = nullptr;
        const long ev = std::strtol(buf, &endp, 10);
        if (endp == buf || *endp != '\0' || ev < 0 || ev > INT_MAX - 1)
          return lx.fail("Expected positive integer exponent, read \"%s\"", buf);
        e = static_cast<int>(ev);
        c.take();
      }
    }
    // Looked up before the first term may create the variable. In later terms an unknown name
    // gives -1, which never equals *var, so a polynomial stays in one variable.
    const int j = pd.find_variable(vname);
    if (*var < 0) {
      *var = item_variable(pd, vname, "resultant");
    } else if (j != *var) {
      return lx.fail("Expected variable %d, found token \"%s\" = %d", *var, vname, j);
    }
    // Equal exponents fail too: 'x ^ 2 + 3 x ^ 2' is an error, terms are not added up.
    if (e >= last) {
      std::snprintf(buf, sizeof buf, "%d", e);
      return lx.fail("Exponents need to be ordered decreasingly, read \"%s\" as exponent but last one was %d", buf, last);
    }
    last = e;
    if (coef == 0) log_printf(pd.env, "Read zero coefficient in general function polynomial\n");
    terms.emplace_back(e, sign * coef);
    if (closed) break;
    const char* n = c.peek();
    if (n && std::strcmp(n, ")") == 0) {
      c.take();
      end = true;
    }
  }
  return 0;
}

}  // namespace

// The item is parsed into local values first, and the constraint lists of pd grow only after the
// last check that can fail, so an error leaves no partly stored constraint. Variables named in the
// item may have been created by then.
int lp_parse_genconstr(LpLexer& lx, LpParseData& pd) {
  char label[kLpLabelSize + 1];
  lp_parse_label(lx, label, kLpLabelSize);
  if (lx.rc()) return lx.rc();
  double opt[4];
  for (int o = 0; o < 4; ++o) opt[o] = kOptionDefault[o];
  const char* t = lx.tok(0);
  if (!t) return lx.fail("General function broken, too few tokens");
  if (t[0] == '(') {
    if (int rc = parse_options(lx, opt); rc != 0) return rc;
  }
  // The cursor starts at token 0, so the options must have been consumed before it is made.
  Cursor c{lx};
  t = c.peek();
  if (!t) return lx.fail("General function broken, too few tokens");
  // The index is kept instead of the text, which does not outlive the take below.
  const int result = item_variable(pd, t, "resultant");
  c.take();
  t = c.peek();
  if (!t || t[0] != '=')
    return lx.fail("Last line broken or missing '=', a space or a resultant variable, read %s", t ? t : "<EOF>");
  c.keep(t + 1);
  t = c.peek();
  if (!t) return lx.fail("General function broken, too few tokens");
  // The type word: up to a '(' of its token.
  const char* paren = std::strchr(t, '(');
  // 'EXP(x)' gives the word 'EXP', and '(x)' is kept as the current text for the argument parser.
  const std::size_t wl = paren ? static_cast<std::size_t>(paren - t) : std::strlen(t);
  char word[kLpTokenMax + 1];
  std::memcpy(word, t, wl);
  word[wl] = '\0';
  int type = -1;
  // up has room for nine characters and the NUL. A longer word skips the table and leaves type at
  // -1, so it is either a LOG_ form or an error.
  if (wl <= 9) {
    char up[10];
    for (std::size_t k = 0; k <= wl; ++k) up[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[k])));
    type = genconstrs_type_from_name(up);
  }
  double a = 0;
  if (type < 0 && strncasecmp(word, "log_", 4) == 0) {
    // LOGA written with its base: 'LOG_2 ( x )', 'log_10(x)', 'LOG_ 2 ( x )'.
    type = kGenLogA;
    char base[kLpTokenMax + 1];
    std::strcpy(base, word + 4);
    if (paren)
      c.keep(paren);
    else
      c.take();
    // In 'LOG_ 2(x)' the base is in the next token: '2' is copied and '(x)' stays current. In
    // 'log_10(x)' the base '10' was already copied above.
    if (base[0] == '\0') {
      const char* b = c.peek();
      if (!b) return lx.fail("General function broken, too few tokens");
      const char* bp = std::strchr(b, '(');
      const std::size_t bl = bp ? static_cast<std::size_t>(bp - b) : std::strlen(b);
      std::memcpy(base, b, bl);
      base[bl] = '\0';
      if (bp)
        c.keep(bp);
      else
        c.take();
    }
    bool ok = false;
    a = lp_parse_number(base, &ok);
    if (!ok || a == 0) return lx.fail("Last line broken, invalid value or missing base, read \"%s\"", base);
  } else if (type < 0) {
    return lx.fail("Missing general function type specifier, read %s", word);
  } else if (paren) {
    c.keep(paren);
  } else {
    c.take();
  }
  if (type == static_cast<int>(kGenIndicator)) return lx.fail("Parsing of this general constraint type not implemented");

  const auto code = static_cast<std::uint32_t>(type);
  // Each constraint adds one entry to gc_type, gc_name, gc_const, gc_istart and gc_dstart. Every
  // branch below must call this once and push its constant, or the lists stop matching by index.
  const auto begin = [&](const char* name) {
    pd.gc_type.push_back(static_cast<char>(type));
    pd.gc_name.push_back(pd.store_name(name));
  };
  EnvVector<int> ops{EnvAllocator<int>(pd.env)};
  // The branches depend on the numeric order of the type codes: types up to kGenNorm take a list
  // of operands, PWL takes points, and the remaining ones take a single argument.
  if (code <= kGenNorm) {
    // The start values for MAX and MIN also mean that no constant was read, which the check after
    // the operands uses.
    double constant = code == kGenMax ? -1e30 : code == kGenMin ? 1e30 : 0;
    if (int rc = open_bracket(c); rc != 0) return rc;
    // The norm stands in brackets of its own before the operands, as in 'NORM ( 2 ) ( x , y )'. It
    // is stored in constant, with 1e100 for the infinity norm.
    if (code == kGenNorm) {
      const char* kind = c.peek();
      if (!kind) return lx.fail("General function broken, too few tokens");
      if (kind[0] == '0' || kind[0] == '1' || kind[0] == '2')
        constant = std::atoi(kind);
      else if (strncasecmp(kind, "inf", 3) == 0)
        constant = 1e100;
      else
        return lx.fail("Unrecognized norm");
      c.take();
      const char* close = c.peek();
      if (!close || close[0] != ')') return lx.fail("Norm missing closing bracket");
      c.take();
      const char* open = c.peek();
      if (!open || open[0] != '(') return lx.fail("Norm missing opening bracket");
      c.take();
    }
    if (int rc = parse_operands(c, pd, code, ops, &constant); rc != 0) return rc;
    if (code == kGenAbs && ops.empty()) return lx.fail("Error, read general ABS constraint with no operands");
    // A constant alone is enough: MAX ( 5 ) passes with no operands and constant 5.
    if (ops.empty() && ((code == kGenMax && constant <= -1e30) || (code == kGenMin && constant >= 1e30)))
      return lx.fail("Error, read general MIN or MAX constraint with no operands and no finite constant");
    c.done();
    begin(label);
    // Here the result comes first and the operands follow. The two branches below store the
    // argument before the result, so a reader of gc_int must look at the type.
    pd.gc_int.push_back(result);
    for (int j : ops) pd.gc_int.push_back(j);
    pd.gc_const.push_back(constant);
  } else if (code == kGenPwl) {
    if (int rc = open_bracket(c); rc != 0) return rc;
    const char* xt = c.peek();
    if (!xt) return lx.fail("General function broken, too few tokens");
    const int x = item_variable(pd, xt, "operand");
    c.take();
    const char* close = c.peek();
    if (!close || std::strcmp(close, ")") != 0)
      return lx.fail("Missing closing character ' ) ' in general constraint, read '%s'", close ? close : "<EOF>");
    c.take();
    const char* colon = c.peek();
    if (!colon || std::strcmp(colon, ":") != 0)
      return lx.fail("Missing separator ' : ' in general constraint, read '%s'", colon ? colon : "<EOF>");
    c.take();
    // The points are read by lp_parse_point straight from the lexer, so the cursor's tokens have
    // to be consumed first.
    c.done();
    EnvVector<double> xs{EnvAllocator<double>(pd.env)}, ys{EnvAllocator<double>(pd.env)};
    for (;;) {
      const char* p = lx.tok(0);
      if (!p || p[0] != '(') break;
      double px = 0, py = 0;
      if (int rc = lp_parse_point(lx, &px, &py); rc != 0) return rc;
      xs.push_back(px);
      ys.push_back(py);
    }
    // The loop also stops when the lexer fails to deliver a token; its error must be reported
    // before the number of points is judged.
    if (lx.rc()) return lx.rc();
    if (xs.size() < 2) return lx.fail("Error, less than 2 points for PWL constraint");
    begin(label);
    pd.gc_int.push_back(x);
    pd.gc_int.push_back(result);
    // All x values come before all y values: points (0,1) (2,5) are stored as 0, 2, 1, 5, and half
    // the length of the range gives the number of points.
    pd.gc_dbl.insert(pd.gc_dbl.end(), xs.begin(), xs.end());
    pd.gc_dbl.insert(pd.gc_dbl.end(), ys.begin(), ys.end());
    pd.gc_const.push_back(0);
  } else {
    int x = -1;
    EnvVector<std::pair<int, double>> terms{EnvAllocator<std::pair<int, double>>(pd.env)};
    char first[kLpTokenMax + 1], second[kLpTokenMax + 1];
    if (code == kGenPoly) {
      if (int rc = polynomial(c, pd, &x, terms); rc != 0) return rc;
      // A constant alone takes the result as its argument.
      if (x < 0) x = result;
    } else if (code == kGenExpA || code == kGenPow) {
      if (int rc = power_arguments(c, pd, first, second); rc != 0) return rc;
      // EXPA is written 'a ^ x' and POW 'x ^ a', so the number and the variable change places.
      const char* number = code == kGenExpA ? first : second;
      const char* argument = code == kGenExpA ? second : first;
      bool ok = false;
      a = lp_parse_number(number, &ok);
      if (!ok || std::isnan(a))
        return lx.fail("Cannot parse general function constraint, found \"%s\" expected a (valid) number", number);
      x = pd.variable(argument);
    } else {
      if (int rc = function_argument(c, pd, first); rc != 0) return rc;
      x = item_variable(pd, first, "resultant");
    }
    c.done();
    begin(label);
    pd.gc_int.push_back(x);
    pd.gc_int.push_back(result);
    // Integers are argument, result and number of pieces; doubles are a, then the other three
    // options, then the coefficients if there are any. a stays 0 for types without a base or
    // exponent.
    pd.gc_int.push_back(static_cast<int>(opt[0]));
    pd.gc_dbl.push_back(a);
    pd.gc_dbl.push_back(opt[1]);
    pd.gc_dbl.push_back(opt[2]);
    pd.gc_dbl.push_back(opt[3]);
    if (!terms.empty()) {
      const int degree = terms.front().first;
      const std::size_t base = pd.gc_dbl.size();
      // Coefficients are stored densely from the highest power down, with zeros for missing
      // powers. 3 x ^ 4 - 2 x ^ 2 + x + 5 has degree 4 and becomes 3, 0, -2, 1, 5; the term with
      // exponent 2 lands at offset 4 - 2 = 2.
      pd.gc_dbl.resize(base + static_cast<std::size_t>(degree) + 1, 0.0);
      for (const auto& [e, v] : terms) pd.gc_dbl[base + static_cast<std::size_t>(degree - e)] = v;
    }
    pd.gc_const.push_back(0);
  }
  // The ends are recorded after this item's entries are in place; the next item's ranges begin at
  // these positions.
  pd.gc_istart.push_back(static_cast<std::int64_t>(pd.gc_int.size()));
  pd.gc_dstart.push_back(static_cast<std::int64_t>(pd.gc_dbl.size()));
  return 0;
}

// ---------------------------------------------------------------- scenarios

namespace {

// Marks for the current scenario: true when index was changed already, else marked.
bool seen_before(EnvVector<int>& marks, int index, int scenario) {
  // The list grows on demand with 0, which stands for never marked. Storing scenario + 1 keeps
  // scenario 0 apart from that, and marks of earlier scenarios differ from the current one, so
  // nothing is cleared between scenarios.
  if (marks.size() <= static_cast<std::size_t>(index)) marks.resize(static_cast<std::size_t>(index) + 1, 0);
  if (marks[static_cast<std::size_t>(index)] == scenario + 1) return true;
  marks[static_cast<std::size_t>(index)] = scenario + 1;
  return false;
}

// Appends to four parallel lists and files the change under the scenario started last, so
// lp_start_scenario must have run. list is 0 for objective, 1 for right-hand side, 2 for lower
// bound and 3 for upper bound.
void add_change(LpParseData& pd, int list, int index, double value) {
  pd.sc_scen.push_back(static_cast<int>(pd.scen_name.size()) - 1);
  pd.sc_list.push_back(list);
  pd.sc_ind.push_back(index);
  pd.sc_val.push_back(value);
}

constexpr int kScenNameMax = 254;

}  // namespace

int lp_start_scenario(LpLexer& lx, LpParseData& pd) {
  const char* t = lx.tok(0);
  if (!t) return lx.rc() ? lx.rc() : lx.fail("Unexpected section in scenario");
  char name[kScenNameMax + 1];
  // Names longer than 254 characters are cut, and the text is copied before its token is consumed.
  std::strncpy(name, t, kScenNameMax);
  name[kScenNameMax] = '\0';
  pd.scen_name.push_back(pd.store_name(name));
  lx.consume(1);
  return 0;
}

int lp_parse_scenario_objective(LpLexer& lx, LpParseData& pd) {
  const int s = static_cast<int>(pd.scen_name.size());  // numbered from 1 in messages
  char label[kLpLabelSize + 1];
  // A label on the objective is read only to get past it; its text is not used.
  lp_parse_label(lx, label, kLpLabelSize);
  for (;;) {
    const char* t = lx.tok(0);
    // The list of 'name value' pairs has no end mark, so it stops at a section word or at the end
    // of the input.
    if (!t || lp_keyword_index(t) >= 0) break;
    // Scenarios change existing variables only: an unknown name is an error here, whereas a
    // general constraint would create it.
    const int j = pd.find_variable(t);
    if (j < 0) return lx.fail("Unknown variable %s in scenario %d objective\n", t, s);
    if (seen_before(pd.mark_obj, j, s - 1)) return lx.fail("Objective of variable %s appears twice in scenario %d\n", t, s);
    // The value may be on the line after the name, so its position p is looked up and both tokens
    // are consumed together further down.
    const int p = lx.skip_nl(1);
    const char* v = lx.tok(p);
    if (!v) return lx.rc() ? lx.rc() : lx.fail("Missing objective coefficient for a variable in scenario %d\n", s);
    bool ok = false;
    const double value = lp_parse_number(v, &ok);
    if (!ok || std::isnan(value)) return lx.fail("Invalid objective coefficient %s in scenario %d\n", v, s);
    add_change(pd, 0, j, value);
    lx.consume(p + 1);
  }
  return lx.rc();
}

int lp_parse_scenario_constraint(LpLexer& lx, LpParseData& pd) {
  const int s = static_cast<int>(pd.scen_name.size());
  char label[kLpLabelSize + 1];
  lp_parse_label(lx, label, kLpLabelSize);
  if (lx.rc()) return lx.rc();
  // The row is found by its label alone, so a line without one is reported as an unknown row.
  const int row = label[0] ? strhash_lookup(pd.row_index, label) : -1;
  if (row < 0) return lx.fail("Unknown row %s in scenario %d\n", label, s);
  // row_lazy may be shorter than the list of rows; a row beyond its end counts as an ordinary one.
  const int lazy = pd.lazy_open && static_cast<std::size_t>(row) < pd.row_lazy.size() ? pd.row_lazy[static_cast<std::size_t>(row)] : 0;
  if (lazy >= 1 && lazy <= 3) return lx.fail("Lazy row %s in scenario %d not allowed\n", label, s);
  if (lazy == -1) return lx.fail("User cut %s in scenario %d not allowed\n", label, s);
  if (seen_before(pd.mark_rhs, row, s - 1))
    return lx.fail("Right hand side of constraint %s appears twice in scenario %d\n", label, s);
  lx.consume(0);
  // Looks at the sense without consuming it, so that a wrong token is reported with the scenario
  // and row before lp_parse_sense_rhs reads it.
  const char* t = lx.tok(lx.skip_nl(0));
  if (!t || (t[0] != '<' && t[0] != '>' && t[0] != '=')) return lx.fail("Expected constraint sense in scen %d row %s\n", s, label);
  char sense = '=';
  double rhs = 0;
  if (int rc = lp_parse_sense_rhs(lx, &sense, &rhs); rc != 0) return rc;
  const char want = pd.row_sense[static_cast<std::size_t>(row)];
  // A scenario can replace the right-hand side but not the sense, so the sense written here must
  // repeat the one of the row.
  if (sense != want)
    return lx.fail("Constraint sense %c does not match scenario constraint sense %c of row %s\n", want, sense, label);
  add_change(pd, 1, row, rhs);
  return 0;
}

int lp_parse_scenario_bound(LpLexer& lx, LpParseData& pd) {
  const int s = static_cast<int>(pd.scen_name.size());
  LpBoundLine b;
  // Code 1 stands for a line that is no bound and gets its message here; other codes are passed on
  // unchanged.
  if (int rc = lp_read_bound_line(lx, pd, &b); rc != 0)
    return rc == 1 ? lx.fail("Wrong format in scenario bound section of scenario %d\n", s) : rc;
  const int j = pd.find_variable(b.name);
  if (j < 0) return lx.fail("Unknown column %s in scenario %d\n", b.name, s);
  if (b.is_free) {
    // Called before the condition so that both bounds are marked whatever the first answer is. A
    // free variable uses up both of its bounds for this scenario.
    const bool lo_seen = seen_before(pd.mark_lb, j, s - 1);
    if (seen_before(pd.mark_ub, j, s - 1) || lo_seen) return lx.fail("Variable %s appears twice in scenario %d\n", b.name, s);
    add_change(pd, 2, j, -kLpInf);
    add_change(pd, 3, j, kLpInf);
  }
  // The two bounds are marked separately: 'x >= 1' and 'x <= 4' may stand on different lines of
  // one scenario, but a second lower bound for x fails.
  if (b.has_lo) {
    if (seen_before(pd.mark_lb, j, s - 1)) return lx.fail("Lower bound of variable %s appears twice in scenario %d\n", b.name, s);
    add_change(pd, 2, j, b.lo);
  }
  if (b.has_up) {
    if (seen_before(pd.mark_ub, j, s - 1)) return lx.fail("Upper bound of variable %s appears twice in scenario %d\n", b.name, s);
    add_change(pd, 3, j, b.up);
  }
  lx.consume(b.tokens);
  return 0;
}
