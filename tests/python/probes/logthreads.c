/* Calls a log callback from several native threads at once, as the library's own
   worker threads do, so that the tests can watch the module's log bridge take the
   interpreter lock on threads that Python never saw. */
#include <pthread.h>
#include <stdio.h>

typedef int (*log_callback)(char *msg, void *logdata);

struct log_job {
  log_callback callback;
  int thread;
  int lines;
  int failures;
};

static void *log_lines(void *arg) {
  struct log_job *job = arg;
  char line[64];
  for (int i = 0; i < job->lines; ++i) {
    snprintf(line, sizeof line, "thread %d line %d\n", job->thread, i);
    if (job->callback(line, NULL) != 0) ++job->failures;
  }
  return NULL;
}

/* Runs `threads` threads (at most 16) of `lines` calls each; the number of calls that
   did not return 0, or -1 when a thread could not be started. */
int log_from_threads(log_callback callback, int threads, int lines) {
  pthread_t ids[16];
  struct log_job jobs[16];
  int started = 0, failures = 0;
  if (threads > 16) threads = 16;
  for (int t = 0; t < threads; ++t) {
    jobs[t] = (struct log_job){callback, t, lines, 0};
    if (pthread_create(&ids[t], NULL, log_lines, &jobs[t]) != 0) break;
    ++started;
  }
  for (int t = 0; t < started; ++t) {
    pthread_join(ids[t], NULL);
    failures += jobs[t].failures;
  }
  return started == threads ? failures : -1;
}
