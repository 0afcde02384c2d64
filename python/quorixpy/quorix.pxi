# The module's process-wide services: one static class, never instantiated.

cdef class quorix:
    def __init__(self):
        raise TypeError("quorix is a static class and cannot be instantiated")

    @staticmethod
    def version():
        """The library's version as (major, minor, technical)."""
        cdef int major = 0, minor = 0, technical = 0
        QRXversion(&major, &minor, &technical)
        return (major, minor, technical)

    @staticmethod
    def platform():
        """The platform the library was built for."""
        return (<bytes> QRXplatform()).decode("utf-8")
