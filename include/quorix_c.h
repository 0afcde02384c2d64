/* Public C interface of libquorix95. */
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

/* ---- Runtime kernels: sorting, termination ---- */

/* Sorts the int keys ascending and moves the doubles with them; cnt <= 0 does nothing. */
QRX_EXPORT void QRXsortIDi(int cnt, int *keys, double *vals);

/* ---- Models and attributes ---- */

#ifdef __cplusplus
}
#endif

#endif /* QUORIX_C_H */
