# Environments: the library environment behind an Env and its parameters.

class Env(object):
    pass
