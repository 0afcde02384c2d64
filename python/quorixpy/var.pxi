# Variable handles.

class Var(object):
    pass
