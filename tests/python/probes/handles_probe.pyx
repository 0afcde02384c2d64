# cython: language_level=3, auto_pickle=False
# distutils: language = c++
#
# The module's handle capsule helpers are C functions without a Python name; this
# extension compiles the module's own boundary file and lets the tests call them.

include "extern.pxi"


def wrap(address):
    return __wrapptr(<void *> <size_t> address)


def unwrap(capsule):
    return <size_t> __ptr(capsule)
