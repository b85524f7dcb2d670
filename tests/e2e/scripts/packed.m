(* Lists the host builds with Table, Range and Flatten, and arrays the program
   sends back, go to the program and print as the same lists written out. *)
link = Install["@PROGRAM@"]
a = Table[0.1*i, {i, 3}]
f = VNewFunction[a]
g = VNewFunction[{0.1, 0.2, 0.30000000000000004}]
x = VGetArray[f]
x === VGetArray[g]
x === a
c = VNewFunction[Table[1.*i - j/3., {i, 2}, {j, 3}], Table[0.5*j, {i, 2}, {j, 3}]]
y = VGetArray[c]
VGetArray[VNewFunction[y]] === {y}
Flatten[y]
Total[Flatten[y]]
VGetGrayArray[c]
VGetAbsArray[c]
(* reals beyond the float range, and at its edge *)
VGetArray[VNewFunction[Table[1.*^40*i, {i, -1, 1}]]]
VGetArray[VNewFunction[Range[3.4028235677973362*^38, 3.4028235677973368*^38, 2.*^22]]]
(* integer, mixed, ragged and non-numeric lists *)
VGetArray[VNewFunction[Table[2^i, {i, 3}]]]
VGetArray[VNewFunction[Table[{i, 0.5}, {i, 2}]]]
VNewFunction[Table[Range[1., i], {i, 3}]]
VNewFunction[Table[{1., z}, {2}]]
VNewFunction[Table[1., {2}, {3}], Table[1., {3}, {2}]]
VNewFunction[Table[1., {2}], {{1., 2.}}]
(* a value held by two names *)
z = x;
x = VGetArray[c];
z
Uninstall[link]
