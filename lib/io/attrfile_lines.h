#pragma once
// The line reader of the line-oriented data files (attribute, hint, MIP start and
// priority files): one line at a time, comments and empty lines skipped, the line
// cut into whitespace-separated tokens in place, and the message for a line of the
// wrong form.
#include <cstdio>

struct SolverEnv;

inline constexpr int kLineMax = 20750;      // a line (its line end included) is shorter
inline constexpr int kLineTokenMax = 256;   // tokens on one line

// One reader per file, zeroed at the start. A consumer sets Count to 0 once it has
// used the line; a line left with a positive count is seen again by the next one.
struct LineTokens {
  char Line[kLineMax + 1];        // the current line; NULs replace the blanks between tokens
  char* Tokens[kLineTokenMax];    // into Line
  int Count;                      // -1 end of file, 0 nothing on the line, else the tokens
  int Length;                     // characters read, the line end included
  int Scan;                       // where tokenizing stopped in Line
};

// Reads the next line and tokenizes it (max_tokens 0: no limit). At end of file the
// count becomes -1 (no error). A line starting with "#" or an empty line has count 0
// ("#" after blanks is a token). 0, or 10012 for a line of kLineMax characters or
// more, or of more than kLineTokenMax tokens (message recorded).
int attrfile_read_line(SolverEnv* env, LineTokens* lt, std::FILE* f, int max_tokens);

// Continues tokenizing the current line from the scan position until the end of the
// line or until the count reaches max_tokens (> 0); the last token then runs to the
// end of the line. 0, or 10012 past kLineTokenMax tokens.
int attrfile_split_tokens(SolverEnv* env, LineTokens* lt, int max_tokens);

// Records "Expected format '<expected>', found ..." (the line as the count shows it)
// with code, overwriting, and returns code.
int attrfile_format_error(SolverEnv* env, int code, const LineTokens* lt, const char* expected);
