# SOS constraint handles.

class SOS(object):
    pass
