Minimize multi-objectives
 OBJ0: Priority=2 Weight=1 AbsTol=0 RelTol=0
  x + 2 y
 OBJ1: Priority=1 Weight=-1 AbsTol=1e-6 RelTol=0.01
  - x + y + 3 Constant1
Subject To
 c: x + y >= 1
Bounds
 Constant1 = 1
End
