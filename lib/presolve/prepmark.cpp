// Change marks: marking, slot commits, growth, the revisit lists at distance one to
// three (short lists, or every live object once a short list would cost more than a
// scan), tag collection and the purge of deleted entries.
#include "presolve/prepmark.h"

#include <algorithm>
#include <cstring>

#include "model/marray.h"
#include "runtime/malloc.h"

namespace {

constexpr int kOutOfMemory = 10001;

// The two bits of slot s (1 or 2): current, marked since commit.
constexpr unsigned char cur_bit(int s) { return s == 1 ? kMarkCur1 : kMarkCur2; }
constexpr unsigned char new_bit(int s) { return s == 1 ? kMarkNew1 : kMarkNew2; }

// Row-or-column view of the marks, so rows and columns share one code path.
struct Side {
  // A copied pointer, so it goes stale when add_objects resizes the mark bytes. count and list
  // point at the arrays inside PresolveMarks and stay valid after growth.
  unsigned char* bytes;
  int* count;  // six counts
  int** list;  // three lists
};
Side rows(PresolveMarks* m) { return {m->row_marks, m->row_count, m->row_list}; }
Side cols(PresolveMarks* m) { return {m->col_marks, m->col_count, m->col_list}; }

// Lists object i at most once per slot, which is why a list never needs more room than there are
// objects. Slot 0 is left out: it has no bits, and new objects enter it in add_objects.
void mark_one(PresolveMarks* m, Side side, int i) {
  unsigned char& b = side.bytes[i];
  for (int s = 1; s <= 2; ++s) {
    // Either bit means that i is already somewhere in this slot's list, current or pending.
    // Without this test a second mark would append it again and could run past the list's
    // capacity.
    if (b & (cur_bit(s) | new_bit(s))) continue;
    if (m->slot_open[s]) {
      // In an open slot the entry lands behind the committed part, so a caller walking the
      // committed entries does not meet it before the next commit.
      side.list[s][side.count[3 + s]++] = i;
    } else {
      // Before the slot's first commit there is no deferred part: the object becomes current at
      // once, and the pending count has to follow the committed one.
      side.list[s][side.count[s]++] = i;
      side.count[3 + s] = side.count[s];
      b |= cur_bit(s);
    }
  }
  // Set also for objects that were already listed. A current row (0x1) marked again becomes 0x3
  // without a second entry, and the fresh bit is what keeps it in the list at the next commit. A
  // slot that is not open gets no fresh bit.
  if (m->slot_open[1]) b |= kMarkNew1;
  if (m->slot_open[2]) b |= kMarkNew2;
}

// Kinds of the row (is_row) or column caches.
constexpr RevisitKind kRowKinds[3] = {kRevRows, kRevRows2, kRevRows3};
constexpr RevisitKind kColKinds[3] = {kRevCols, kRevCols2, kRevCols3};

// Grows bytes, lists and caches of one side to cover n more objects.
int add_objects(PresolveMarks* m, SolverEnv* env, int n, bool is_row) {
  if (n <= 0) return 0;
  int& num = is_row ? m->num_rows : m->num_cols;
  int& cap = is_row ? m->row_capacity : m->col_capacity;
  Side side = is_row ? rows(m) : cols(m);
  // Summed in 64 bits, since two int counts could overflow.
  const std::int64_t need = static_cast<std::int64_t>(num) + n;
  if (need > cap) {
    // Doubling keeps repeated small additions cheap. With cap 100 and num 95, adding 10 needs 105
    // and gives 200, while adding 300 needs 395 and gives exactly 395.
    const std::int64_t new_cap = std::max<std::int64_t>(2LL * cap, need);
    unsigned char*& bytes = is_row ? m->row_marks : m->col_marks;
    if (!marray_resize_raw(env, bytes, new_cap)) return kOutOfMemory;
    int** lists = is_row ? m->row_list : m->col_list;
    for (int s = 0; s < 3; ++s)
      if (!marray_resize_raw(env, lists[s], new_cap)) return kOutOfMemory;
    // The caches grow along with the lists because all_live may write every object into one. They
    // start at slot 1, as slot 0 has no cache.
    for (RevisitKind k : is_row ? kRowKinds : kColKinds)
      for (int s = 1; s < 3; ++s)
        if (!marray_resize_raw(env, m->cache_list[k][s], new_cap)) return kOutOfMemory;
    // Recorded only once all arrays have grown, so a failure part way leaves the old, smaller
    // capacity in force.
    cap = static_cast<int>(new_cap);
    // Fetches the mark bytes again, as the pointer copied before the resize may no longer be
    // theirs.
    side = is_row ? rows(m) : cols(m);
  }
  // The new bytes must be zero before mark_one reads them; a stray bit would make it skip the
  // object as already listed.
  std::memset(side.bytes + num, 0, static_cast<std::size_t>(n));
  for (int i = num; i < num + n; ++i) {
    side.list[0][side.count[0]++] = i;
    side.count[3] = side.count[0];
  }
  num += n;
  // num already includes the new objects here, so num - n is the old count and the first new
  // index.
  for (int i = num - n; i < num; ++i) mark_one(m, side, i);
  return 0;
}

// Live-object test of the working model.
bool row_live(const PresolveWork* w, int i) { return w->row_len[i] >= 0; }
bool col_live(const PresolveWork* w, int j) { return w->col_len[j] >= 0; }

// Compacts the list in place, which works because kept never passes k. In slots 1 and 2 an entry
// stays only if it was marked since the last commit: bits 0x3 or 0x2 become 0x1 and stay, 0x1
// alone becomes 0 and drops out. The bits left on a removed object make mark_one skip it later.
// Purge and tag bits are not touched.
void commit_side(PresolveMarks* m, Side side, int slot, const int* len) {
  int* list = side.list[slot];
  int kept = 0;
  if (slot == 0) {
    for (int k = 0; k < side.count[0]; ++k)
      if (len[list[k]] >= 0) list[kept++] = list[k];
  } else {
    const unsigned char cur = cur_bit(slot), fresh = new_bit(slot);
    for (int k = 0; k < side.count[3 + slot]; ++k) {
      const int i = list[k];
      unsigned char& b = side.bytes[i];
      if (len[i] < 0) continue;  // removed: keeps its bits, never listed again
      if (b & fresh) {
        b = static_cast<unsigned char>((b | cur) & ~fresh);
        list[kept++] = i;
      } else {
        b = static_cast<unsigned char>(b & ~(cur | fresh));
      }
    }
  }
  // After a commit nothing is pending, so both counts agree and the next mark is appended directly
  // behind the current entries.
  side.count[slot] = side.count[3 + slot] = kept;
  (void)m;
}

// Every live row (is_row) or column in index order into out; returns the count.
int all_live(PresolveWork* w, bool is_row, int* out) {
  const int n = is_row ? w->num_rows : w->num_cols;
  const int* len = is_row ? w->row_len : w->col_len;
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (len[i] >= 0) out[c++] = i;
  prepwork_add_work(w, 2.0 * n);
  return c;
}

// Calls f(index) for each live entry of row i (is_row) or column j of the matrix,
// through the compressed form when the lists are not the matrix. Returns the entries
// walked and whether that was in compressed form.
template <class F>
std::int64_t walk_line(const PresolveWork* w, bool is_row, int i, F&& f, bool* compressed) {
  // Counts deleted entries too, since stepping over them costs the same. A deleted entry has a
  // negative column index in both list directions, which is why the column walk also tests col
  // before it passes on row.
  std::int64_t walked = 0;
  *compressed = w->compressed_only != 0;
  if (w->compressed_only) {
    const std::int64_t b = is_row ? w->crow_start[i] : w->ccol_start[i];
    const std::int64_t e = b + (is_row ? w->crow_len[i] : w->ccol_len[i]);
    const int* idx = is_row ? w->crow_col : w->ccol_row;
    for (std::int64_t k = b; k < e; ++k, ++walked)
      if (idx[k] >= 0) f(idx[k]);
  } else if (is_row) {
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row, ++walked)
      if (n->col >= 0) f(n->col);
  } else {
    for (const MatrixNode* n = w->col_head[i]; n; n = n->next_in_col, ++walked)
      if (n->col >= 0) f(n->row);
  }
  return walked;
}

