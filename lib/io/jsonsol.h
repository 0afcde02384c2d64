#pragma once
// JSON solution documents: a model's result (solution information, then values per
// variable and per tagged constraint) produced in pieces of about 16 KB, written to
// ".json" files or returned whole, and JSON files loaded as one checked text.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct SolverEnv;
struct SolverModel;

struct TextBuffer {
  SolverEnv* Env;
  std::uint64_t Used;
  std::uint64_t Room;  // capacity minus used minus 1
  char* Pos;
  std::uint64_t Cap;
  char* Text;          // tracked; its last byte is always NUL
};

struct JsonDocCache;

struct JsonStream {
  SolverEnv* Env;
  std::FILE* File;        // kind 1
  SolverModel* Model;     // kind 2
  unsigned char Kind;     // 1 reading a file, 2 producing a model's document
  char FileKind;          // 'f' or 'p', as the opener reports
  int State;              // 0 created, 1 open, 2 finished
  int Section;            // 0 information, 1 variables, 2 constraints, 3 quadratic constraints, -1 done
  int Resume;             // next element of the current section
  int Entries;            // entries written in the current section
  TextBuffer* Buf;
  JsonDocCache* Cache;    // values of the model read once per document
};

int jsonsol_new_text(SolverEnv* env, TextBuffer** out);
int jsonsol_free_text(TextBuffer** buf);
int jsonsol_vprintf(TextBuffer* buf, const char* fmt, std::va_list ap);
int jsonsol_printf(TextBuffer* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int jsonsol_print_escaped(TextBuffer* buf, const char* text);

int jsonsol_new_stream(SolverEnv* env, JsonStream** out);
// kind 1: source is a file name; kind 2: source is the model. 0, 10003, 10012.
int jsonsol_open_stream(JsonStream* s, const void* source, int kind);
// The next piece in *piece (owned by the stream), NULL once the stream is finished.
int jsonsol_build_solution(JsonStream* s, const char** piece);
int jsonsol_close_stream(JsonStream* s);
int jsonsol_free_stream(JsonStream** s);

int jsonsol_write_file(SolverModel* model, const char* path, int* opened);
// The whole document, allocated with std::malloc (released with QRXfree).
int jsonsol_get_text(SolverModel* model, char** out);
int jsonsol_load_text(SolverEnv* env, const char* path, char** out);
