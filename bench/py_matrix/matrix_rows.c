/* The C side of the matrix-constraint benchmark: reads the raw CSR arrays that
   py_matrix_bench.py writes, adds n variables, then the rows one QRXaddconstr call each
   (what addMConstr does per row), then updates the model. Prints
   "side n add_s update_s total_s add_cpu_s" like the Python side. With the second
   argument "get" it then times what getA does in C: arrays sized from the model's counts
   and one QRXgetconstrs call for all rows (the fastest of five calls after a first one),
   printed as "getconstrs n get_s 0 get_s cpu_s". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "quorix_c.h"

static double now(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec + 1e-6 * tv.tv_usec;
}

static void *read_block(FILE *f, size_t bytes) {
  void *p = malloc(bytes ? bytes : 1);
  if (!p || fread(p, 1, bytes, f) != bytes) {
    fprintf(stderr, "short read\n");
    exit(1);
  }
  return p;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s FILE [get]\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f) return 1;
  int64_t head[3];
  if (fread(head, sizeof head, 1, f) != 1) return 1;
  const int m = (int) head[0], n = (int) head[1];
  const int64_t nnz = head[2];
  int *beg = read_block(f, sizeof(int) * (size_t) (m + 1));
  int *ind = read_block(f, sizeof(int) * (size_t) nnz);
  double *val = read_block(f, sizeof(double) * (size_t) nnz);
  double *rhs = read_block(f, sizeof(double) * (size_t) m);
  fclose(f);
  QRXenv *env = NULL;
  QRXmodel *model = NULL;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXstartenv(env)) return 1;
  if (QRXnewmodel(env, &model, "bench", n, NULL, NULL, NULL, NULL, NULL)) return 1;
  if (QRXupdatemodel(model)) return 1;
  const clock_t cstart = clock();
  const double start = now();
  for (int i = 0; i < m; ++i)
    if (QRXaddconstr(model, beg[i + 1] - beg[i], ind + beg[i], val + beg[i], '<', rhs[i], "")) {
      fprintf(stderr, "%s\n", QRXgeterrormsg(env));
      return 1;
    }
  const double added = now();
  const double cpu_add = (double) (clock() - cstart) / CLOCKS_PER_SEC;
  if (QRXupdatemodel(model)) return 1;
  const double done = now();
  if (argc == 3) {
    /* The first call builds the model's row copy, which later calls find; the fastest
       of the later calls counts, as the best of the Python side's calls does. */
    double best = -1, best_cpu = 0;
    for (int pass = 0; pass < 6; ++pass) {
      int rows = 0, nz = 0, got = 0;
      const clock_t gcpu = clock();
      const double gstart = now();
      if (QRXgetintattr(model, "NumConstrs", &rows) || QRXgetintattr(model, "NumNZs", &nz)) return 1;
      int *cbeg = malloc(sizeof(int) * (size_t) (rows + 1));
      int *cind = malloc(sizeof(int) * (size_t) (nz ? nz : 1));
      double *cval = malloc(sizeof(double) * (size_t) (nz ? nz : 1));
      if (!cbeg || !cind || !cval || QRXgetconstrs(model, &got, cbeg, cind, cval, 0, rows)) return 1;
      cbeg[rows] = got;
      const double took = now() - gstart;
      const double took_cpu = (double) (clock() - gcpu) / CLOCKS_PER_SEC;
      if (got != nnz) return 1;
      free(cbeg);
      free(cind);
      free(cval);
      if (pass > 0 && (best < 0 || took < best)) {
        best = took;
        best_cpu = took_cpu;
      }
    }
    printf("%-10s %8d %9.4f %9.4f %9.4f %9.4f\n", "getconstrs", m, best, 0.0, best, best_cpu);
  } else {
    printf("%-10s %8d %9.4f %9.4f %9.4f %9.4f\n", "c", m, added - start, done - added, done - start,
           cpu_add);
  }
  QRXfreemodel(model);
  QRXfreeenv(env);
  free(beg);
  free(ind);
  free(val);
  free(rhs);
  return 0;
}
