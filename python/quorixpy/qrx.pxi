# QRX: the general constants and the five constants objects. Status, error, basis,
# sense, variable-type, SOS and general-constraint codes are the library's own values
# and go to it unchanged.


class QRX(object):
    """
    General constants of quorixpy.

    Basis status of a variable or constraint (VBasis, CBasis):
      BASIC, NONBASIC_LOWER (at its lower bound), NONBASIC_UPPER (at its upper
      bound), SUPERBASIC (between its bounds)
    Constraint senses:
      LESS_EQUAL ('<'), GREATER_EQUAL ('>'), EQUAL ('=')
    Variable types:
      CONTINUOUS ('C'), BINARY ('B'), INTEGER ('I'), SEMICONT ('S',
      semi-continuous), SEMIINT ('N', semi-integer)
    SOS types:
      SOS_TYPE1, SOS_TYPE2
    General constraint kinds:
      GENCONSTR_MAX, GENCONSTR_MIN, GENCONSTR_ABS, GENCONSTR_AND, GENCONSTR_OR,
      GENCONSTR_NORM, GENCONSTR_INDICATOR, GENCONSTR_PWL, GENCONSTR_POLY,
      GENCONSTR_EXP, GENCONSTR_EXPA, GENCONSTR_LOG, GENCONSTR_LOGA,
      GENCONSTR_POW, GENCONSTR_SIN, GENCONSTR_COS, GENCONSTR_TAN

    Also status codes, error codes, objective senses, limits, cut levels, methods,
    feasibility relaxation kinds and MIP phases. The names of attributes,
    parameters, callback codes, error codes and status codes are in the objects
    QRX.attr, QRX.param, QRX.callback, QRX.error and QRX.status (each also under
    its capitalised name, as in QRX.Attr).
    """

    attr = AttrConstClass()
    Attr = attr
    param = ParamConstClass()
    Param = param
    callback = CallbackClass(None, None)
    Callback = callback
    error = ErrorConstClass()
    Error = error
    status = StatusConstClass()
    Status = status

    # Optimization status.
    LOADED = 1
    OPTIMAL = 2
    INFEASIBLE = 3
    INF_OR_UNBD = 4
    UNBOUNDED = 5
    CUTOFF = 6
    ITERATION_LIMIT = 7
    NODE_LIMIT = 8
    TIME_LIMIT = 9
    SOLUTION_LIMIT = 10
    INTERRUPTED = 11
    NUMERIC = 12
    SUBOPTIMAL = 13
    INPROGRESS = 14
    USER_OBJ_LIMIT = 15
    WORK_LIMIT = 16

    # Batch request status.
    BATCH_CREATED = 1
    BATCH_SUBMITTED = 2
    BATCH_ABORTED = 3
    BATCH_FAILED = 4
    BATCH_COMPLETED = 5

    # Version of the library the module is made for.
    VERSION_MAJOR = 9
    VERSION_MINOR = 5
    VERSION_TECHNICAL = 1

    # Basis status.
    BASIC = 0
    NONBASIC_LOWER = -1
    NONBASIC_UPPER = -2
    SUPERBASIC = -3

    # Constraint senses.
    LESS_EQUAL = "<"
    GREATER_EQUAL = ">"
    EQUAL = "="

    # Variable types.
    CONTINUOUS = "C"
    BINARY = "B"
    INTEGER = "I"
    SEMICONT = "S"
    SEMIINT = "N"

    # Objective senses.
    MINIMIZE = 1
    MAXIMIZE = -1

    # SOS types.
    SOS_TYPE1 = 1
    SOS_TYPE2 = 2

    # General constraint kinds.
    GENCONSTR_MAX = 0
    GENCONSTR_MIN = 1
    GENCONSTR_ABS = 2
    GENCONSTR_AND = 3
    GENCONSTR_OR = 4
    GENCONSTR_NORM = 5
    GENCONSTR_INDICATOR = 6
    GENCONSTR_PWL = 7
    GENCONSTR_POLY = 8
    GENCONSTR_EXP = 9
    GENCONSTR_EXPA = 10
    GENCONSTR_LOG = 11
    GENCONSTR_LOGA = 12
    GENCONSTR_POW = 13
    GENCONSTR_SIN = 14
    GENCONSTR_COS = 15
    GENCONSTR_TAN = 16

    # Numbers: the solver's infinity, the mark of a value that is not available, and
    # the largest integer value.
    INFINITY = 1e100
    UNDEFINED = 1e101
    MAXINT = 2000000000

    # Limits.
    MAX_NAMELEN = 255
    MAX_STRLEN = 512
    MAX_TAGLEN = 10240
    MAX_CONCURRENT = 64

    # Remote service.
    DEFAULT_CS_PORT = 61000

    # Error codes.
    ERROR_OUT_OF_MEMORY = 10001
    ERROR_NULL_ARGUMENT = 10002
    ERROR_INVALID_ARGUMENT = 10003
    ERROR_UNKNOWN_ATTRIBUTE = 10004
    ERROR_DATA_NOT_AVAILABLE = 10005
    ERROR_INDEX_OUT_OF_RANGE = 10006
    ERROR_UNKNOWN_PARAMETER = 10007
    ERROR_VALUE_OUT_OF_RANGE = 10008
    ERROR_CALLBACK = 10011
    ERROR_FILE_READ = 10012
    ERROR_FILE_WRITE = 10013
    ERROR_NUMERIC = 10014
    ERROR_IIS_NOT_INFEASIBLE = 10015
    ERROR_NOT_FOR_MIP = 10016
    ERROR_OPTIMIZATION_IN_PROGRESS = 10017
    ERROR_DUPLICATES = 10018
    ERROR_NODEFILE = 10019
    ERROR_Q_NOT_PSD = 10020
    ERROR_QCP_EQUALITY_CONSTRAINT = 10021
    ERROR_NETWORK = 10022
    ERROR_JOB_REJECTED = 10023
    ERROR_NOT_SUPPORTED = 10024
    ERROR_EXCEED_2B_NONZEROS = 10025
    ERROR_INVALID_PIECEWISE_OBJ = 10026
    ERROR_UPDATEMODE_CHANGE = 10027
    ERROR_CLOUD = 10028
    ERROR_MODEL_MODIFICATION = 10029
    ERROR_CSWORKER = 10030
    ERROR_TUNE_MODEL_TYPES = 10031
    ERROR_SECURITY = 10032
    ERROR_NOT_IN_MODEL = 20001
    ERROR_FAILED_TO_CREATE_MODEL = 20002
    ERROR_INTERNAL = 20003

    # Cut levels.
    CUTS_AUTO = -1
    CUTS_OFF = 0
    CUTS_CONSERVATIVE = 1
    CUTS_AGGRESSIVE = 2
    CUTS_VERYAGGRESSIVE = 3

    # Methods.
    METHOD_NONE = -1
    METHOD_AUTO = -1
    METHOD_PRIMAL = 0
    METHOD_DUAL = 1
    METHOD_BARRIER = 2
    METHOD_CONCURRENT = 3
    METHOD_DETERMINISTIC_CONCURRENT = 4
    METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX = 5

    # Feasibility relaxation kinds.
    FEASRELAX_LINEAR = 0
    FEASRELAX_QUADRATIC = 1
    FEASRELAX_CARDINALITY = 2

    # MIP solution phases.
    PHASE_MIP_NOREL = 0
    PHASE_MIP_SEARCH = 1
    PHASE_MIP_IMPROVE = 2


def __attrlist(cmodel, type):
    # The names of the model's attributes of one object kind, in table order.
    cdef QRXmodel *model = <QRXmodel *> __ptr(cmodel)
    cdef const char *cname = NULL
    cdef int count, row
    cdef int kind
    count = QRXgetnumattributes(model)
    names = []
    for row in range(count):
        QRXgetattrname(model, row, &cname)
        if cname == NULL:
            continue
        name = __bytestostring(<bytes> cname)
        kind = -1
        QRXgetattrinfo(model, cname, NULL, &kind, NULL)
        if kind == type:
            names.append(name)
    return names
