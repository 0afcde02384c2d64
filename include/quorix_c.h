/* Public C interface of libquorix95.

   Threads: which calls may run at the same time.
   - Models of different environments: any calls, on any threads.
   - Models of one environment: each model used by one thread at a time, different
     models on different threads at once (create, change, read, solve, free). The
     environment itself (its parameters, log settings, QRXfreeenv) is changed only
     while no other thread uses it or one of its models.
   - One model: one thread at a time. While QRXoptimizeasync's solve runs on its own
     thread, other calls on the model answer 10017 (QRXsync waits, QRXterminate asks
     the solve to stop); the solve's callback may call in on its own thread.
   - QRXgeterrormsg and QRXgetmerrormsg return a copy made for the calling thread,
     valid until that thread asks for a message again. The models of an environment
     share one message, so with several threads it may be another call's text: the
     returned code is always exact. */
#ifndef QUORIX_C_H
#define QUORIX_C_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QRX_BUILDING_LIBRARY)
#define QRX_EXPORT __attribute__((visibility("default")))
#else
#define QRX_EXPORT
#endif

/* Opaque handles: the records behind them stay private to the library. */
typedef struct SolverEnv QRXenv;
typedef struct SolverModel QRXmodel;
typedef struct SolverBatch QRXbatch;

/* Library version; interfaces pass it coded as major*1024 + minor*32 + technical. */
#define QRX_VERSION_MAJOR 9
#define QRX_VERSION_MINOR 5
#define QRX_VERSION_TECHNICAL 1

/* Error codes. */
#define QRX_ERROR_OUT_OF_MEMORY 10001
#define QRX_ERROR_NULL_ARGUMENT 10002
#define QRX_ERROR_INVALID_ARGUMENT 10003
#define QRX_ERROR_UNKNOWN_ATTRIBUTE 10004
#define QRX_ERROR_DATA_NOT_AVAILABLE 10005
#define QRX_ERROR_INDEX_OUT_OF_RANGE 10006
#define QRX_ERROR_UNKNOWN_PARAMETER 10007
#define QRX_ERROR_VALUE_OUT_OF_RANGE 10008
#define QRX_ERROR_CALLBACK 10011
#define QRX_ERROR_FILE_READ 10012
#define QRX_ERROR_FILE_WRITE 10013
#define QRX_ERROR_NUMERIC 10014
#define QRX_ERROR_IIS_NOT_INFEASIBLE 10015
#define QRX_ERROR_NOT_FOR_MIP 10016
#define QRX_ERROR_OPTIMIZATION_IN_PROGRESS 10017
#define QRX_ERROR_DUPLICATES 10018
#define QRX_ERROR_NODEFILE 10019
#define QRX_ERROR_Q_NOT_PSD 10020
#define QRX_ERROR_QCP_EQUALITY_CONSTRAINT 10021
#define QRX_ERROR_NETWORK 10022
#define QRX_ERROR_JOB_REJECTED 10023
#define QRX_ERROR_NOT_SUPPORTED 10024
#define QRX_ERROR_EXCEED_2B_NONZEROS 10025
#define QRX_ERROR_INVALID_PIECEWISE_OBJ 10026
#define QRX_ERROR_UPDATEMODE_CHANGE 10027
#define QRX_ERROR_CLOUD 10028
#define QRX_ERROR_MODEL_MODIFICATION 10029
#define QRX_ERROR_CSWORKER 10030
#define QRX_ERROR_TUNE_MODEL_TYPES 10031
#define QRX_ERROR_SECURITY 10032
/* Codes of the Python module. */
#define QRX_ERROR_NOT_IN_MODEL 20001
#define QRX_ERROR_FAILED_TO_CREATE_MODEL 20002
#define QRX_ERROR_INTERNAL 20003

/* Versions and platform. */
QRX_EXPORT void QRXversion(int *majorP, int *minorP, int *technicalP);
QRX_EXPORT char *QRXgitrevision(void);
QRX_EXPORT char *QRXplatform(void);
QRX_EXPORT char *QRXplatformext(void);

/* ---- Environments, parameters, errors, log and platform queries ---- */

#include <stddef.h>
#include <stdio.h>

/* Parameter types. */
#define QRX_PARAM_INT 1
#define QRX_PARAM_DBL 2
#define QRX_PARAM_STR 3

/* System hooks of QRXemptyenvadv and QRXloadenvsyscb; the last argument is the hooks'
   user pointer. A memory hook set must hold both a malloc and a free hook. */
typedef void *(*QRXmallochook)(size_t size, void *syscbusrdata);
typedef void *(*QRXcallochook)(size_t nmemb, size_t size, void *syscbusrdata);
typedef void *(*QRXreallochook)(void *ptr, size_t size, void *syscbusrdata);
typedef void (*QRXfreehook)(void *ptr, void *syscbusrdata);
typedef int (*QRXthreadcreatehook)(void **threadP, void *(*start_routine)(void *), void *arg,
                                   void *syscbusrdata);
typedef void (*QRXthreadjoinhook)(void *thread, void *syscbusrdata);
/* User callback and log callback. */
typedef int (*QRXcallback)(QRXmodel *model, void *cbdata, int where, void *usrdata);
typedef int (*QRXlogcallback)(char *msg, void *logdata);

QRX_EXPORT int QRXemptyenv(QRXenv **envP);
QRX_EXPORT int QRXemptyenvadv(QRXenv **envP, int apitype, int major, int minor, int technical,
                              QRXmallochook mallocfn, QRXcallochook callocfn,
                              QRXreallochook reallocfn, QRXfreehook freefn,
                              QRXthreadcreatehook threadcreatefn, QRXthreadjoinhook threadjoinfn,
                              void *syscbusrdata);
QRX_EXPORT int QRXloadenv(QRXenv **envP, const char *logfilename);
QRX_EXPORT int QRXloadenvsyscb(QRXenv **envP, const char *logfilename, QRXmallochook mallocfn,
                               QRXcallochook callocfn, QRXreallochook reallocfn,
                               QRXfreehook freefn, QRXthreadcreatehook threadcreatefn,
                               QRXthreadjoinhook threadjoinfn, void *syscbusrdata);
