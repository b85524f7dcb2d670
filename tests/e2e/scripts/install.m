(* Installing the program, calls that match no installed pattern, uninstalling. *)
link = Install["@PROGRAM@"]
VInfo[]
(* Not sent: no pattern matches, so the call stays unevaluated. *)
VInfo[1]
VGetArray[]
VGetArray[1, 2]
VNewFunction[]
VTimeEvolution[op, f]
VSchroedinger1D[1.]
VSchroedinger1D[None, 1., 1., 1.]
Uninstall[link]
(* After uninstalling, the functions are no longer defined. *)
VInfo[]
Uninstall[link]
Install["/nonexistent/Velmora"]
(* A second installation gets a new link. *)
link = Install["@PROGRAM@"]
VInfo[]
Uninstall[link]
(* Two programs at once: the later installation's definitions win. *)
first = Install["@PROGRAM@"]
VNewFunction[{1.}]
second = Install["@PROGRAM@"]
VInfo[]
Uninstall[second]
VInfo[]
Uninstall[first]
