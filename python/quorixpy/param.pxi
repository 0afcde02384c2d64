# The parameter access object of a model (Model.Params).
