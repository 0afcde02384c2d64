"""Library models built through ctypes for the handle and expression tests.

A model here is made with the library's own C calls and handed to the module as a
nameless capsule, the way a Model object hands its capsule to the handles it makes."""

import ctypes

import quorixpy

QRX_CHAR, QRX_INT, QRX_DOUBLE, QRX_STRING = 0, 1, 2, 3

_getpointer = ctypes.pythonapi.PyCapsule_GetPointer
_getpointer.restype = ctypes.c_void_p
_getpointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def _declare(dll):
    p, i, d, s = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
    ip, dp = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
    dll.QRXaddvar.argtypes = [p, i, ip, dp, d, d, d, ctypes.c_char, s]
    dll.QRXaddconstr.argtypes = [p, i, ip, dp, ctypes.c_char, d, s]
    dll.QRXaddqconstr.argtypes = [p, i, ip, dp, i, ip, ip, dp, ctypes.c_char, d, s]
    dll.QRXupdatemodel.argtypes = [p]
    dll.QRXoptimize.argtypes = [p]
    dll.QRXsetintattr.argtypes = [p, s, i]
    dll.QRXgetattrinfo.argtypes = [p, s, ip, ip, ip]
    dll.QRXgetintattrelement.argtypes = [p, s, i, ip]
    dll.QRXgetcharattrelement.argtypes = [p, s, i, ctypes.c_char_p]
    dll.QRXgetdblattrelement.argtypes = [p, s, i, dp]
    dll.QRXgetstrattrelement.argtypes = [p, s, i, ctypes.POINTER(ctypes.c_char_p)]


def _ints(values):
    return (ctypes.c_int * max(len(values), 1))(*values)


def _doubles(values):
    return (ctypes.c_double * max(len(values), 1))(*values)


class LibModel:
    """A library model with named variables, linear and quadratic constraints."""

    def __init__(self, library, env):
        self.dll = library.dll
        _declare(self.dll)
        self.handle = library.new_model(env)
        self.capsule = library.capsule(self.handle)

    def check(self, rc):
        assert rc == 0, self.dll.QRXgetmerrormsg(self.handle)

    def add_var(self, name, obj=0.0, lb=0.0, ub=1e100):
        self.check(self.dll.QRXaddvar(self.handle, 0, None, None, obj, lb, ub, b"C",
                                      name.encode()))

    def add_constr(self, name, ind, val, sense, rhs):
        self.check(self.dll.QRXaddconstr(self.handle, len(ind), _ints(ind), _doubles(val),
                                         sense.encode(), rhs, name.encode()))

    def add_qconstr(self, name, qrow, qcol, qval, rhs):
        self.check(self.dll.QRXaddqconstr(self.handle, 0, None, None, len(qrow), _ints(qrow),
                                          _ints(qcol), _doubles(qval), b"<", rhs,
                                          name.encode()))

    def update(self):
        self.check(self.dll.QRXupdatemodel(self.handle))

    def optimize(self):
        self.check(self.dll.QRXoptimize(self.handle))

    def count(self, name):
        value = ctypes.c_int(-1)
        self.check(self.dll.QRXgetintattr(self.handle, name.encode(), ctypes.byref(value)))
        return value.value