QRX_EXPORT int QRXstartenv(QRXenv *env);
QRX_EXPORT void QRXfreeenv(QRXenv *env);
QRX_EXPORT const char *QRXgeterrormsg(QRXenv *env);
QRX_EXPORT void QRXfree(void *ptr);

QRX_EXPORT int QRXgetintparam(QRXenv *env, const char *paramname, int *valueP);
QRX_EXPORT int QRXgetdblparam(QRXenv *env, const char *paramname, double *valueP);
QRX_EXPORT int QRXgetstrparam(QRXenv *env, const char *paramname, char *value);
QRX_EXPORT int QRXgetlongstrparam(QRXenv *env, const char *paramname, char *value, int size,
                                  int *lenP);
QRX_EXPORT int QRXgetparamtype(QRXenv *env, const char *paramname);
QRX_EXPORT int QRXgetparamflags(QRXenv *env, const char *paramname, int *flagsP);
QRX_EXPORT int QRXgetintparaminfo(QRXenv *env, const char *paramname, int *valueP, int *minP,
                                  int *maxP, int *defP);
QRX_EXPORT int QRXgetdblparaminfo(QRXenv *env, const char *paramname, double *valueP,
                                  double *minP, double *maxP, double *defP);
QRX_EXPORT int QRXgetstrparaminfo(QRXenv *env, const char *paramname, char *valueP, char *defP);
QRX_EXPORT int QRXgetnumparams(QRXenv *env);
QRX_EXPORT int QRXgetparamname(QRXenv *env, int i, char **paramnameP);
QRX_EXPORT int QRXsetintparam(QRXenv *env, const char *paramname, int value);
QRX_EXPORT int QRXsetdblparam(QRXenv *env, const char *paramname, double value);
QRX_EXPORT int QRXsetstrparam(QRXenv *env, const char *paramname, const char *value);
QRX_EXPORT int QRXsetparam(QRXenv *env, const char *paramname, const char *value);
QRX_EXPORT int QRXresetparams(QRXenv *env);
QRX_EXPORT int QRXcopyparams(QRXenv *dest, QRXenv *src);
QRX_EXPORT int QRXfixtuneparam(QRXenv *env, const char *paramname);
QRX_EXPORT int QRXreadparams(QRXenv *env, const char *filename);
QRX_EXPORT int QRXwriteparams(QRXenv *env, const char *filename);

QRX_EXPORT int QRXmsg(QRXenv *env, const char *message);
QRX_EXPORT int QRXgetlogfile(QRXenv *env, FILE **logfileP);
QRX_EXPORT void QRXgetcommstats(QRXenv *env, double *recvtimeP, double *recvbytesP,
                                double *recvmsgsP, double *sendtimeP, double *sendbytesP,
                                double *sendmsgsP);
QRX_EXPORT int QRXpingserver(const char *server, const char *password);
/* Plays a recording file (recordingNNN.qrxr, made with the parameter Record) back
   against this library, printing its progress to standard output. 0 when the end of
   the recording was reached (or it is of another version); 10012 for a file that
   cannot be read or does not hold whole, valid records; otherwise the error of the
   call that failed. Names of written files are reduced to their base names in the
   current directory; remote targets come from the QRX_ variables of the caller. */
QRX_EXPORT int QRXreplay(const char *filename);

QRX_EXPORT int QRXgetusername(char *name);
QRX_EXPORT int QRXgethostname(char *name);
QRX_EXPORT int QRXgetcpu(char *cpu);
QRX_EXPORT int QRXgetcores(void);
QRX_EXPORT int QRXgetsockets(void);

QRX_EXPORT int QRXissamestring(const char *s1, const char *s2, int n);
QRX_EXPORT int QRXparsecsv(char *text, char ***fieldsP, int *capacityP, int *countP);

/* Environments for remote services: create, set the service's parameters and start,
   which connects. *envP receives the environment also when a setter or the start
   failed (NULL only when it could not be created); free it with QRXfreeenv. */
QRX_EXPORT int QRXloadenvadv(QRXenv **envP, const char *logfilename, int apitype, int major,
                             int minor, int technical, const char *computeserver,
                             const char *router, const char *password, const char *group,
                             int priority, int idletimeout, const char *cloudaccessid,
                             const char *cloudsecretkey, QRXcallback cb, void *usrdata,
                             QRXlogcallback logcb, void *logdata);
QRX_EXPORT int QRXloadclientenv(QRXenv **envP, const char *logfilename, const char *computeserver,
                                const char *router, const char *password, const char *group,
                                int tlsinsecure, int priority, double timeout);
QRX_EXPORT int QRXloadclientenvadv(QRXenv **envP, const char *logfilename,
                                   const char *computeserver, const char *router,
                                   const char *password, const char *group, int tlsinsecure,
                                   int priority, double timeout, int apitype, int major,
                                   int minor, int technical, QRXcallback cb, void *usrdata);
QRX_EXPORT int QRXloadcloudenv(QRXenv **envP, const char *logfilename, const char *accessID,
                               const char *secretKey, const char *pool, int priority);
QRX_EXPORT int QRXloadcloudenvadv(QRXenv **envP, const char *logfilename, const char *accessID,
                                  const char *secretKey, const char *pool, int priority,
                                  int apitype, int major, int minor, int technical,
                                  QRXcallback cb, void *usrdata);

/* Settings of their own for each concurrent solver (num 0 to 63), each objective of a
   multi-objective run (num 0 and up) and each tuning run: made on first request as
   copies of the model's (or the environment's) environment, owned by their owner;
   NULL on failure. Making one fixes LogFile for every environment of that master. */
QRX_EXPORT QRXenv *QRXgetconcurrentenv(QRXmodel *model, int num);
QRX_EXPORT void QRXdiscardconcurrentenvs(QRXmodel *model);
QRX_EXPORT QRXenv *QRXgetmultiobjenv(QRXmodel *model, int num);
QRX_EXPORT void QRXdiscardmultiobjenvs(QRXmodel *model);
QRX_EXPORT QRXenv *QRXgettuneenv(QRXenv *env, int num);
QRX_EXPORT void QRXdiscardtuneenvs(QRXenv *env);

