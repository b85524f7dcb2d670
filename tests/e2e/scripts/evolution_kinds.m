(* Each kind of operator advancing a wave function of its kind. Results are
   shown as Total[Flatten[...]] of the array, which changes with any value. *)
link = Install["@PROGRAM@"]
bump2 = Table[N[Exp[-((i - 3.5)^2 + (j - 3.5)^2)]], {i, 6}, {j, 6}];
zero2 = Table[0., {6}, {6}];
bump3 = Table[N[Exp[-((i - 3)^2 + (j - 3)^2 + (k - 3)^2)]], {i, 5}, {j, 5}, {k, 5}];
zero3 = Table[0., {5}, {5}, {5}];
(* one dimension *)
psi1 = VNewFunction[Table[N[Exp[-(i - 4.5)^2]], {i, 8}], Table[0., {8}]]
VTimeEvolution[VSchroedinger1D[1., 0.5], psi1, 0.01, 4, 3]
VGetArray[psi1]
(* two dimensions *)
psi = VNewFunction[bump2, zero2]
VTimeEvolution[VSchroedinger2D[], psi, 0.01, 4, 3]
Total[Flatten[VGetArray[psi]]]
psi = VNewFunction[bump2, zero2]
VTimeEvolution[VPauli2D[], psi, 0.01, 4, 3]
Total[Flatten[VGetArray[psi]]]
spinor = VNewFunction[bump2, zero2, zero2, bump2]
VTimeEvolution[VDirac2D[], spinor, 0.01, 4, 3]
Total[Flatten[VGetArray[spinor]]]
(* with potentials and a domain *)
scalar = VNewFunction[Table[0.1*i, {i, 6}, {j, 6}], zero2]
vector = VNewFunction[Table[0.05*j, {i, 6}, {j, 6}], zero2]
domain = VNewFunction[Table[1., {6}, {6}]]
psi = VNewFunction[bump2, zero2]
VTimeEvolution[VSchroedinger2D[scalar, vector, domain, 2., 0.5, 1.], psi, 0.01, 2, 2]
Total[Flatten[VGetArray[psi]]]
(* potentials of the wrong kind or grid *)
VTimeEvolution[VSchroedinger2D[None, scalar], psi, 0.01]
VTimeEvolution[VSchroedinger2D[VNewFunction[zero3, zero3]], psi, 0.01]
VTimeEvolution[VDirac2D[None, vector], spinor, 0.01]
VTimeEvolution[VDirac2D[], psi, 0.01]
VTimeEvolution[VPauli2D[], spinor, 0.01]
(* three dimensions *)
psi3 = VNewFunction[bump3, zero3]
VTimeEvolution[VSchroedinger3D[], psi3, 0.01, 4, 2]
Total[Flatten[VGetArray[psi3]]]
spinor3 = VNewFunction[bump3, zero3, zero3, bump3]
VTimeEvolution[VPauli3D[], spinor3, 0.01, 4, 2]
Total[Flatten[VGetArray[spinor3]]]
bispinor3 = VNewFunction[bump3, zero3, zero3, zero3, zero3, zero3, zero3, bump3]
VTimeEvolution[VDirac3D[], bispinor3, 0.01, 4, 2]
Total[Flatten[VGetArray[bispinor3]]]
VTimeEvolution[VDirac3D[], spinor3, 0.01]
VTimeEvolution[VPauli3D[], psi3, 0.01]
Uninstall[link]
