#pragma once
// File types by name and the read and write dispatch: every file operation of the
// library enters here and is handed to the reader or writer of the file's type.
#include <cstdint>

struct SolverEnv;
struct SolverModel;

// Compression of a file name by the text after its last dot, compared without regard
// to ASCII case: 0 none, 1 ".gz", 2 ".bz2", 3 ".zip", 4 ".7z".
int io_compression_suffix(const char* name);

// A candidate file name (name and added suffixes) holds at most this many characters.
inline constexpr int kIoNameMax = 255;

// The core of QRXread: reads a data file (the name, else the name with a compression
// suffix added) into the model and applies the changes it queued. Records its result.
int io_import_file(SolverModel* model, const char* name);
// The core of QRXwrite: applies pending changes before a model or attribute file and
// writes the file of the name's type. Records its result.
int io_write_file(SolverModel* model, const char* name);
// Writes base.mps, base.prm and base.attr (an attribute file with nothing to write
// counts as written), stopping at the first failure.
int io_write_model_bundle(SolverModel* model, const char* base);

// Shuffles idx[0..count) from the end with the generator state; inverse (optional)
// receives the final position of every element.
void io_shuffle_indices(int count, int* idx, int* inverse, std::uint64_t* state);

// Model writers work on the caller's form of the data: data held scaled, or with columns
// stored negated, is unscaled for the write (its factors kept) and scaled again after
// it, bit for bit. The first returns the mode that the second takes (-1: nothing was
// done); the second returns 0 or 10001.
int io_unscale_for_write(SolverModel* model);
[[nodiscard]] int io_rescale_after_write(SolverModel* model, int mode);

// Runs write() (returning 0 or an error code) on the caller's form of the model data
// and scales it back afterwards, also when write() throws. write()'s error comes first.
template <class Write>
int io_write_unscaled(SolverModel* model, Write&& write) {
  const int mode = io_unscale_for_write(model);
  int rc;
  try {
    rc = write();
  } catch (...) {
    (void)io_rescale_after_write(model, mode);
    throw;
  }
  const int back = io_rescale_after_write(model, mode);
  return rc != 0 ? rc : back;
}

// The dual model the ".dua" and ".dlp" writers write (soptdual_user_model, lp/soptdual.h):
// a new model, or 10024 (no message) for a quadratic, piecewise-linear or MIP model, or
// 10001. (The IIS model: io/ilpmodel.h.)
[[nodiscard]] int io_dual_model(SolverModel* model, SolverModel** dual);