/* ---- Runtime kernels: sorting, termination ---- */

/* Sorts the int keys ascending and moves the doubles with them; cnt <= 0 does nothing. */
QRX_EXPORT void QRXsortIDi(int cnt, int *keys, double *vals);
/* Asks the model's running solve to stop (from any thread); invalid handles are ignored. */
QRX_EXPORT void QRXterminate(QRXmodel *model);
/* Asks the model's running solve to leave its current phase; invalid handles are ignored. */
QRX_EXPORT void QRXcbproceed(QRXmodel *model);

/* ---- Models and attributes ---- */

/* Attribute data types and object kinds (QRXgetattrinfo). */
#define QRX_CHAR 0
#define QRX_INT 1
#define QRX_DOUBLE 2
#define QRX_STRING 3
#define QRX_ATTRKIND_MODEL 0
#define QRX_ATTRKIND_VAR 1
#define QRX_ATTRKIND_CONSTR 2
#define QRX_ATTRKIND_SOS 3
#define QRX_ATTRKIND_QCONSTR 4
#define QRX_ATTRKIND_GENCONSTR 5

/* Stored bounds of huge loaded values and the solver's infinity. */
#define QRX_INFINITY 1e100
#define QRX_UNDEFINED 1e101

/* Variable types and constraint senses. */
#define QRX_CONTINUOUS 'C'
#define QRX_BINARY 'B'
#define QRX_INTEGER 'I'
#define QRX_SEMICONT 'S'
#define QRX_SEMIINT 'N'
#define QRX_LESS_EQUAL '<'
#define QRX_GREATER_EQUAL '>'
#define QRX_EQUAL '='
#define QRX_MINIMIZE 1
#define QRX_MAXIMIZE -1

/* Optimization status codes. */
#define QRX_LOADED 1
#define QRX_OPTIMAL 2
#define QRX_INFEASIBLE 3
#define QRX_INF_OR_UNBD 4
#define QRX_UNBOUNDED 5

QRX_EXPORT int QRXnewmodel(QRXenv *env, QRXmodel **modelP, const char *Pname, int numvars,
                           double *obj, double *lb, double *ub, char *vtype, char **varnames);
QRX_EXPORT int QRXloadmodel(QRXenv *env, QRXmodel **modelP, const char *Pname, int numvars,
                            int numconstrs, int objsense, double objcon, double *obj, char *sense,
                            double *rhs, int *vbeg, int *vlen, int *vind, double *vval,
                            double *lb, double *ub, char *vtype, char **varnames,
                            char **constrnames);
QRX_EXPORT int QRXXloadmodel(QRXenv *env, QRXmodel **modelP, const char *Pname, int numvars,
                             int numconstrs, int objsense, double objcon, double *obj,
                             char *sense, double *rhs, size_t *vbeg, int *vlen, int *vind,
                             double *vval, double *lb, double *ub, char *vtype, char **varnames,
                             char **constrnames);
QRX_EXPORT int QRXfreemodel(QRXmodel *model);
/* A new model holding the model as of its last update, under its own copy of the
   model's environment; NULL when the handle is no valid model or the copy fails (the
   model's error message tells why). */
QRX_EXPORT QRXmodel *QRXcopymodel(QRXmodel *model);
QRX_EXPORT int QRXreset(QRXmodel *model, int clearall);
QRX_EXPORT int QRXresetmodel(QRXmodel *model);
QRX_EXPORT QRXenv *QRXgetenv(QRXmodel *model);
QRX_EXPORT int QRXcheckmodel(QRXmodel *model);
QRX_EXPORT const char *QRXgetmerrormsg(QRXmodel *model);

QRX_EXPORT int QRXgetintattr(QRXmodel *model, const char *attrname, int *valueP);
QRX_EXPORT int QRXgetdblattr(QRXmodel *model, const char *attrname, double *valueP);
QRX_EXPORT int QRXgetstrattr(QRXmodel *model, const char *attrname, char **valueP);
QRX_EXPORT int QRXsetintattr(QRXmodel *model, const char *attrname, int value);
QRX_EXPORT int QRXsetdblattr(QRXmodel *model, const char *attrname, double value);
QRX_EXPORT int QRXsetstrattr(QRXmodel *model, const char *attrname, const char *value);
QRX_EXPORT int QRXgetintattrelement(QRXmodel *model, const char *attrname, int element, int *valueP);
QRX_EXPORT int QRXgetcharattrelement(QRXmodel *model, const char *attrname, int element, char *valueP);
QRX_EXPORT int QRXgetdblattrelement(QRXmodel *model, const char *attrname, int element, double *valueP);
QRX_EXPORT int QRXgetstrattrelement(QRXmodel *model, const char *attrname, int element, char **valueP);
QRX_EXPORT int QRXsetintattrelement(QRXmodel *model, const char *attrname, int element, int value);
QRX_EXPORT int QRXsetcharattrelement(QRXmodel *model, const char *attrname, int element, char value);
QRX_EXPORT int QRXsetdblattrelement(QRXmodel *model, const char *attrname, int element, double value);
QRX_EXPORT int QRXsetstrattrelement(QRXmodel *model, const char *attrname, int element, const char *value);
QRX_EXPORT int QRXgetintattrarray(QRXmodel *model, const char *attrname, int start, int len, int *values);
QRX_EXPORT int QRXgetcharattrarray(QRXmodel *model, const char *attrname, int start, int len, char *values);
QRX_EXPORT int QRXgetdblattrarray(QRXmodel *model, const char *attrname, int start, int len, double *values);
QRX_EXPORT int QRXgetstrattrarray(QRXmodel *model, const char *attrname, int start, int len, char **values);
QRX_EXPORT int QRXsetintattrarray(QRXmodel *model, const char *attrname, int start, int len, int *values);
QRX_EXPORT int QRXsetcharattrarray(QRXmodel *model, const char *attrname, int start, int len, char *values);
QRX_EXPORT int QRXsetdblattrarray(QRXmodel *model, const char *attrname, int start, int len, double *values);
QRX_EXPORT int QRXsetstrattrarray(QRXmodel *model, const char *attrname, int start, int len, char **values);
QRX_EXPORT int QRXgetintattrlist(QRXmodel *model, const char *attrname, int len, int *ind, int *values);
QRX_EXPORT int QRXgetcharattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char *values);
QRX_EXPORT int QRXgetdblattrlist(QRXmodel *model, const char *attrname, int len, int *ind, double *values);
QRX_EXPORT int QRXgetstrattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char **values);
QRX_EXPORT int QRXsetintattrlist(QRXmodel *model, const char *attrname, int len, int *ind, int *values);
QRX_EXPORT int QRXsetcharattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char *values);
QRX_EXPORT int QRXsetdblattrlist(QRXmodel *model, const char *attrname, int len, int *ind, double *values);
QRX_EXPORT int QRXsetstrattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char **values);
QRX_EXPORT int QRXgetattrinfo(QRXmodel *model, const char *attrname, int *datatypeP, int *attrtypeP,
                              int *settableP);