// Short list: seed, then the other-kind objects of each source element not yet seen;
// dead ones dropped. out_rows: the result holds rows (sources are columns).
int expand(PresolveWork* w, bool out_rows, int nseed, const int* seed, int nsrc, const int* src,
           double entry_work_lists, int* out) {
  // Shared scratch array that must be all zero on entry. It is indexed by rows or by columns
  // depending on out_rows, and the last loop puts it back to zero.
  int* seen = w->dim.int_zero;
  int c = 0;
  for (int k = 0; k < nseed; ++k) {
    // The flag keeps seeds and found objects distinct, so out never receives more entries than
    // there are objects of its kind.
    if (seen[seed[k]]) continue;
    seen[seed[k]] = 1;
    out[c++] = seed[k];
  }
  double work = 3.0 * nseed + 2.0 * nsrc;
  for (int k = 0; k < nsrc; ++k) {
    bool compressed = false;
    // The sources are of the other kind than the result, hence the negated flag: for rows in out,
    // the lines walked are columns.
    const std::int64_t walked = walk_line(w, !out_rows, src[k], [&](int o) {
      if (!seen[o]) {
        seen[o] = 1;
        out[c++] = o;
      }
    }, &compressed);
    work += walked * (compressed ? 3.0 : entry_work_lists);
  }
  int kept = 0;
  for (int k = 0; k < c; ++k) {
    // Cleared for dead objects as well, before the live test; a flag left behind would hide that
    // index from the next user of the scratch array.
    seen[out[k]] = 0;
    if (out_rows ? row_live(w, out[k]) : col_live(w, out[k])) out[kept++] = out[k];
  }
  work += 3.0 * c;
  prepwork_add_work(w, work);
  return kept;
}

