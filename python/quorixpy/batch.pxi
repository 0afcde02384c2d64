# Batch optimization requests: a handle on one request of a cluster manager, its four
# read-only attributes, the requests that act on it and its JSON result. Requests
# release the interpreter lock while they wait for the manager.

import sys


class Batch(object):
    """A batch-optimization request on a cluster manager, opened by its ID.

    Batch(batchID, env=None) opens the request through env (the default environment
    when None). Attributes BatchStatus, BatchErrorCode, BatchErrorMessage and BatchID
    (any case, underscores ignored) read the values of the last refresh; update()
    refreshes them; abort(), retry(), discard() act on the request; getJSONSolution()
    and writeJSONSolution("name.json.gz") fetch the result of a completed request.
    """

    def __init__(self, batchID, env=None):
        cdef QRXbatch *cbatch = NULL
        cdef QRXenv *cenv
        cdef const char *ckey
        cdef int rc
        from threading import Lock
        # Requests run without the interpreter lock; this lock keeps dispose from
        # freeing the handle under one of them.
        self._lock = Lock()
        self._cbatch = None
        key = __stringtobytes(str(batchID))
        if env is None:
            env = quorix._getdefaultenv()
        cenv = <QRXenv *> __ptr(env._cenv)
        ckey = key
        with nogil:
            rc = QRXgetbatch(cenv, ckey, &cbatch)
        if rc:
            raise QuorixError(rc, env)
        self._cbatch = __wrapptr(cbatch)
        self._cenv = __wrapptr(QRXgetbatchenv(cbatch))
        self._uenv = env

    def __getattr__(self, name):
        cdef QRXbatch *cbatch
        cdef int flags = 0
        cdef int ivalue = 0
        cdef char *svalue = NULL
        if name.startswith("__") or self.__dict__.get("_cbatch") is None:
            if name.startswith("_"):
                raise AttributeError(name)
            raise QuorixError(0, "Batch has already been freed")
        cbatch = <QRXbatch *> __ptr(self._cbatch)
        key = __stringtobytes(name.lower())
        if QRXgetbatchattrflags(cbatch, key, &flags):
            raise AttributeError(__bytestostring(QRXgeterrormsg(<QRXenv *> __ptr(self._cenv))))
        if flags & 0xF == 1:
            QRXgetbatchintattr(cbatch, key, &ivalue)
            return ivalue
        if flags & 0xF == 3:
            QRXgetbatchstrattr(cbatch, key, &svalue)
            return "" if svalue == NULL else __bytestostring(<bytes> svalue)
        raise QuorixError(QRX.Error.INTERNAL, "Unexpected internal error")

    def __setattr__(self, name, value):
        cdef int flags = 0
        if name[:1] == "_":
            self.__dict__[name] = value
            return None
        if self.__dict__.get("_cbatch") is None:
            raise QuorixError(0, "Batch has already been freed")
        if QRXgetbatchattrflags(<QRXbatch *> __ptr(self._cbatch), __stringtobytes(name.lower()), &flags):
            raise AttributeError(__bytestostring(QRXgeterrormsg(<QRXenv *> __ptr(self._cenv))))
        if flags & 0x10:
            raise AttributeError("Attribute '" + name + "' cannot be set")
        raise QuorixError(QRX.Error.INTERNAL, "Unexpected internal error")

    def __del__(self):
        self.dispose()

    def dispose(self):
        """Releases the handle; later requests raise QuorixError 10003."""
        lock = self.__dict__.get("_lock")
        if lock is not None:
            with lock:
                return self._dispose()
        return self._dispose()

    def _dispose(self):
        self._cenv = None
        self._uenv = None
        handle = self.__dict__.get("_cbatch")
        if handle is None:
            return None
        rc = QRXfreebatch(<QRXbatch *> __ptr(handle))
        self._cbatch = None
        if rc:
            raise QuorixError(rc, self)
        return None

    def close(self):
        """Releases the handle (as dispose)."""
        return self.dispose()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        self.close()
        return False

    def __eq__(self, other):
        if not isinstance(other, Batch):
            return False
        return self.batchID == other.batchID

    __hash__ = None

    def __repr__(self):
        if self.__dict__.get("_cbatch") is None:
            return "<quorixpy.Batch, invalid or closed state>"
        return "<quorixpy.Batch, ID {}>".format(self.BatchID)

    def __dir__(self):
        cdef const char *cname = NULL
        cdef QRXenv *cenv = <QRXenv *> __ptr(self.__dict__.get("_cenv"))
        names = []
        n = QRXgetnumbatchattributes(cenv) if cenv != NULL else -1
        for i in range(n):
            if QRXgetbatchattrname(cenv, i, &cname) == 0 and cname != NULL:
                names.append(__bytestostring(<bytes> cname))
        return sorted(set(dir(type(self))) | set(self.__dict__.keys()) | set(names))

    def _request(self, int which):
        cdef QRXbatch *cbatch
        cdef int rc
        with self._lock:
            cbatch = <QRXbatch *> __ptr(self.__dict__.get("_cbatch"))
            with nogil:
                if which == 0:
                    rc = QRXupdatebatch(cbatch)
                elif which == 1:
                    rc = QRXabortbatch(cbatch)
                elif which == 2:
                    rc = QRXretrybatch(cbatch)
                else:
                    rc = QRXdiscardbatch(cbatch)
        if rc:
            raise QuorixError(rc, self)
        return None

    def update(self):
        """Refreshes the batch attributes from the manager."""
        return self._request(0)

    def abort(self):
        """Asks the manager to stop processing the request."""
        return self._request(1)

    def retry(self):
        """Hands an aborted or failed request back for processing."""
        return self._request(2)

    def discard(self):
        """Deletes the request's stored data on the manager."""
        return self._request(3)

    def getJSONSolution(self):
        """The result of a completed request as JSON text."""
        cdef QRXbatch *cbatch
        cdef char *text = NULL
        cdef int rc
        with self._lock:
            cbatch = <QRXbatch *> __ptr(self.__dict__.get("_cbatch"))
            with nogil:
                rc = QRXgetbatchjsonsolution(cbatch, &text)
        if rc:
            raise QuorixError(rc, self)
        try:
            return (<bytes> text).decode("UTF-8", "strict") if text != NULL else ""
        finally:
            QRXfree(text)

    def writeJSONSolution(self, filename):
        """Writes the result of a completed request, gzip-compressed, to a file
        whose name ends in ".json.gz"."""
        cdef QRXbatch *cbatch
        cdef const char *cname
        cdef int rc
        name = __stringtobytes(filename)
        cname = name
        with self._lock:
            cbatch = <QRXbatch *> __ptr(self.__dict__.get("_cbatch"))
            with nogil:
                rc = QRXwritebatchjsonsolution(cbatch, cname)
        if rc:
            raise QuorixError(rc, self)
        return None
