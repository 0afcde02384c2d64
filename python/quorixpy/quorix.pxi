# The static class quorix and the module's top-level commands.

import fnmatch
import glob
import inspect
import sys
import logging
import atexit
try:
    from collections.abc import Iterable
except ImportError:
    from collections import Iterable


class quorix(object):
    def version(self):
        cdef int major = 0, minor = 0, technical = 0
        QRXversion(&major, &minor, &technical)
        return (major, minor, technical)
    version = classmethod(version)

    def platform(self):
        return __bytestostring(<bytes> QRXplatform())
    platform = classmethod(platform)


def quicksum(list):
    """ROUTINE:
      quicksum(list)

    PURPOSE:
      A quicker form of Python's sum() for building expressions: numbers, variables
      and linear or quadratic expressions are added into one expression in place.

    ARGUMENTS:
      list: an iterable of numbers, Var, LinExpr and QuadExpr (or a tupledict, whose
        values are summed in key order)

    RETURN VALUE:
      A new LinExpr, or a QuadExpr when a quadratic item was added.

    EXAMPLE:
      expr = quicksum([x, 2 * y, 3])
      expr = quicksum(model.getVars())
    """
    return _quicksum(list)