// Estimates how many entries expand would walk for these sources. Removed objects have a negative
// length and count as 0.
double length_sum(PresolveWork* w, bool of_rows, int n, const int* list) {
  const int* len = of_rows ? w->row_len : w->col_len;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += std::max(0, len[list[k]]);
  prepwork_add_work(w, 2.0 * n);
  return sum;
}

// Distance one: rows (is_row) or columns to revisit.
void revisit1(PresolveMarks* m, PresolveWork* w, bool is_row, int* count, const int** list) {
  const int s = m->slot;
  Side own = is_row ? rows(m) : cols(m);
  // Slot 0 already lists the live objects as of its last commit and has no cache buffer, so its
  // own list is returned directly.
  if (s == 0) {
    *count = own.count[0];
    *list = own.list[0];
    return;
  }
  const RevisitKind kind = is_row ? kRevRows : kRevCols;
  int* out = m->cache_list[kind][s];
  // A count of 0 is a valid cached result; only -1 means stale. The cached list is not filtered
  // again, so it can still name objects removed since it was built.
  if (m->cache_count[kind][s] >= 0) {
    *count = m->cache_count[kind][s];
    *list = out;
    return;
  }
  Side other = is_row ? cols(m) : rows(m);
  const int n_own = is_row ? w->num_rows : w->num_cols;
  const int n_other = is_row ? w->num_cols : w->num_rows;
  const int c_own = own.count[s], c_other = other.count[s];
  int c;
  // Scans when at least a fifth of the other kind or a quarter of the own kind has changed. The LL
  // factors keep the products out of int range trouble, and an empty other side (0 >= 0) also ends
  // up here.
  if (5LL * c_other >= n_other || 4LL * c_own >= n_own) {
    c = all_live(w, is_row, out);
  } else {
    const double sum = length_sum(w, !is_row, c_other, other.list[s]);
    // Compares the scan with the entries to walk plus three per seed. With 1000 rows and 100
    // changed rows, changed columns of total length 600 give 900 and a short list, while length
    // 800 gives 1100 and a scan.
    if (n_own < sum + 3.0 * c_own) c = all_live(w, is_row, out);
    else c = expand(w, is_row, c_own, own.list[s], c_other, other.list[s], is_row ? 5.0 : 4.0, out);
  }
  m->cache_count[kind][s] = c;
  *count = c;
  *list = out;
}

// Distance two or three: seed the own changed objects, expand the source list.
void revisit_far(PresolveMarks* m, PresolveWork* w, bool is_row, RevisitKind kind, int nsrc,
                 const int* src, int* count, const int** list) {
  const int s = m->slot;
  Side own = is_row ? rows(m) : cols(m);
  int* out = m->cache_list[kind][s];
  const int n_own = is_row ? w->num_rows : w->num_cols;
  const int c_own = own.count[s];
  int c;
  if (5LL * c_own >= n_own) {
    c = all_live(w, is_row, out);
  } else {
    const double sum = length_sum(w, !is_row, nsrc, src);
    // With 1000 rows and 50 changed ones, a source length of 400 gives 800 + 100 = 900 and a short
    // list; 450 gives exactly 1000 and a scan.
    if (2.0 * sum + 2.0 * c_own >= n_own) c = all_live(w, is_row, out);
    else c = expand(w, is_row, c_own, own.list[s], nsrc, src, 5.0, out);
  }
  m->cache_count[kind][s] = c;
  *count = c;
  *list = out;
}