QRX_EXPORT int QRXisattravailable(QRXmodel *model, const char *attrname);
QRX_EXPORT int QRXgetnumattributes(QRXmodel *model);
QRX_EXPORT int QRXgetattrname(QRXmodel *model, int attrnum, const char **attrnameP);
/* Marks an attribute of a remote model to be fetched with the next one read; a local
   model only has the name checked (10004 for an unknown name). */
QRX_EXPORT int QRXprefetchattr(QRXmodel *model, const char *attrname);

/* Building: every call queues its change; QRXupdatemodel applies the batch. */
QRX_EXPORT int QRXaddvar(QRXmodel *model, int numnz, int *vind, double *vval, double obj,
                         double lb, double ub, char vtype, const char *varname);
QRX_EXPORT int QRXaddvars(QRXmodel *model, int numvars, int numnz, int *vbeg, int *vind,
                          double *vval, double *obj, double *lb, double *ub, char *vtype,
                          char **varnames);
QRX_EXPORT int QRXXaddvars(QRXmodel *model, int numvars, size_t numnz, size_t *vbeg, int *vind,
                           double *vval, double *obj, double *lb, double *ub, char *vtype,
                           char **varnames);
QRX_EXPORT int QRXaddconstr(QRXmodel *model, int numnz, int *cind, double *cval, char sense,
                            double rhs, const char *constrname);
QRX_EXPORT int QRXaddconstrs(QRXmodel *model, int numconstrs, int numnz, int *cbeg, int *cind,
                             double *cval, char *sense, double *rhs, char **constrnames);
QRX_EXPORT int QRXXaddconstrs(QRXmodel *model, int numconstrs, size_t numnz, size_t *cbeg,
                              int *cind, double *cval, char *sense, double *rhs,
                              char **constrnames);
QRX_EXPORT int QRXaddrangeconstr(QRXmodel *model, int numnz, int *cind, double *cval,
                                 double lower, double upper, const char *constrname);
QRX_EXPORT int QRXaddrangeconstrs(QRXmodel *model, int numconstrs, int numnz, int *cbeg,
                                  int *cind, double *cval, double *lower, double *upper,
                                  char **constrnames);
QRX_EXPORT int QRXXaddrangeconstrs(QRXmodel *model, int numconstrs, size_t numnz, size_t *cbeg,
                                   int *cind, double *cval, double *lower, double *upper,
                                   char **constrnames);
QRX_EXPORT int QRXdelvars(QRXmodel *model, int numdel, int *ind);
QRX_EXPORT int QRXdelconstrs(QRXmodel *model, int numdel, int *ind);
QRX_EXPORT int QRXdelqconstrs(QRXmodel *model, int numdel, int *ind);
QRX_EXPORT int QRXdelsos(QRXmodel *model, int numdel, int *ind);
QRX_EXPORT int QRXdelgenconstrs(QRXmodel *model, int numdel, int *ind);
QRX_EXPORT int QRXdelq(QRXmodel *model);
QRX_EXPORT int QRXchgcoeffs(QRXmodel *model, int numchgs, int *cind, int *vind, double *val);
QRX_EXPORT int QRXXchgcoeffs(QRXmodel *model, size_t numchgs, int *cind, int *vind, double *val);
QRX_EXPORT int QRXupdatemodel(QRXmodel *model);

/* Reading the model back, in the caller's terms. */
QRX_EXPORT int QRXgetcoeff(QRXmodel *model, int constr, int var, double *valP);
QRX_EXPORT int QRXgetvars(QRXmodel *model, int *numnzP, int *vbeg, int *vind, double *vval,
                          int start, int len);
QRX_EXPORT int QRXXgetvars(QRXmodel *model, size_t *numnzP, size_t *vbeg, int *vind,
                           double *vval, int start, int len);
QRX_EXPORT int QRXgetconstrs(QRXmodel *model, int *numnzP, int *cbeg, int *cind, double *cval,
                             int start, int len);
QRX_EXPORT int QRXXgetconstrs(QRXmodel *model, size_t *numnzP, size_t *cbeg, int *cind,
                              double *cval, int start, int len);
QRX_EXPORT int QRXgetsos(QRXmodel *model, int *nummembersP, int *sostype, int *beg, int *ind,
                         double *weight, int start, int len);
QRX_EXPORT int QRXgetq(QRXmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval);
QRX_EXPORT int QRXgetqconstr(QRXmodel *model, int qconstr, int *numlnzP, int *lind,
                             double *lval, int *numqnzP, int *qrow, int *qcol, double *qval);
QRX_EXPORT int QRXgetpwlobj(QRXmodel *model, int var, int *npointsP, double *x, double *y);
/* Queues the piecewise-linear objective of a variable: npoints breakpoints (x
   ascending, y the objective there) that take the place of its Obj at the next update. */
QRX_EXPORT int QRXsetpwlobj(QRXmodel *model, int var, int npoints, double *x, double *y);

