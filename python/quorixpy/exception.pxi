# QuorixError, the module's one exception class: a code in errno and a text in message,
# the text given by the raiser or fetched from the library through the handle of the
# object whose call failed.


class QuorixError(Exception):
    """The exception that quorixpy raises for library and module errors."""

    def _get_message(self):
        return self._message

    def _set_message(self, message):
        self._message = message

    message = property(_get_message, _set_message)

    def __init__(self, errno, argument):
        # The library keeps one last-error text per environment and overwrites it at the
        # next call, so the text is fetched here, once, right after the failing call.
        cdef bytes text
        self.errno = errno
        if isinstance(argument, str):
            self.message = argument
        elif isinstance(argument, Env):
            if argument._cenv is None:
                self.message = "Failed to create environment"
            else:
                text = QRXgeterrormsg(<QRXenv *> __ptr(argument._cenv))
                self.message = __bytestostring(text)
        elif isinstance(argument, Batch):
            if argument._cenv is None:
                self.message = "Failed to create batch request"
            else:
                text = QRXgeterrormsg(<QRXenv *> __ptr(argument._cenv))
                self.message = __bytestostring(text)
        elif isinstance(argument, (Model, Var, Constr, SOS, QConstr, MVar, MConstr)):
            # A freed model holds None, which the library refuses without a text of
            # its own: say that the model is gone.
            if argument._cmodel is None and not isinstance(argument, (MVar, MConstr)):
                self.message = _FREED
            else:
                text = QRXgetmerrormsg(<QRXmodel *> __ptr(argument._cmodel))
                self.message = __bytestostring(text)

    def __str__(self):
        return self.message