// Asked before the source list is built, so that a hit does not trigger the work for the lower
// distances. Returns false only when the caller has to build the list.
bool cached_or_slot0(PresolveMarks* m, bool is_row, RevisitKind kind, int* count, const int** list) {
  const int s = m->slot;
  if (s == 0) {
    Side own = is_row ? rows(m) : cols(m);
    *count = own.count[0];
    *list = own.list[0];
    return true;
  }
  if (m->cache_count[kind][s] >= 0) {
    *count = m->cache_count[kind][s];
    *list = m->cache_list[kind][s];
    return true;
  }
  return false;
}

}  // namespace

int prepmark_create(PresolveMarks** out, SolverEnv* env, PresolveWork* w) {
  *out = nullptr;
  // Zeroed memory gives slot 0 as the current slot, all slots not yet open, and null for arrays
  // not allocated so far, which is the state prepmark_free meets if a later allocation fails.
  auto* m = static_cast<PresolveMarks*>(malloc_calloc(env, 1, sizeof(PresolveMarks)));
  if (!m) return kOutOfMemory;
  m->num_rows = w->num_rows;
  m->num_cols = w->num_cols;
  m->row_capacity = std::max(w->row_capacity, 1);
  m->col_capacity = std::max(w->col_capacity, 1);
  bool ok = marray_resize_raw(env, m->row_marks, m->row_capacity) && marray_resize_raw(env, m->col_marks, m->col_capacity);
  for (int s = 0; s < 3 && ok; ++s)
    ok = marray_resize_raw(env, m->row_list[s], m->row_capacity) && marray_resize_raw(env, m->col_list[s], m->col_capacity);
  // The even and odd test relies on RevisitKind alternating rows and columns; a new kind has to
  // keep that order or its buffer gets the wrong capacity.
  for (int k = 0; k < kRevKinds && ok; ++k)
    for (int s = 1; s < 3 && ok; ++s)
      ok = marray_resize_raw(env, m->cache_list[k][s], (k % 2 == 0) ? m->row_capacity : m->col_capacity);
  if (!ok) {
    prepmark_free(&m, env);
    return kOutOfMemory;
  }
  // Everything starts as current in all slots, so the first round over any slot sees the whole
  // model. The bits have to match the lists filled below, otherwise mark_one would list objects
  // twice.
  std::memset(m->row_marks, kMarkCur1 | kMarkCur2, static_cast<std::size_t>(m->num_rows));
  std::memset(m->col_marks, kMarkCur1 | kMarkCur2, static_cast<std::size_t>(m->num_cols));
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < m->num_rows; ++i) m->row_list[s][i] = i;
    for (int j = 0; j < m->num_cols; ++j) m->col_list[s][j] = j;
    m->row_count[s] = m->row_count[3 + s] = m->num_rows;
    m->col_count[s] = m->col_count[3 + s] = m->num_cols;
  }
  // Zero would read as a valid empty list, so the counts need an explicit -1.
  for (auto& row : m->cache_count)
    for (int& c : row) c = -1;
  prepwork_add_work(w, 3.0 * 3 * (m->num_rows + m->num_cols) + 18.0);
  *out = m;
  return 0;
}

// Accepts a null handle or an empty one, and also marks that were only partly built, then clears
// the caller's pointer.
void prepmark_free(PresolveMarks** handle, SolverEnv* env) {
  if (!handle || !*handle) return;
  PresolveMarks* m = *handle;
  malloc_free(env, m->row_marks);
  malloc_free(env, m->col_marks);
  for (int s = 0; s < 3; ++s) {
    malloc_free(env, m->row_list[s]);
    malloc_free(env, m->col_list[s]);
  }
  for (auto& row : m->cache_list)
    for (int* p : row) malloc_free(env, p);
  malloc_free(env, m);
  *handle = nullptr;
}

