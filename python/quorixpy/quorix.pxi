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
