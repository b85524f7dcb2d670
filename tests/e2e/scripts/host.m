(* The host's own evaluation: variables, numbers, lists, messages. *)
x = 2
y = x + 0.5
{x, y, x*y, x - y, 2^10, -x^2}
Table[i^2, {i, 4}]
Table[{i, j}, {i, 2}, {j, 0.5, 1., 0.25}]
Range[3]
N[Sin[1]]
Sin[1]
N[Pi]
1/2
1/0
"a \"quoted\"\tstring\\"
{1., 0.1, 100000., 1000000., 0.00001, 0.000001, 1.5*^-20}
Type -> Schroedinger2D
x = 3; y = 4;
{x, y}
(* a result over several lines *)
{1,
 2,
 3}
f[1, 2
Print["printed ", 1]
x =