int prepmark_get_slot(const PresolveMarks* m) { return m->slot; }
// Only selects which slot the queries, commits, tags and the purge use; nothing is committed.
// Marking goes to slots 1 and 2 whichever slot is selected. The value indexes the arrays unchecked
// and must be 0, 1 or 2.
void prepmark_set_slot(PresolveMarks* m, int slot) { m->slot = slot; }

void prepmark_commit_slot(PresolveMarks* m, PresolveWork* w) {
  const int s = m->slot;
  // The first commit of a slot skips this block: its lists stay as they are and later marks start
  // to be deferred. From the second commit on, the marked objects replace the current ones.
  if (m->slot_open[s]) {
    commit_side(m, rows(m), s, w->row_len);
    commit_side(m, cols(m), s, w->col_len);
    if (s == 0) prepwork_add_work(w, 2.0 * m->num_rows + 3.0 * m->num_cols);
    else prepwork_add_work(w, 3.0 * (m->row_count[s] + m->col_count[s]));
    // Only this slot's caches depend on its lists; those of the other slots remain valid.
    for (auto& row : m->cache_count) row[s] = -1;
  }
  m->slot_open[s] = 1;
}

void prepmark_mark_row(PresolveMarks* m, int row) { mark_one(m, rows(m), row); }
void prepmark_mark_column(PresolveMarks* m, int col) { mark_one(m, cols(m), col); }
int prepmark_add_rows(PresolveMarks* m, SolverEnv* env, int n) { return add_objects(m, env, n, true); }
int prepmark_add_columns(PresolveMarks* m, SolverEnv* env, int n) { return add_objects(m, env, n, false); }

// Marks the columns of the row's remaining entries, so it has to run while the row still holds
// them; entries already deleted are passed over.
void prepmark_mark_columns_of_row(PresolveMarks* m, PresolveWork* w, int row) {
  bool compressed = false;
  const std::int64_t walked = walk_line(w, true, row, [&](int j) { prepmark_mark_column(m, j); }, &compressed);
  prepwork_add_work(w, walked * (compressed ? 3.0 : 4.0));
}

void prepmark_mark_rows_of_column(PresolveMarks* m, PresolveWork* w, int col) {
  bool compressed = false;
  const std::int64_t walked = walk_line(w, false, col, [&](int i) { prepmark_mark_row(m, i); }, &compressed);
  prepwork_add_work(w, walked * (compressed ? 3.0 : 5.0));
}

void prepmark_mark_row_list(PresolveMarks* m, int count, const int* list) {
  for (int k = 0; k < count; ++k) prepmark_mark_row(m, list[k]);
}
void prepmark_mark_column_list(PresolveMarks* m, int count, const int* list) {
  for (int k = 0; k < count; ++k) prepmark_mark_column(m, list[k]);
}

// The list is the marks' own array, not a copy. Marking while walking it leaves the first count
// entries alone once the slot is open, but adding rows can replace the array.
void prepmark_changed_rows(const PresolveMarks* m, int* count, const int** list) {
  *count = m->row_count[m->slot];
  *list = m->row_list[m->slot];
}
void prepmark_changed_columns(const PresolveMarks* m, int* count, const int** list) {
  *count = m->col_count[m->slot];
  *list = m->col_list[m->slot];
}
// Starts at the same address as the committed list and runs further, so it covers the current
// entries as well as those marked since.
void prepmark_pending_rows(const PresolveMarks* m, int* count, const int** list) {
  *count = m->row_count[3 + m->slot];
  *list = m->row_list[m->slot];
}
void prepmark_pending_columns(const PresolveMarks* m, int* count, const int** list) {
  *count = m->col_count[3 + m->slot];
  *list = m->col_list[m->slot];
}

void prepmark_rows_to_revisit(PresolveMarks* m, PresolveWork* w, int* count, const int** list) {
  revisit1(m, w, true, count, list);
}
void prepmark_columns_to_revisit(PresolveMarks* m, PresolveWork* w, int* count, const int** list) {
  revisit1(m, w, false, count, list);
}