/* Quadratic terms and constraints, SOS, cones. Quadratic terms are (row, column,
   value) triplets; QRXaddqpterms adds value * x[row] * x[col] to the objective. */
#define QRX_SOS_TYPE1 1
#define QRX_SOS_TYPE2 2
QRX_EXPORT int QRXaddqpterms(QRXmodel *model, int numqnz, int *qrow, int *qcol, double *qval);
QRX_EXPORT int QRXaddqconstr(QRXmodel *model, int numlnz, int *lind, double *lval, int numqnz,
                             int *qrow, int *qcol, double *qval, char sense, double rhs,
                             const char *constrname);
QRX_EXPORT int QRXaddsos(QRXmodel *model, int numsos, int nummembers, int *types, int *beg,
                         int *ind, double *weight);
QRX_EXPORT int QRXaddcone(QRXmodel *model, int nummembers, int *vars);

/* Replacing the objective; sense 0 keeps the model's sense. */
QRX_EXPORT int QRXsetobjective(QRXmodel *model, int sense, double constant, int lnz, int *lind,
                               double *lval, int qnz, int *qrow, int *qcol, double *qval);
QRX_EXPORT int QRXsetobjectiven(QRXmodel *model, int index, int priority, double weight,
                                double abstol, double reltol, const char *name, double constant,
                                int lnz, int *lind, double *lval);
/* Sparse cleaning in place: sorted, repeated indices summed, zero sums dropped. */
QRX_EXPORT void QRXclean2(int *lenP, int *ind, double *val);
QRX_EXPORT void QRXclean3(int *lenP, int *ind0, int *ind1, double *val);

/* General constraints. Function constraints take an options text of up to four
   words KEY=value with the keys FuncPieces, FuncPieceLength, FuncPieceError and
   FuncPieceRatio (case-insensitive, and any prefix of a key). */
#define QRX_GENCONSTR_MAX 0
#define QRX_GENCONSTR_MIN 1
#define QRX_GENCONSTR_ABS 2
#define QRX_GENCONSTR_AND 3
#define QRX_GENCONSTR_OR 4
#define QRX_GENCONSTR_NORM 5
#define QRX_GENCONSTR_INDICATOR 6
#define QRX_GENCONSTR_PWL 7
#define QRX_GENCONSTR_POLY 8
#define QRX_GENCONSTR_EXP 9
#define QRX_GENCONSTR_EXPA 10
#define QRX_GENCONSTR_LOG 11
#define QRX_GENCONSTR_LOGA 12
#define QRX_GENCONSTR_POW 13
#define QRX_GENCONSTR_SIN 14
#define QRX_GENCONSTR_COS 15
#define QRX_GENCONSTR_TAN 16
QRX_EXPORT int QRXaddgenconstrMax(QRXmodel *model, const char *name, int resvar, int nvars,
                                  const int *vars, double constant);
QRX_EXPORT int QRXaddgenconstrMin(QRXmodel *model, const char *name, int resvar, int nvars,
                                  const int *vars, double constant);
QRX_EXPORT int QRXaddgenconstrAbs(QRXmodel *model, const char *name, int resvar, int argvar);
QRX_EXPORT int QRXaddgenconstrAnd(QRXmodel *model, const char *name, int resvar, int nvars,
                                  const int *vars);
QRX_EXPORT int QRXaddgenconstrOr(QRXmodel *model, const char *name, int resvar, int nvars,
                                 const int *vars);
QRX_EXPORT int QRXaddgenconstrNorm(QRXmodel *model, const char *name, int resvar, int nvars,
                                   const int *vars, double which);
QRX_EXPORT int QRXaddgenconstrIndicator(QRXmodel *model, const char *name, int binvar, int binval,
                                        int nvars, const int *ind, const double *val, char sense,
                                        double rhs);
QRX_EXPORT int QRXaddgenconstrPWL(QRXmodel *model, const char *name, int xvar, int yvar, int npts,
                                  const double *xpts, const double *ypts);
QRX_EXPORT int QRXaddgenconstrPoly(QRXmodel *model, const char *name, int xvar, int yvar,
                                   int plen, const double *p, const char *options);
QRX_EXPORT int QRXaddgenconstrExp(QRXmodel *model, const char *name, int xvar, int yvar,
                                  const char *options);
QRX_EXPORT int QRXaddgenconstrExpA(QRXmodel *model, const char *name, int xvar, int yvar,
                                   double a, const char *options);
QRX_EXPORT int QRXaddgenconstrLog(QRXmodel *model, const char *name, int xvar, int yvar,
                                  const char *options);
QRX_EXPORT int QRXaddgenconstrLogA(QRXmodel *model, const char *name, int xvar, int yvar,
                                   double a, const char *options);
QRX_EXPORT int QRXaddgenconstrPow(QRXmodel *model, const char *name, int xvar, int yvar,
                                  double a, const char *options);
QRX_EXPORT int QRXaddgenconstrSin(QRXmodel *model, const char *name, int xvar, int yvar,
                                  const char *options);
QRX_EXPORT int QRXaddgenconstrCos(QRXmodel *model, const char *name, int xvar, int yvar,
                                  const char *options);
QRX_EXPORT int QRXaddgenconstrTan(QRXmodel *model, const char *name, int xvar, int yvar,
                                  const char *options);
/* Readers: counts are always written, arrays only when given. */
QRX_EXPORT int QRXgetgenconstrMax(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                                  double *constantP);
QRX_EXPORT int QRXgetgenconstrMin(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                                  double *constantP);
QRX_EXPORT int QRXgetgenconstrAbs(QRXmodel *model, int id, int *resvarP, int *argvarP);
QRX_EXPORT int QRXgetgenconstrAnd(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars);
QRX_EXPORT int QRXgetgenconstrOr(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars);
QRX_EXPORT int QRXgetgenconstrNorm(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                                   double *whichP);
QRX_EXPORT int QRXgetgenconstrIndicator(QRXmodel *model, int id, int *binvarP, int *binvalP,
                                        int *nvarsP, int *ind, double *val, char *senseP,
                                        double *rhsP);
