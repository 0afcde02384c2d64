# Error code constants (QRX.Error): the library's return codes and the module's own.
# Unlike the other constants objects these accept assignments.


class ErrorConstClass(object):
    """
    Error codes, as QuorixError carries them in errno. Codes from 10001 are the
    library's return codes, codes from 20001 the module's own:

      OUT_OF_MEMORY: available memory exhausted
      NULL_ARGUMENT: a required argument is NULL
      INVALID_ARGUMENT: an argument value is invalid
      UNKNOWN_ATTRIBUTE: no attribute has the given name
      DATA_NOT_AVAILABLE: the requested data is not available
      INDEX_OUT_OF_RANGE: variable or constraint index out of range
      UNKNOWN_PARAMETER: no parameter has the given name
      VALUE_OUT_OF_RANGE: parameter value outside its valid range
      CALLBACK: error in a callback
      FILE_READ: error reading a file
      FILE_WRITE: error writing a file
      NUMERIC: numerical error
      IIS_NOT_INFEASIBLE: an IIS was requested for a feasible model
      NOT_FOR_MIP: the method is not valid for MIP models
      OPTIMIZATION_IN_PROGRESS: results were queried while an optimization runs
      DUPLICATES: duplicate entries in a list
      NODEFILE: error reading or writing the node file
      Q_NOT_PSD: a quadratic matrix is not positive semi-definite
      QCP_EQUALITY_CONSTRAINT: a quadratic constraint was given as an equality
      NETWORK: network error
      JOB_REJECTED: the job was rejected by the compute server
      NOT_SUPPORTED: the operation is not supported
      EXCEED_2B_NONZEROS: the result is too large for the query routine (over two
          billion nonzeros)
      INVALID_PIECEWISE_OBJ: invalid piecewise-linear objective
      UPDATEMODE_CHANGE: the update mode changed between updates
      CLOUD: error of the cloud service
      MODEL_MODIFICATION: error during a model modification or update
      CSWORKER: error of the compute-server worker
      TUNE_MODEL_TYPES: tuning of several models of different types
      NOT_IN_MODEL: the variable or constraint is not in the model
      FAILED_TO_CREATE_MODEL: creating the requested model failed
      INTERNAL: internal error
    """

    OUT_OF_MEMORY = 10001
    NULL_ARGUMENT = 10002
    INVALID_ARGUMENT = 10003
    UNKNOWN_ATTRIBUTE = 10004
    DATA_NOT_AVAILABLE = 10005
    INDEX_OUT_OF_RANGE = 10006
    UNKNOWN_PARAMETER = 10007
    VALUE_OUT_OF_RANGE = 10008
    CALLBACK = 10011
    FILE_READ = 10012
    FILE_WRITE = 10013
    NUMERIC = 10014
    IIS_NOT_INFEASIBLE = 10015
    NOT_FOR_MIP = 10016
    OPTIMIZATION_IN_PROGRESS = 10017
    DUPLICATES = 10018
    NODEFILE = 10019
    Q_NOT_PSD = 10020
    QCP_EQUALITY_CONSTRAINT = 10021
    NETWORK = 10022
    JOB_REJECTED = 10023
    NOT_SUPPORTED = 10024
    EXCEED_2B_NONZEROS = 10025
    INVALID_PIECEWISE_OBJ = 10026
    UPDATEMODE_CHANGE = 10027
    CLOUD = 10028
    MODEL_MODIFICATION = 10029
    CSWORKER = 10030
    TUNE_MODEL_TYPES = 10031
    NOT_IN_MODEL = 20001
    FAILED_TO_CREATE_MODEL = 20002
    INTERNAL = 20003