// Distance two for rows: the changed rows plus the rows met by the distance-one columns. Building
// it also fills the distance-one column cache of this slot.
void prepmark_rows_to_revisit_2(PresolveMarks* m, PresolveWork* w, int* count, const int** list) {
  if (cached_or_slot0(m, true, kRevRows2, count, list)) return;
  int n;
  const int* src;
  prepmark_columns_to_revisit(m, w, &n, &src);
  revisit_far(m, w, true, kRevRows2, n, src, count, list);
}
void prepmark_columns_to_revisit_2(PresolveMarks* m, PresolveWork* w, int* count, const int** list) {
  if (cached_or_slot0(m, false, kRevCols2, count, list)) return;
  int n;
  const int* src;
  prepmark_rows_to_revisit(m, w, &n, &src);
  revisit_far(m, w, false, kRevCols2, n, src, count, list);
}
// Goes down the chain of columns at distance two and rows at distance one, each cached on the way,
// so asking for several distances in one round repeats no walk.
void prepmark_rows_to_revisit_3(PresolveMarks* m, PresolveWork* w, int* count, const int** list) {
  if (cached_or_slot0(m, true, kRevRows3, count, list)) return;
  int n;
  const int* src;
  prepmark_columns_to_revisit_2(m, w, &n, &src);
  revisit_far(m, w, true, kRevRows3, n, src, count, list);
}
void prepmark_columns_to_revisit_3(PresolveMarks* m, PresolveWork* w, int* count, const int** list) {
  if (cached_or_slot0(m, false, kRevCols3, count, list)) return;
  int n;
  const int* src;
  prepmark_rows_to_revisit_2(m, w, &n, &src);
  revisit_far(m, w, false, kRevCols3, n, src, count, list);
}

namespace {
// Covers the committed entries only. Commits keep the tag bit, so untagging after a commit or a
// slot change works on another list and can leave tags behind on objects no longer in it.
void set_tags(PresolveMarks* m, PresolveWork* w, bool on) {
  const int s = m->slot;
  for (int k = 0; k < m->row_count[s]; ++k) {
    unsigned char& b = m->row_marks[m->row_list[s][k]];
    b = on ? (b | kMarkTag) : (b & ~kMarkTag);
  }
  for (int k = 0; k < m->col_count[s]; ++k) {
    unsigned char& b = m->col_marks[m->col_list[s][k]];
    b = on ? (b | kMarkTag) : (b & ~kMarkTag);
  }
  prepwork_add_work(w, 2.0 * (m->row_count[s] + m->col_count[s]));
}
}  // namespace

void prepmark_tag_changed(PresolveMarks* m, PresolveWork* w) { set_tags(m, w, true); }
void prepmark_untag_changed(PresolveMarks* m, PresolveWork* w) { set_tags(m, w, false); }

// Follows the linked row lists directly, so these have to hold the matrix. The int_zero scratch
// keeps columns distinct across both loops and is set back to zero at the end.
void prepmark_collect_tagged_columns(PresolveMarks* m, PresolveWork* w, int* count, int* list) {
  const int s = m->slot;
  int* seen = w->dim.int_zero;
  int c = 0;
  double work = 3.0 * (m->col_count[s] + m->row_count[s]);
  for (int k = 0; k < m->col_count[s]; ++k) {
    const int j = m->col_list[s][k];
    if (!(m->col_marks[j] & kMarkTag)) continue;
    // The tag goes even if the column turns out to be dead; the live test comes only in the final
    // loop.
    m->col_marks[j] &= ~kMarkTag;
    if (!seen[j]) {
      seen[j] = 1;
      list[c++] = j;
    }
  }
  for (int k = 0; k < m->row_count[s]; ++k) {
    const int i = m->row_list[s][k];
    if (!(m->row_marks[i] & kMarkTag)) continue;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      work += 3.0;
      if (n->col >= 0 && !seen[n->col]) {
        seen[n->col] = 1;
        list[c++] = n->col;
      }
    }
    m->row_marks[i] &= ~kMarkTag;
  }
  int kept = 0;
  for (int k = 0; k < c; ++k) {
    seen[list[k]] = 0;
    if (col_live(w, list[k])) list[kept++] = list[k];
  }
  work += 3.0 * c;
  prepwork_add_work(w, work);
  *count = kept;
}

// Marking comes with the purge bit because prepmark_purge_dirty looks for dirty objects through
// the pending lists; a bit alone on an unlisted column would not be found there.
void prepmark_mark_row_dirty(PresolveMarks* m, int row) {
  prepmark_mark_row(m, row);
  m->row_marks[row] |= kMarkPurge | kMarkTag;
}
void prepmark_mark_column_dirty(PresolveMarks* m, int col) {
  prepmark_mark_column(m, col);
  m->col_marks[col] |= kMarkPurge | kMarkTag;
}