QRX_EXPORT int QRXgetgenconstrPWL(QRXmodel *model, int id, int *xvarP, int *yvarP, int *nptsP,
                                  double *xpts, double *ypts);
QRX_EXPORT int QRXgetgenconstrPoly(QRXmodel *model, int id, int *xvarP, int *yvarP, int *plenP,
                                   double *p);
QRX_EXPORT int QRXgetgenconstrExp(QRXmodel *model, int id, int *xvarP, int *yvarP);
QRX_EXPORT int QRXgetgenconstrExpA(QRXmodel *model, int id, int *xvarP, int *yvarP, double *aP);
QRX_EXPORT int QRXgetgenconstrLog(QRXmodel *model, int id, int *xvarP, int *yvarP);
QRX_EXPORT int QRXgetgenconstrLogA(QRXmodel *model, int id, int *xvarP, int *yvarP, double *aP);
QRX_EXPORT int QRXgetgenconstrPow(QRXmodel *model, int id, int *xvarP, int *yvarP, double *aP);
QRX_EXPORT int QRXgetgenconstrSin(QRXmodel *model, int id, int *xvarP, int *yvarP);
QRX_EXPORT int QRXgetgenconstrCos(QRXmodel *model, int id, int *xvarP, int *yvarP);
QRX_EXPORT int QRXgetgenconstrTan(QRXmodel *model, int id, int *xvarP, int *yvarP);

/* Index of the element with exactly this name, -1 when none has it (not an error).
   Queued renames count only after the update. On failure *indexP is -1. */
QRX_EXPORT int QRXgetvarbyname(QRXmodel *model, const char *name, int *indexP);
QRX_EXPORT int QRXgetconstrbyname(QRXmodel *model, const char *name, int *indexP);
QRX_EXPORT int QRXgetqconstrbyname(QRXmodel *model, const char *name, int *indexP);

/* Until the running solve of the model returns, the terminal's interrupt key asks it to
   stop ("Interrupt request received"); a second interrupt ends the process. Nothing
   when QUOR_PAR_NOSIGNALS is 1. */
QRX_EXPORT int QRXsetsignal(QRXmodel *model);

/* ---- Files ---- */

/* File type of a name by its suffix (the type part without regard to case, then an
   optional lower-case ".gz", ".bz2", ".zip" or ".7z"), or -1. */
QRX_EXPORT int QRXfiletype(const char *filename);
QRX_EXPORT int QRXismodelfile(const char *filename);
QRX_EXPORT int QRXisattrfile(const char *filename);
QRX_EXPORT int QRXisrecordfile(const char *filename);
/* Reads a model file, trying the name with every model and compression suffix added. */
QRX_EXPORT int QRXreadmodel(QRXenv *env, const char *filename, QRXmodel **modelP);
/* Reads a data file (parameters, and the other kinds this build provides) into a model. */
QRX_EXPORT int QRXread(QRXmodel *model, const char *filename);
/* Writes a model or data file of the name's type, compressed when the name says so. */
QRX_EXPORT int QRXwrite(QRXmodel *model, const char *filename);
QRX_EXPORT int QRXgetjsonsolution(QRXmodel *model, char **buffP);
QRX_EXPORT int QRXloadjson(QRXenv *env, const char *filename, char **buffP);

/* ---- Optimize ---- */

/* Solves the model; its results are read through the attributes. */
QRX_EXPORT int QRXoptimize(QRXmodel *model);
/* Starts the solve on a thread of its own and returns; the model refuses other calls
   (10017) until the solve has ended. QRXsync waits for it and returns its result. */
QRX_EXPORT int QRXoptimizeasync(QRXmodel *model);
QRX_EXPORT int QRXsync(QRXmodel *model);
/* Submits the model as a batch job to the environment's cluster manager; batchID (at
   least 513 bytes) receives its identifier. */
QRX_EXPORT int QRXoptimizebatch(QRXmodel *model, char *batchID);
/* Batches of a cluster manager: a handle caches the manager's record of one batch and
   has an environment of its own, where every call records its result. */
QRX_EXPORT int QRXgetbatch(QRXenv *env, const char *batchID, QRXbatch **batchP);
QRX_EXPORT int QRXupdatebatch(QRXbatch *batch);
QRX_EXPORT int QRXretrybatch(QRXbatch *batch);
QRX_EXPORT int QRXabortbatch(QRXbatch *batch);
QRX_EXPORT int QRXdiscardbatch(QRXbatch *batch);
QRX_EXPORT int QRXfreebatch(QRXbatch *batch);
QRX_EXPORT QRXenv *QRXgetbatchenv(QRXbatch *batch);
QRX_EXPORT int QRXgetbatchintattr(QRXbatch *batch, const char *attrname, int *valueP);
/* The text stays the batch's, valid until the next refresh or the free. */
QRX_EXPORT int QRXgetbatchstrattr(QRXbatch *batch, const char *attrname, char **valueP);
QRX_EXPORT int QRXgetbatchattrinfo(QRXbatch *batch, const char *attrname, int *datatypeP, int *settableP);
QRX_EXPORT int QRXgetbatchattrflags(QRXbatch *batch, const char *attrname, int *flagsP);
QRX_EXPORT int QRXgetnumbatchattributes(QRXenv *env);
QRX_EXPORT int QRXgetbatchattrname(QRXenv *env, int index, const char **nameP);
/* The result of a completed batch as JSON text, released with QRXfree. */
QRX_EXPORT int QRXgetbatchjsonsolution(QRXbatch *batch, char **jsonsolP);
/* Writes the result, still gzip-compressed, to a file named *.json.gz. */
QRX_EXPORT int QRXwritebatchjsonsolution(QRXbatch *batch, const char *filename);
/* Computes an irreducible inconsistent subsystem of an infeasible model, marked in the
   IIS attributes; the installed callback is called as in a solve. */
