# The module's boundary with the library: the C interface as quorix_c.h declares it,
# the handle capsules, and the text conversions for names and messages.

from cpython.pycapsule cimport PyCapsule_New, PyCapsule_GetPointer
from libc.stdio cimport FILE

# Calls that can run long (solves, model files, remote connections) are declared nogil,
# so that their callers can release the interpreter lock around them.
cdef extern from "quorix_c.h":
    ctypedef struct QRXenv:
        pass
    ctypedef struct QRXmodel:
        pass
    ctypedef struct QRXbatch:
        pass

    ctypedef void *(*QRXmallochook)(size_t size, void *syscbusrdata)
    ctypedef void *(*QRXcallochook)(size_t nmemb, size_t size, void *syscbusrdata)
    ctypedef void *(*QRXreallochook)(void *ptr, size_t size, void *syscbusrdata)
    ctypedef void (*QRXfreehook)(void *ptr, void *syscbusrdata)
    ctypedef int (*QRXthreadcreatehook)(void **threadP, void *(*start_routine)(void *), void *arg,
                                        void *syscbusrdata)
    ctypedef void (*QRXthreadjoinhook)(void *thread, void *syscbusrdata)
    ctypedef int (*QRXcallback)(QRXmodel *model, void *cbdata, int where, void *usrdata)
    ctypedef int (*QRXlogcallback)(char *msg, void *logdata)

    ctypedef struct QRXsvec:
        int len
        int *ind
        double *val

    # Versions and platform.
    void QRXversion(int *majorP, int *minorP, int *technicalP)
    char *QRXgitrevision()
    char *QRXplatform()
    char *QRXplatformext()

    # Environments, parameters, errors, log and platform queries.
    int QRXemptyenv(QRXenv **envP)
    int QRXemptyenvadv(QRXenv **envP, int apitype, int major, int minor, int technical,
                       QRXmallochook mallocfn, QRXcallochook callocfn, QRXreallochook reallocfn,
                       QRXfreehook freefn, QRXthreadcreatehook threadcreatefn,
                       QRXthreadjoinhook threadjoinfn, void *syscbusrdata)
    int QRXloadenv(QRXenv **envP, const char *logfilename) nogil
    int QRXloadenvsyscb(QRXenv **envP, const char *logfilename, QRXmallochook mallocfn,
                        QRXcallochook callocfn, QRXreallochook reallocfn, QRXfreehook freefn,
                        QRXthreadcreatehook threadcreatefn, QRXthreadjoinhook threadjoinfn,
                        void *syscbusrdata)
    int QRXstartenv(QRXenv *env) nogil
    void QRXfreeenv(QRXenv *env)
    const char *QRXgeterrormsg(QRXenv *env)
    void QRXfree(void *ptr)
    int QRXgetintparam(QRXenv *env, const char *paramname, int *valueP)
    int QRXgetdblparam(QRXenv *env, const char *paramname, double *valueP)
    int QRXgetstrparam(QRXenv *env, const char *paramname, char *value)
    int QRXgetlongstrparam(QRXenv *env, const char *paramname, char *value, int size, int *lenP)
    int QRXgetparamtype(QRXenv *env, const char *paramname)
    int QRXgetparamflags(QRXenv *env, const char *paramname, int *flagsP)
    int QRXgetintparaminfo(QRXenv *env, const char *paramname, int *valueP, int *minP, int *maxP,
                           int *defP)
    int QRXgetdblparaminfo(QRXenv *env, const char *paramname, double *valueP, double *minP,
                           double *maxP, double *defP)
    int QRXgetstrparaminfo(QRXenv *env, const char *paramname, char *valueP, char *defP)
    int QRXgetnumparams(QRXenv *env)
    int QRXgetparamname(QRXenv *env, int i, char **paramnameP)
    int QRXsetintparam(QRXenv *env, const char *paramname, int value) nogil
    int QRXsetdblparam(QRXenv *env, const char *paramname, double value) nogil
    int QRXsetstrparam(QRXenv *env, const char *paramname, const char *value) nogil
    int QRXsetparam(QRXenv *env, const char *paramname, const char *value)
    int QRXresetparams(QRXenv *env)
    int QRXcopyparams(QRXenv *dest, QRXenv *src)
    int QRXfixtuneparam(QRXenv *env, const char *paramname)
    int QRXreadparams(QRXenv *env, const char *filename)
    int QRXwriteparams(QRXenv *env, const char *filename)
    int QRXmsg(QRXenv *env, const char *message)
    int QRXgetlogfile(QRXenv *env, FILE **logfileP)
    void QRXgetcommstats(QRXenv *env, double *recvtimeP, double *recvbytesP, double *recvmsgsP,
                         double *sendtimeP, double *sendbytesP, double *sendmsgsP)
    int QRXgetusername(char *name)
    int QRXgethostname(char *name)
    int QRXgetcpu(char *cpu)
    int QRXgetcores()
    int QRXgetsockets()
    int QRXissamestring(const char *s1, const char *s2, int n)
    int QRXparsecsv(char *text, char ***fieldsP, int *capacityP, int *countP)
    int QRXloadenvadv(QRXenv **envP, const char *logfilename, int apitype, int major, int minor,
                      int technical, const char *computeserver, const char *router,
                      const char *password, const char *group, int priority, int idletimeout,
                      const char *cloudaccessid, const char *cloudsecretkey, QRXcallback cb,
                      void *usrdata, QRXlogcallback logcb, void *logdata) nogil
    int QRXloadclientenv(QRXenv **envP, const char *logfilename, const char *computeserver,
                         const char *router, const char *password, const char *group,
                         int tlsinsecure, int priority, double timeout) nogil
    int QRXloadclientenvadv(QRXenv **envP, const char *logfilename, const char *computeserver,
                            const char *router, const char *password, const char *group,
                            int tlsinsecure, int priority, double timeout, int apitype, int major,
                            int minor, int technical, QRXcallback cb, void *usrdata) nogil
    int QRXloadcloudenv(QRXenv **envP, const char *logfilename, const char *accessID,
                        const char *secretKey, const char *pool, int priority) nogil
    int QRXloadcloudenvadv(QRXenv **envP, const char *logfilename, const char *accessID,
                           const char *secretKey, const char *pool, int priority, int apitype,
                           int major, int minor, int technical, QRXcallback cb,
                           void *usrdata) nogil
    QRXenv *QRXgetconcurrentenv(QRXmodel *model, int num)
    void QRXdiscardconcurrentenvs(QRXmodel *model)
    QRXenv *QRXgetmultiobjenv(QRXmodel *model, int num)
    void QRXdiscardmultiobjenvs(QRXmodel *model)
    QRXenv *QRXgettuneenv(QRXenv *env, int num)
    void QRXdiscardtuneenvs(QRXenv *env)

    # Runtime kernels: sorting, termination.
    void QRXsortIDi(int cnt, int *keys, double *vals)
    void QRXterminate(QRXmodel *model)
    void QRXcbproceed(QRXmodel *model)

    # Models and attributes.
    int QRXnewmodel(QRXenv *env, QRXmodel **modelP, const char *Pname, int numvars, double *obj,
                    double *lb, double *ub, char *vtype, char **varnames)
    int QRXloadmodel(QRXenv *env, QRXmodel **modelP, const char *Pname, int numvars,
                     int numconstrs, int objsense, double objcon, double *obj, char *sense,
                     double *rhs, int *vbeg, int *vlen, int *vind, double *vval, double *lb,
                     double *ub, char *vtype, char **varnames, char **constrnames)
    int QRXXloadmodel(QRXenv *env, QRXmodel **modelP, const char *Pname, int numvars,
                      int numconstrs, int objsense, double objcon, double *obj, char *sense,
                      double *rhs, size_t *vbeg, int *vlen, int *vind, double *vval, double *lb,
                      double *ub, char *vtype, char **varnames, char **constrnames)
    int QRXfreemodel(QRXmodel *model)
    QRXmodel *QRXcopymodel(QRXmodel *model)
    int QRXreset(QRXmodel *model, int clearall)
    int QRXresetmodel(QRXmodel *model)
    QRXenv *QRXgetenv(QRXmodel *model)
    int QRXcheckmodel(QRXmodel *model)
    const char *QRXgetmerrormsg(QRXmodel *model)
    int QRXgetintattr(QRXmodel *model, const char *attrname, int *valueP) nogil
    int QRXgetdblattr(QRXmodel *model, const char *attrname, double *valueP) nogil
    int QRXgetstrattr(QRXmodel *model, const char *attrname, char **valueP) nogil
    int QRXsetintattr(QRXmodel *model, const char *attrname, int value) nogil
    int QRXsetdblattr(QRXmodel *model, const char *attrname, double value) nogil
    int QRXsetstrattr(QRXmodel *model, const char *attrname, const char *value) nogil
    int QRXgetintattrelement(QRXmodel *model, const char *attrname, int element, int *valueP) nogil
    int QRXgetcharattrelement(QRXmodel *model, const char *attrname, int element, char *valueP) nogil
    int QRXgetdblattrelement(QRXmodel *model, const char *attrname, int element, double *valueP) nogil
    int QRXgetstrattrelement(QRXmodel *model, const char *attrname, int element, char **valueP) nogil
    int QRXsetintattrelement(QRXmodel *model, const char *attrname, int element, int value) nogil
    int QRXsetcharattrelement(QRXmodel *model, const char *attrname, int element, char value) nogil
    int QRXsetdblattrelement(QRXmodel *model, const char *attrname, int element, double value) nogil
    int QRXsetstrattrelement(QRXmodel *model, const char *attrname, int element, const char *value) nogil
    int QRXgetintattrarray(QRXmodel *model, const char *attrname, int start, int len, int *values) nogil
    int QRXgetcharattrarray(QRXmodel *model, const char *attrname, int start, int len,
                            char *values) nogil
    int QRXgetdblattrarray(QRXmodel *model, const char *attrname, int start, int len,
                           double *values) nogil
    int QRXgetstrattrarray(QRXmodel *model, const char *attrname, int start, int len,
                           char **values) nogil
    int QRXsetintattrarray(QRXmodel *model, const char *attrname, int start, int len, int *values) nogil
    int QRXsetcharattrarray(QRXmodel *model, const char *attrname, int start, int len,
                            char *values) nogil
    int QRXsetdblattrarray(QRXmodel *model, const char *attrname, int start, int len,
                           double *values) nogil
    int QRXsetstrattrarray(QRXmodel *model, const char *attrname, int start, int len,
                           char **values) nogil
    int QRXgetintattrlist(QRXmodel *model, const char *attrname, int len, int *ind, int *values) nogil
    int QRXgetcharattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char *values) nogil
    int QRXgetdblattrlist(QRXmodel *model, const char *attrname, int len, int *ind, double *values) nogil
    int QRXgetstrattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char **values) nogil
    int QRXsetintattrlist(QRXmodel *model, const char *attrname, int len, int *ind, int *values) nogil
    int QRXsetcharattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char *values) nogil
    int QRXsetdblattrlist(QRXmodel *model, const char *attrname, int len, int *ind, double *values) nogil
    int QRXsetstrattrlist(QRXmodel *model, const char *attrname, int len, int *ind, char **values) nogil
    int QRXgetattrinfo(QRXmodel *model, const char *attrname, int *datatypeP, int *attrtypeP,
                       int *settableP)
    int QRXisattravailable(QRXmodel *model, const char *attrname)
    int QRXgetnumattributes(QRXmodel *model)
    int QRXgetattrname(QRXmodel *model, int attrnum, const char **attrnameP)
    int QRXaddvar(QRXmodel *model, int numnz, int *vind, double *vval, double obj, double lb,
                  double ub, char vtype, const char *varname)
    int QRXaddvars(QRXmodel *model, int numvars, int numnz, int *vbeg, int *vind, double *vval,
                   double *obj, double *lb, double *ub, char *vtype, char **varnames)
    int QRXXaddvars(QRXmodel *model, int numvars, size_t numnz, size_t *vbeg, int *vind,
                    double *vval, double *obj, double *lb, double *ub, char *vtype,
                    char **varnames)
    int QRXaddconstr(QRXmodel *model, int numnz, int *cind, double *cval, char sense, double rhs,
                     const char *constrname)
    int QRXaddconstrs(QRXmodel *model, int numconstrs, int numnz, int *cbeg, int *cind,
                      double *cval, char *sense, double *rhs, char **constrnames)
    int QRXXaddconstrs(QRXmodel *model, int numconstrs, size_t numnz, size_t *cbeg, int *cind,
                       double *cval, char *sense, double *rhs, char **constrnames)
    int QRXaddrangeconstr(QRXmodel *model, int numnz, int *cind, double *cval, double lower,
                          double upper, const char *constrname)
    int QRXaddrangeconstrs(QRXmodel *model, int numconstrs, int numnz, int *cbeg, int *cind,
                           double *cval, double *lower, double *upper, char **constrnames)
    int QRXXaddrangeconstrs(QRXmodel *model, int numconstrs, size_t numnz, size_t *cbeg, int *cind,
                            double *cval, double *lower, double *upper, char **constrnames)
    int QRXdelvars(QRXmodel *model, int numdel, int *ind)
    int QRXdelconstrs(QRXmodel *model, int numdel, int *ind)
    int QRXdelqconstrs(QRXmodel *model, int numdel, int *ind)
    int QRXdelsos(QRXmodel *model, int numdel, int *ind)
    int QRXdelgenconstrs(QRXmodel *model, int numdel, int *ind)
    int QRXdelq(QRXmodel *model)
    int QRXchgcoeffs(QRXmodel *model, int numchgs, int *cind, int *vind, double *val)
    int QRXXchgcoeffs(QRXmodel *model, size_t numchgs, int *cind, int *vind, double *val)
    int QRXupdatemodel(QRXmodel *model) nogil
    int QRXgetcoeff(QRXmodel *model, int constr, int var, double *valP)
    int QRXgetvars(QRXmodel *model, int *numnzP, int *vbeg, int *vind, double *vval, int start,
                   int len) nogil
    int QRXXgetvars(QRXmodel *model, size_t *numnzP, size_t *vbeg, int *vind, double *vval,
                    int start, int len) nogil
    int QRXgetconstrs(QRXmodel *model, int *numnzP, int *cbeg, int *cind, double *cval, int start,
                      int len) nogil
    int QRXXgetconstrs(QRXmodel *model, size_t *numnzP, size_t *cbeg, int *cind, double *cval,
                       int start, int len) nogil
    int QRXgetsos(QRXmodel *model, int *nummembersP, int *sostype, int *beg, int *ind,
                  double *weight, int start, int len)
    int QRXgetq(QRXmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval)
    int QRXgetqconstr(QRXmodel *model, int qconstr, int *numlnzP, int *lind, double *lval,
                      int *numqnzP, int *qrow, int *qcol, double *qval)
    int QRXgetpwlobj(QRXmodel *model, int var, int *npointsP, double *x, double *y)
    int QRXsetpwlobj(QRXmodel *model, int var, int npoints, double *x, double *y)
    int QRXaddqpterms(QRXmodel *model, int numqnz, int *qrow, int *qcol, double *qval)
    int QRXaddqconstr(QRXmodel *model, int numlnz, int *lind, double *lval, int numqnz, int *qrow,
                      int *qcol, double *qval, char sense, double rhs, const char *constrname)
    int QRXaddsos(QRXmodel *model, int numsos, int nummembers, int *types, int *beg, int *ind,
                  double *weight)
    int QRXaddcone(QRXmodel *model, int nummembers, int *vars)
    int QRXsetobjective(QRXmodel *model, int sense, double constant, int lnz, int *lind,
                        double *lval, int qnz, int *qrow, int *qcol, double *qval)
    int QRXsetobjectiven(QRXmodel *model, int index, int priority, double weight, double abstol,
                         double reltol, const char *name, double constant, int lnz, int *lind,
                         double *lval)
    void QRXclean2(int *lenP, int *ind, double *val)
    void QRXclean3(int *lenP, int *ind0, int *ind1, double *val)
    int QRXaddgenconstrMax(QRXmodel *model, const char *name, int resvar, int nvars,
                           const int *vars, double constant)
    int QRXaddgenconstrMin(QRXmodel *model, const char *name, int resvar, int nvars,
                           const int *vars, double constant)
    int QRXaddgenconstrAbs(QRXmodel *model, const char *name, int resvar, int argvar)
    int QRXaddgenconstrAnd(QRXmodel *model, const char *name, int resvar, int nvars,
                           const int *vars)
    int QRXaddgenconstrOr(QRXmodel *model, const char *name, int resvar, int nvars,
                          const int *vars)
    int QRXaddgenconstrNorm(QRXmodel *model, const char *name, int resvar, int nvars,
                            const int *vars, double which)
    int QRXaddgenconstrIndicator(QRXmodel *model, const char *name, int binvar, int binval,
                                 int nvars, const int *ind, const double *val, char sense,
                                 double rhs)
    int QRXaddgenconstrPWL(QRXmodel *model, const char *name, int xvar, int yvar, int npts,
                           const double *xpts, const double *ypts)
    int QRXaddgenconstrPoly(QRXmodel *model, const char *name, int xvar, int yvar, int plen,
                            const double *p, const char *options)
    int QRXaddgenconstrExp(QRXmodel *model, const char *name, int xvar, int yvar,
                           const char *options)
    int QRXaddgenconstrExpA(QRXmodel *model, const char *name, int xvar, int yvar, double a,
                            const char *options)
    int QRXaddgenconstrLog(QRXmodel *model, const char *name, int xvar, int yvar,
                           const char *options)
    int QRXaddgenconstrLogA(QRXmodel *model, const char *name, int xvar, int yvar, double a,
                            const char *options)
    int QRXaddgenconstrPow(QRXmodel *model, const char *name, int xvar, int yvar, double a,
                           const char *options)
    int QRXaddgenconstrSin(QRXmodel *model, const char *name, int xvar, int yvar,
                           const char *options)
    int QRXaddgenconstrCos(QRXmodel *model, const char *name, int xvar, int yvar,
                           const char *options)
    int QRXaddgenconstrTan(QRXmodel *model, const char *name, int xvar, int yvar,
                           const char *options)
    int QRXgetgenconstrMax(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                           double *constantP)
    int QRXgetgenconstrMin(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                           double *constantP)
    int QRXgetgenconstrAbs(QRXmodel *model, int id, int *resvarP, int *argvarP)
    int QRXgetgenconstrAnd(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars)
    int QRXgetgenconstrOr(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars)
    int QRXgetgenconstrNorm(QRXmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                            double *whichP)
    int QRXgetgenconstrIndicator(QRXmodel *model, int id, int *binvarP, int *binvalP, int *nvarsP,
                                 int *ind, double *val, char *senseP, double *rhsP)
    int QRXgetgenconstrPWL(QRXmodel *model, int id, int *xvarP, int *yvarP, int *nptsP,
                           double *xpts, double *ypts)
    int QRXgetgenconstrPoly(QRXmodel *model, int id, int *xvarP, int *yvarP, int *plenP, double *p)
    int QRXgetgenconstrExp(QRXmodel *model, int id, int *xvarP, int *yvarP)
    int QRXgetgenconstrExpA(QRXmodel *model, int id, int *xvarP, int *yvarP, double *aP)
    int QRXgetgenconstrLog(QRXmodel *model, int id, int *xvarP, int *yvarP)
    int QRXgetgenconstrLogA(QRXmodel *model, int id, int *xvarP, int *yvarP, double *aP)
    int QRXgetgenconstrPow(QRXmodel *model, int id, int *xvarP, int *yvarP, double *aP)
    int QRXgetgenconstrSin(QRXmodel *model, int id, int *xvarP, int *yvarP)
    int QRXgetgenconstrCos(QRXmodel *model, int id, int *xvarP, int *yvarP)
    int QRXgetgenconstrTan(QRXmodel *model, int id, int *xvarP, int *yvarP)
    int QRXgetvarbyname(QRXmodel *model, const char *name, int *indexP)
    int QRXgetconstrbyname(QRXmodel *model, const char *name, int *indexP)
    int QRXgetqconstrbyname(QRXmodel *model, const char *name, int *indexP)
    int QRXsetsignal(QRXmodel *model)
    int QRXprefetchattr(QRXmodel *model, const char *attrname)

    # Files.
    int QRXfiletype(const char *filename)
    int QRXismodelfile(const char *filename)
    int QRXisattrfile(const char *filename)
    int QRXisrecordfile(const char *filename)
    int QRXreadmodel(QRXenv *env, const char *filename, QRXmodel **modelP) nogil
    int QRXread(QRXmodel *model, const char *filename) nogil
    int QRXwrite(QRXmodel *model, const char *filename) nogil
    int QRXgetjsonsolution(QRXmodel *model, char **buffP)

    # Optimize.
    int QRXoptimize(QRXmodel *model) nogil
    int QRXoptimizeasync(QRXmodel *model) nogil
    int QRXsync(QRXmodel *model) nogil
    int QRXoptimizebatch(QRXmodel *model, char *batchID) nogil

    # Batches of a cluster manager.
    int QRXgetbatch(QRXenv *env, const char *batchID, QRXbatch **batchP) nogil
    int QRXupdatebatch(QRXbatch *batch) nogil
    int QRXretrybatch(QRXbatch *batch) nogil
    int QRXabortbatch(QRXbatch *batch) nogil
    int QRXdiscardbatch(QRXbatch *batch) nogil
    int QRXfreebatch(QRXbatch *batch)
    QRXenv *QRXgetbatchenv(QRXbatch *batch)
    int QRXgetbatchintattr(QRXbatch *batch, const char *attrname, int *valueP)
    int QRXgetbatchstrattr(QRXbatch *batch, const char *attrname, char **valueP)
    int QRXgetbatchattrflags(QRXbatch *batch, const char *attrname, int *flagsP)
    int QRXgetnumbatchattributes(QRXenv *env)
    int QRXgetbatchattrname(QRXenv *env, int index, const char **nameP)
    int QRXgetbatchjsonsolution(QRXbatch *batch, char **jsonsolP) nogil
    int QRXwritebatchjsonsolution(QRXbatch *batch, const char *filename) nogil
    int QRXcomputeIIS(QRXmodel *model) nogil

    # Analysis tools: derived models, feasibility relaxation, tuning.
    int QRXrelaxmodel(QRXmodel *model, QRXmodel **relaxedP)
    int QRXfixmodel(QRXmodel *model, QRXmodel **fixedP)
    int QRXpresolvemodel(QRXmodel *model, QRXmodel **presolvedP)
    int QRXdualmodel(QRXmodel *model, QRXmodel **dualP)
    int QRXfeasibility(QRXmodel *model, QRXmodel **feasP)
    int QRXlinearizemodel(QRXmodel *model, QRXmodel **linearizedP)
    int QRXsinglescenariomodel(QRXmodel *model, QRXmodel **singleP)
    int QRXfeasrelax(QRXmodel *model, int relaxobjtype, int minrelax, double *lbpen,
                     double *ubpen, double *rhspen, double *feasobjP) nogil
    int QRXtunemodel(QRXmodel *model) nogil
    int QRXgettuneresult(QRXmodel *model, int i)
    int QRXsetsignal(QRXmodel *model)

    # Callbacks.
    int QRXsetcallbackfunc(QRXmodel *model, QRXcallback cb, void *usrdata)
    int QRXsetcallbackfuncenv(QRXenv *env, QRXcallback cb, void *usrdata)
    int QRXgetcallbackfunc(QRXmodel *model, QRXcallback *cbP)
    int QRXgetcallbackfuncenv(QRXenv *env, QRXcallback *cbP)
    int QRXsetlogcallbackfunc(QRXmodel *model, QRXlogcallback cb, void *logdata)
    int QRXsetlogcallbackfuncenv(QRXenv *env, QRXlogcallback cb, void *logdata)
    int QRXgetlogcallbackfuncenv(QRXenv *env, QRXlogcallback *cbP, void **logdataP)
    int QRXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *sizeP)
    int QRXcbget(void *cbdata, int where, int what, void *resultP)
    int QRXcbsetparam(void *cbdata, const char *paramname, const char *newvalue)
    int QRXcbsolution(void *cbdata, const double *solution, double *objvalP)
    int QRXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval, char cutsense,
                 double cutrhs)
    int QRXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval,
                  char lazysense, double lazyrhs)
    int QRXcbstoponemultiobj(QRXmodel *model, void *cbdata, int objnum)

    # LP results and basis access.
    int QRXFSolve(QRXmodel *model, QRXsvec *b, QRXsvec *x)
    int QRXBSolve(QRXmodel *model, QRXsvec *b, QRXsvec *y)
    int QRXBinvColj(QRXmodel *model, int j, QRXsvec *x)
    int QRXBinvj(QRXmodel *model, int r, QRXsvec *x)
    int QRXBinvi(QRXmodel *model, int i, QRXsvec *y)
    int QRXBinvRowi(QRXmodel *model, int i, QRXsvec *z)
    int QRXgetBasisHead(QRXmodel *model, int *bhead)

import os


def __stringtobytes(string_in):
    # Bytes go to the library as they are; anything else is asked for its UTF-8 form.
    if isinstance(string_in, bytes):
        return string_in
    return string_in.encode("UTF-8")


def __bytestostring(bytes_in):
    # The library's texts are UTF-8; anything that is not bytes is already converted.
    if isinstance(bytes_in, bytes):
        return bytes_in.decode()
    return bytes_in


# A handle travels in a nameless capsule without destructor: dropping the capsule never
# frees the library object, its owner does that explicitly. NULL is None, never a capsule.
cdef object __wrapptr(void *handle):
    if handle == NULL:
        return None
    return PyCapsule_New(handle, NULL, NULL)


# A handle attribute that holds no nameless capsule is reported as unraisable and gives
# NULL: the library's own handle check then decides what the call returns.
cdef void *__ptr(object capsule):
    if capsule is None:
        return NULL
    return PyCapsule_GetPointer(capsule, NULL)
