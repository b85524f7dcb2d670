(* Creating, reading back and disposing of grid functions. *)
link = Install["@PROGRAM@"]
(* one real component of three points; integers arrive as 32-bit reals *)
f1 = VNewFunction[{1, 2, 3}]
VGetArray[f1]
VGetFunctionInfo[f1]
(* a complex 2 x 3 function: real and imaginary matrices *)
f2 = VNewFunction[{{1., 2., 3.}, {4., 5., 6.}}, {{0.5, 0., -0.5}, {1.5*^-20, 1.*^20, 0.1}}]
VGetArray[f2]
VGetFunctionInfo[f2]
(* values travel as 32-bit reals *)
f3 = VNewFunction[{0.1, 0.5903345, 1/3., -2.5*^-39, 3.4028235*^38}]
VGetArray[f3]
VGetFunctionInfo[VNewFunction[{{1., 2., 3.}}]]
VGetFunctionInfo[VNewFunction[Table[0., {100}], Table[1., {100}]]]
(* read-back leaves the function as it is *)
VGetArray[f2] === VGetArray[f2]
VGetFunctionInfo[f2]
(* disposing *)
VDisposeFunction[f1]
VDisposeFunction[f1]
VGetArray[f1]
VGetFunctionInfo[f1]
VDisposeFunction[None]
VDisposeFunction[VFunctionObject[-1]]
VDisposeFunction[VFunctionObject[5000]]
VGetArray[None]
(* identifiers are never issued twice *)
VNewFunction[{7.}]
VInfo[]
Uninstall[link]