QRX_EXPORT int QRXcomputeIIS(QRXmodel *model);
/* Strong branching on a solved LP: for each of the num variables in cand, the objective
   of its down child (x <= floor(x)) into downobjbd and of its up child into upobjbd
   (1e100: infeasible or beyond Cutoff). *statusP: 0 computed, 1 the LP has no clean
   optimum, -1 a maximisation (the arrays hold ObjVal). The model is left as it was. */
QRX_EXPORT int QRXstrongbranch(QRXmodel *model, int num, int *cand, double *downobjbd, double *upobjbd,
                               int *statusP);

/* ---- Analysis tools ---- */

/* Derived models: each stores a new, independent model derived from the model (the
   continuous relaxation, integer variables fixed at the current solution, the presolved
   model, the dual of an LP, a copy without objective, the quadratic parts linearized,
   the scenario that ScenarioNumber selects) through its pointer argument, which is
   NULL on every failure; the caller frees it. */
QRX_EXPORT int QRXrelaxmodel(QRXmodel *model, QRXmodel **relaxedP);
QRX_EXPORT int QRXfixmodel(QRXmodel *model, QRXmodel **fixedP);
/* QRXfixedmodel returns the fixed model or NULL; QRXconverttofixed fixes the model
   itself (its SOS and general constraints go, NumIntVars reads 0). */
QRX_EXPORT QRXmodel *QRXfixedmodel(QRXmodel *model);
QRX_EXPORT int QRXconverttofixed(QRXmodel *model);
QRX_EXPORT int QRXpresolvemodel(QRXmodel *model, QRXmodel **presolvedP);
QRX_EXPORT int QRXdualmodel(QRXmodel *model, QRXmodel **dualP);
QRX_EXPORT int QRXfeasibility(QRXmodel *model, QRXmodel **feasP);
QRX_EXPORT int QRXlinearizemodel(QRXmodel *model, QRXmodel **linearizedP);
QRX_EXPORT int QRXsinglescenariomodel(QRXmodel *model, QRXmodel **singleP);
/* The model reduced to the IIS that QRXcomputeIIS found (INFEASIBLE status): its
   constraints and bounds, the variables they use, no objective. */
QRX_EXPORT int QRXiismodel(QRXmodel *model, QRXmodel **iisP);
/* Any derived model by a type word: "copy", "copy<n>" (n blocks side by side; no model
   for quadratic parts, SOS or general constraints), "convertpw", "presolve", "relax",
   "feasibility", "linearize", "fixed", "dual", "scenario", "scenario<n>". */
QRX_EXPORT int QRXresultmodel(QRXmodel *model, const char *type, QRXmodel **resultP);
/* Turns the model in place into its feasibility relaxation: relaxobjtype 0 linear,
   1 quadratic, 2 cardinality penalties; lbpen and ubpen hold NumVars entries, rhspen
   NumConstrs (NULL: nothing of that kind relaxed, 1e15 and above: that element not
   relaxed). feasobjP (may be NULL) receives the least total penalty with minrelax,
   0.0 without, -1.0 when the minrelax solve does not end optimal. */
QRX_EXPORT int QRXfeasrelax(QRXmodel *model, int relaxobjtype, int minrelax, double *lbpen,
                            double *ubpen, double *rhspen, double *feasobjP);
/* Runs the parameter tuning tool on the model; restores the interrupt handler that
   QRXsetsignal armed. QRXgettuneresult applies tuning result i to the model's
   parameters (10005 without results, 10006 for a number outside them). */
QRX_EXPORT int QRXtunemodel(QRXmodel *model);
QRX_EXPORT int QRXgettuneresult(QRXmodel *model, int i);
/* Tunes several models of one type together under the tuning parameters of env; every
   model keeps the results. QRXgettunelog gives result i's tuning log (the library's
   copy, valid until the results are dropped). QRXprinttuneparams prints the tunable
   parameters to standard output. */
QRX_EXPORT int QRXtunemodels(QRXenv *env, int nummodels, QRXmodel **models);
QRX_EXPORT int QRXgettunelog(QRXmodel *model, int i, char **logP);
QRX_EXPORT int QRXprinttuneparams(void);

/* ---- Callbacks ---- */

/* Where codes: what the solver is doing when it calls the user callback. */
#define QRX_CB_POLLING 0
#define QRX_CB_PRESOLVE 1
#define QRX_CB_SIMPLEX 2
#define QRX_CB_MIP 3
#define QRX_CB_MIPSOL 4
#define QRX_CB_MIPNODE 5
#define QRX_CB_MESSAGE 6
#define QRX_CB_BARRIER 7
#define QRX_CB_MULTIOBJ 8
#define QRX_CB_IIS 9

/* What codes of QRXcbget; each is served at the where code of its prefix, RUNTIME and
   WORK at every where code. */
