# Declarations of the library's C interface that the module calls.

cdef extern from "quorix_c.h":
    ctypedef struct QRXenv:
        pass
    ctypedef struct QRXmodel:
        pass

    void QRXversion(int *majorP, int *minorP, int *technicalP) nogil
    char *QRXplatform() nogil
