# Attribute access through the library, shared by every handle class.


def __geterrormsg(obj):
    # The last error text of the environment behind a model-side object or an
    # environment holder; "" for anything else.
    cdef bytes text
    if hasattr(obj, "_cmodel"):
        text = QRXgetmerrormsg(<QRXmodel *> __ptr(obj._cmodel))
        return __bytestostring(text)
    if hasattr(obj, "_cenv"):
        text = QRXgeterrormsg(<QRXenv *> __ptr(obj._cenv))
        return __bytestostring(text)
    return ""