#define QRX_CB_PRE_COLDEL 1000
#define QRX_CB_PRE_ROWDEL 1001
#define QRX_CB_PRE_SENCHG 1002
#define QRX_CB_PRE_BNDCHG 1003
#define QRX_CB_PRE_COECHG 1004
#define QRX_CB_SPX_ITRCNT 2000
#define QRX_CB_SPX_OBJVAL 2001
#define QRX_CB_SPX_PRIMINF 2002
#define QRX_CB_SPX_DUALINF 2003
#define QRX_CB_SPX_ISPERT 2004
#define QRX_CB_MIP_OBJBST 3000
#define QRX_CB_MIP_OBJBND 3001
#define QRX_CB_MIP_NODCNT 3002
#define QRX_CB_MIP_SOLCNT 3003
#define QRX_CB_MIP_CUTCNT 3004
#define QRX_CB_MIP_NODLFT 3005
#define QRX_CB_MIP_ITRCNT 3006
#define QRX_CB_MIP_OPENSCENARIOS 3007
#define QRX_CB_MIP_PHASE 3008
#define QRX_CB_MIPSOL_SOL 4001
#define QRX_CB_MIPSOL_OBJ 4002
#define QRX_CB_MIPSOL_OBJBST 4003
#define QRX_CB_MIPSOL_OBJBND 4004
#define QRX_CB_MIPSOL_NODCNT 4005
#define QRX_CB_MIPSOL_SOLCNT 4006
#define QRX_CB_MIPSOL_OPENSCENARIOS 4007
#define QRX_CB_MIPSOL_PHASE 4008
#define QRX_CB_MIPNODE_STATUS 5001
#define QRX_CB_MIPNODE_REL 5002
#define QRX_CB_MIPNODE_OBJBST 5003
#define QRX_CB_MIPNODE_OBJBND 5004
#define QRX_CB_MIPNODE_NODCNT 5005
#define QRX_CB_MIPNODE_SOLCNT 5006
#define QRX_CB_MIPNODE_BRVAR 5007
#define QRX_CB_MIPNODE_OPENSCENARIOS 5008
#define QRX_CB_MIPNODE_PHASE 5009
#define QRX_CB_MSG_STRING 6001
#define QRX_CB_RUNTIME 6002
#define QRX_CB_WORK 6003
#define QRX_CB_BARRIER_ITRCNT 7001
#define QRX_CB_BARRIER_PRIMOBJ 7002
#define QRX_CB_BARRIER_DUALOBJ 7003
#define QRX_CB_BARRIER_PRIMINF 7004
#define QRX_CB_BARRIER_DUALINF 7005
#define QRX_CB_BARRIER_COMPL 7006
#define QRX_CB_MULTIOBJ_OBJCNT 8001
#define QRX_CB_MULTIOBJ_SOLCNT 8002
#define QRX_CB_MULTIOBJ_SOL 8003
#define QRX_CB_IIS_CONSTRMIN 9001
#define QRX_CB_IIS_CONSTRMAX 9002
#define QRX_CB_IIS_CONSTRGUESS 9003
#define QRX_CB_IIS_BOUNDMIN 9004
#define QRX_CB_IIS_BOUNDMAX 9005
#define QRX_CB_IIS_BOUNDGUESS 9006

/* Installing callbacks. A user callback returning nonzero stops the solve with that
   code. A callback set on an environment alone gets that environment's log lines. */
QRX_EXPORT int QRXsetcallbackfunc(QRXmodel *model, QRXcallback cb, void *usrdata);
QRX_EXPORT int QRXsetcallbackfuncenv(QRXenv *env, QRXcallback cb, void *usrdata);
QRX_EXPORT int QRXgetcallbackfunc(QRXmodel *model, QRXcallback *cbP);
QRX_EXPORT int QRXgetcallbackfuncenv(QRXenv *env, QRXcallback *cbP);
QRX_EXPORT int QRXsetlogcallbackfunc(QRXmodel *model, QRXlogcallback cb, void *logdata);
QRX_EXPORT int QRXsetlogcallbackfuncenv(QRXenv *env, QRXlogcallback cb, void *logdata);
QRX_EXPORT int QRXgetlogcallbackfuncenv(QRXenv *env, QRXlogcallback *cbP, void **logdataP);

/* Inside a callback: the type (1 int, 2 double, 3 string) and array flag of a what
   code, a value by what code, and the actions on the search that reports. */
QRX_EXPORT int QRXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *sizeP);
QRX_EXPORT int QRXcbget(void *cbdata, int where, int what, void *resultP);
QRX_EXPORT int QRXcbsetparam(void *cbdata, const char *paramname, const char *newvalue);
QRX_EXPORT int QRXcbsolution(void *cbdata, const double *solution, double *objvalP);
QRX_EXPORT int QRXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval,
                        char cutsense, double cutrhs);
QRX_EXPORT int QRXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval,
                         char lazysense, double lazyrhs);
/* Asks a running multi-objective solve to stop its current objective (objnum
   negative, or the number of that objective) and go on with the next one. 10011
   "Model doesn't match cbdata" for callback data of another model or a model with a
   single objective. */
QRX_EXPORT int QRXcbstoponemultiobj(QRXmodel *model, void *cbdata, int objnum);

/* ---- LP results and basis access ---- */

/* A sparse vector of the basis functions: len -1 means dense (val holds all m row
   values, ind is ignored); len >= 0 means that many (ind, val) pairs. Results are
   always sparse; a dense result keeps the values of magnitude above 1e-13. */
typedef struct ApiSparseVector {
  int len;
  int *ind;
  double *val;
} QRXsvec;

/* Basis functions of a model after a simplex solve (status not LOADED, no quadratic
   objective; else 10005). B is the basis matrix; positions 0..m-1 hold the basic
   variables that QRXgetBasisHead reports; variables are the columns 0..n-1 and the
   logicals n + r, whose column is e_r for a row of sense '<' or '=' and -e_r for '>'.
   Result vectors need ind and val with room for m entries (n + m for QRXBinvRowi).
   Input vectors: len below -1 or above m 10003, NULL arrays with a positive length
   10002, an index outside 0..m-1 10006. Indices j, r, i out of range: 10006. */
/* x = B^-1 b (b by row, x by basis position). */
QRX_EXPORT int QRXFSolve(QRXmodel *model, QRXsvec *b, QRXsvec *x);
/* y' = b' B^-1 (b by basis position, y by row). */
QRX_EXPORT int QRXBSolve(QRXmodel *model, QRXsvec *b, QRXsvec *y);
/* x = B^-1 times column j of [A L], by basis position (0 <= j < n + m). */
QRX_EXPORT int QRXBinvColj(QRXmodel *model, int j, QRXsvec *x);
/* x = B^-1 e_r (column r of B^-1), by basis position. */
QRX_EXPORT int QRXBinvj(QRXmodel *model, int r, QRXsvec *x);
/* y' = e_i' B^-1 (row i of B^-1), by row. */
QRX_EXPORT int QRXBinvi(QRXmodel *model, int i, QRXsvec *y);
/* z = e_i' B^-1 [A L], by variable (room for n + m entries). */
QRX_EXPORT int QRXBinvRowi(QRXmodel *model, int i, QRXsvec *z);
/* bhead[i] := the variable basic at position i (m entries). */
QRX_EXPORT int QRXgetBasisHead(QRXmodel *model, int *bhead);

#ifdef __cplusplus
}
#endif

#endif /* QUORIX_C_H */
