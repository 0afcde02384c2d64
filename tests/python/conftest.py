import ctypes
import pathlib
import sys

import pytest

import modelkit
import quorixpy

MODULE_DIR = pathlib.Path(quorixpy.__file__).resolve().parent
# The test extensions of tests/python/CMakeLists.txt, built beside the module's folder.
sys.path.insert(0, str(MODULE_DIR.parent / "tests" / "python"))


@pytest.fixture
def data_dir():
    return pathlib.Path(__file__).resolve().parent.parent / "data"


def _capsule_new():
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new


class Library:
    """The library the module loaded, reached through ctypes, for handles made outside
    the module and for reading what the library says directly."""

    def __init__(self):
        self.dll = ctypes.CDLL(str(MODULE_DIR / ".libs" / "libquorix95.so"))
        self._capsule_new = _capsule_new()
        dll = self.dll
        dll.QRXemptyenv.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
        dll.QRXstartenv.argtypes = [ctypes.c_void_p]
        dll.QRXfreeenv.argtypes = [ctypes.c_void_p]
        dll.QRXfreeenv.restype = None
        dll.QRXgeterrormsg.argtypes = [ctypes.c_void_p]
        dll.QRXgeterrormsg.restype = ctypes.c_char_p
        dll.QRXgetmerrormsg.argtypes = [ctypes.c_void_p]
        dll.QRXgetmerrormsg.restype = ctypes.c_char_p
        dll.QRXsetintparam.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        dll.QRXnewmodel.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                    ctypes.c_char_p, ctypes.c_int] + [ctypes.c_void_p] * 5
        dll.QRXfreemodel.argtypes = [ctypes.c_void_p]
        dll.QRXgetintattr.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                      ctypes.POINTER(ctypes.c_int)]

    def capsule(self, handle, name=None):
        """A capsule around a handle; the module keeps its handles in nameless ones."""
        return self._capsule_new(handle, name, None)

    def new_env(self):
        """A started environment that prints nothing."""
        env = ctypes.c_void_p()
        assert self.dll.QRXemptyenv(ctypes.byref(env)) == 0
        assert self.dll.QRXsetintparam(env, b"OutputFlag", 0) == 0
        assert self.dll.QRXstartenv(env) == 0
        return env.value

    def new_model(self, env, name=b"m"):
        model = ctypes.c_void_p()
        assert self.dll.QRXnewmodel(env, ctypes.byref(model), name, 0,
                                    None, None, None, None, None) == 0
        return model.value


@pytest.fixture(scope="session")
def library():
    return Library()


@pytest.fixture
def env_handle(library):
    env = library.new_env()
    yield env
    library.dll.QRXfreeenv(env)


@pytest.fixture
def model_handle(library, env_handle):
    model = library.new_model(env_handle)
    yield model
    library.dll.QRXfreemodel(model)


@pytest.fixture
def named(library, env_handle):
    """Handles of x, y, z (bounds [1, 4], [2, 4], [0, 4]; minimise x + y + z) on a
    library model, for the expression tests."""
    m = modelkit.LibModel(library, env_handle)
    for name, lb in [("x", 1.0), ("y", 2.0), ("z", 0.0)]:
        m.add_var(name, obj=1.0, lb=lb, ub=4.0)
    m.update()
    return m, [quorixpy.Var(m.capsule, k) for k in range(3)]


@pytest.fixture
def env():
    """A quiet environment of the module."""
    e = quorixpy.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model(env):
    """An empty model on the quiet environment (test files may define their own)."""
    m = quorixpy.Model("m", env)
    yield m
    m.dispose()
