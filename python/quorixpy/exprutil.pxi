# Helpers that turn arguments into expressions.
