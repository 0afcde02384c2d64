#pragma once
// Change marks of the working model: three slots of changed-row and changed-column
// lists with commit semantics, the revisit lists at distance one, two and three
// (short lists built from the marks, or every live object once the changes are a
// large share of the model), and the purge and tag bits of the aggregator.
//
// A slot's list holds [0, committed) current entries and [committed, pending) entries
// marked while the slot was open (deferred until the next commit). Slot 0 has no bits:
// its list holds every live object as of its last commit.
#include "presolve/prepwork.h"

// Mark byte bits.
constexpr unsigned char kMarkCur1 = 0x1;    // current in slot 1
constexpr unsigned char kMarkNew1 = 0x2;    // marked in slot 1 since its commit
constexpr unsigned char kMarkCur2 = 0x4;    // current in slot 2
constexpr unsigned char kMarkNew2 = 0x8;    // marked in slot 2 since its commit
constexpr unsigned char kMarkPurge = 0x10;  // the object's list holds deleted entries
constexpr unsigned char kMarkTag = 0x20;    // tag of the aggregator

// Revisit cache kinds, in this order.
enum RevisitKind { kRevRows, kRevCols, kRevRows2, kRevCols2, kRevRows3, kRevCols3, kRevKinds };

struct PresolveMarks {
  int num_rows, num_cols;
  int row_capacity, col_capacity;
  int slot;
  unsigned char* row_marks;
  unsigned char* col_marks;
  int row_count[6];  // committed counts of slots 0..2, then pending counts
  int* row_list[3];
  int col_count[6];
  int* col_list[3];
  int slot_open[3];
  int cache_count[kRevKinds][3];  // -1: stale
  int* cache_list[kRevKinds][3];  // slot 0 has none
};

[[nodiscard]] int prepmark_create(PresolveMarks** out, SolverEnv* env, PresolveWork* w);
void prepmark_free(PresolveMarks** marks, SolverEnv* env);
int prepmark_get_slot(const PresolveMarks* m);
void prepmark_set_slot(PresolveMarks* m, int slot);
// Opens the slot; an open slot turns what was marked since its last commit into its
// current list (slot 0: keeps the live objects); the slot's caches go stale.
void prepmark_commit_slot(PresolveMarks* m, PresolveWork* w);

void prepmark_mark_row(PresolveMarks* m, int row);
void prepmark_mark_column(PresolveMarks* m, int col);
[[nodiscard]] int prepmark_add_rows(PresolveMarks* m, SolverEnv* env, int n);
[[nodiscard]] int prepmark_add_columns(PresolveMarks* m, SolverEnv* env, int n);
void prepmark_mark_columns_of_row(PresolveMarks* m, PresolveWork* w, int row);
void prepmark_mark_rows_of_column(PresolveMarks* m, PresolveWork* w, int col);
void prepmark_mark_row_list(PresolveMarks* m, int count, const int* rows);
void prepmark_mark_column_list(PresolveMarks* m, int count, const int* cols);

// Committed (changed) and pending lists of the current slot; they belong to the marks.
void prepmark_changed_rows(const PresolveMarks* m, int* count, const int** list);
void prepmark_changed_columns(const PresolveMarks* m, int* count, const int** list);
void prepmark_pending_rows(const PresolveMarks* m, int* count, const int** list);
void prepmark_pending_columns(const PresolveMarks* m, int* count, const int** list);

// Objects to look at again, cached per slot until its next commit.
void prepmark_rows_to_revisit(PresolveMarks* m, PresolveWork* w, int* count, const int** list);
void prepmark_columns_to_revisit(PresolveMarks* m, PresolveWork* w, int* count, const int** list);
void prepmark_rows_to_revisit_2(PresolveMarks* m, PresolveWork* w, int* count, const int** list);
void prepmark_columns_to_revisit_2(PresolveMarks* m, PresolveWork* w, int* count,
                                   const int** list);
void prepmark_rows_to_revisit_3(PresolveMarks* m, PresolveWork* w, int* count, const int** list);
void prepmark_columns_to_revisit_3(PresolveMarks* m, PresolveWork* w, int* count,
                                   const int** list);

void prepmark_tag_changed(PresolveMarks* m, PresolveWork* w);
void prepmark_untag_changed(PresolveMarks* m, PresolveWork* w);
// Tagged changed columns and the live columns of tagged changed rows (tags cleared);
// the live ones in first-found order into list (column capacity).
void prepmark_collect_tagged_columns(PresolveMarks* m, PresolveWork* w, int* count, int* list);

void prepmark_mark_row_dirty(PresolveMarks* m, int row);
void prepmark_mark_column_dirty(PresolveMarks* m, int col);
void prepmark_mark_columns_of_row_dirty(PresolveMarks* m, PresolveWork* w, int row);
void prepmark_mark_rows_of_column_dirty(PresolveMarks* m, PresolveWork* w, int col);
// Unlinks deleted entries from the lists of the dirty pending columns and rows.
void prepmark_purge_dirty(PresolveMarks* m, PresolveWork* w);

inline int prepmark_row_needs_purge(const PresolveMarks* m, int i) { return m->row_marks[i] & kMarkPurge; }
inline int prepmark_column_needs_purge(const PresolveMarks* m, int j) { return m->col_marks[j] & kMarkPurge; }
inline int prepmark_row_is_tagged(const PresolveMarks* m, int i) { return m->row_marks[i] & kMarkTag; }
inline int prepmark_column_is_tagged(const PresolveMarks* m, int j) { return m->col_marks[j] & kMarkTag; }