void prepmark_mark_columns_of_row_dirty(PresolveMarks* m, PresolveWork* w, int row) {
  std::int64_t walked = 0;
  // A deleted node has a negative col, which cannot serve as an index into the marks.
  for (const MatrixNode* n = w->row_head[row]; n; n = n->next_in_row, ++walked)
    if (n->col >= 0) prepmark_mark_column_dirty(m, n->col);
  prepwork_add_work(w, 4.0 * walked);
}

void prepmark_mark_rows_of_column_dirty(PresolveMarks* m, PresolveWork* w, int col) {
  std::int64_t walked = 0;
  for (const MatrixNode* n = w->col_head[col]; n; n = n->next_in_col, ++walked)
    if (n->col >= 0) prepmark_mark_row_dirty(m, n->row);
  prepwork_add_work(w, 5.0 * walked);
}

// Works in three stages: collect deleted nodes from the deleted chain and the dirty columns,
// unlink them from their rows, then hand them to the free list. It uses the pending lists of the
// current slot, so marks made since the last commit are included.
void prepmark_purge_dirty(PresolveMarks* m, PresolveWork* w) {
  const int s = m->slot;
  double work = 0.0;
  // Nodes to free are gathered first (chained through next_in_col) and freed only once
  // no row list links them any more: a deleted node may sit in the list of a row that
  // carries no purge bit, and freeing it there would let a reused node corrupt that list.
  MatrixNode* gathered = nullptr;
  std::int64_t gathered_count = 0;
  // Overwrites next_in_col, so the caller must have read that link first. The purge bit on the
  // node's row makes sure the row is cleaned even if nobody marked it dirty.
  auto gather = [&](MatrixNode* n) {
    n->next_in_col = gathered;
    gathered = n;
    ++gathered_count;
    m->row_marks[n->row] |= kMarkPurge;
  };
  // Clears the bit first, so a row with several gathered nodes is cleaned once. Working on the
  // link rather than the node treats the head like any other position, and after an unlink the
  // same link is tested again, which handles deleted neighbours.
  auto clean_row = [&](int i) {
    m->row_marks[i] &= ~kMarkPurge;
    MatrixNode** link = &w->row_head[i];
    while (MatrixNode* n = *link) {
      work += 2.0;
      if (n->col >= 0) link = &n->next_in_row;
      else *link = n->next_in_row;
    }
  };
  for (MatrixNode* n = w->deleted_head; n;) {
    // Read before gather reuses the field for its own chain.
    MatrixNode* next = n->next_in_col;
    gather(n);
    work += 1.0;
    n = next;
  }
  if (w->deleted_head) work -= 1.0;
  w->deleted_head = nullptr;
  w->deleted_count = 0;
  for (int k = 0; k < m->col_count[3 + s]; ++k) {
    const int j = m->col_list[s][k];
    work += 3.0;
    if (!(m->col_marks[j] & kMarkPurge)) continue;
    m->col_marks[j] &= ~kMarkPurge;
    MatrixNode** link = &w->col_head[j];
    while (MatrixNode* n = *link) {
      work += 2.0;
      if (n->col >= 0) {
        link = &n->next_in_col;
        continue;
      }
      *link = n->next_in_col;
      // The node is already out of the column list at this point, as gather is about to overwrite
      // its link. Only nodes unlinked here lower nnz; those taken from deleted_head leave it
      // unchanged.
      --w->nnz;
      gather(n);
    }
  }
  for (int k = 0; k < m->row_count[3 + s]; ++k) {
    const int i = m->row_list[s][k];
    work += 3.0;
    // Rows cleaned here lose their bit, so the following pass over the gathered nodes handles just
    // the rows this list did not reach.
    if (m->row_marks[i] & kMarkPurge) clean_row(i);
  }
  // Rows of gathered nodes that were not in the pending list.
  for (MatrixNode* n = gathered; n; n = n->next_in_col)
    if (m->row_marks[n->row] & kMarkPurge) clean_row(n->row);
  // Splices the whole chain in front of the free list, which is linked through next_in_col too.
  // This must stay last: until the rows are clean, some of them still point at these nodes.
  if (gathered) {
    MatrixNode* tail = gathered;
    while (tail->next_in_col) tail = tail->next_in_col;
    tail->next_in_col = w->free_head;
    w->free_head = gathered;
    w->free_count += gathered_count;
  }
  prepwork_add_work(w, work);
}
