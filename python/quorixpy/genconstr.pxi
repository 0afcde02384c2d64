# General constraint handles.
