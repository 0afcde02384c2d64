# Constraints made by a comparison, before they are added to a model.
