Minimize
 x + y + 0.5 r
Subject To
 c1: x + y <= 8
 c2: y + z >= 1
 ind1: b = 1 -> x + y <= 3
Bounds
 x <= 10
 r free
Binaries
 b
General Constraints
 mx: r = MAX ( x , y , 2 )
 n: r = NORM ( Inf ) ( x , y )
 pw: z = PWL ( x ) : (0, 1) (2, 5)
 po: ( FuncPieces=5 FuncPieceRatio=0.5 ) z = POLY ( 2 x ^ 2 - 3 )
 la: z = LOG_10 ( x )
 ea: z = EXPA ( 2 ^ x )
Scenario low
Minimize
 x 3
Subject To
 c1: <= 9
Bounds
 -1 <= y <= 1
Scenario high
Bounds
 z free
End
