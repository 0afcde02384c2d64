# Linear constraint handles.

class Constr(object):
    pass
