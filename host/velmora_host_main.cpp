// velmora-host: tries a Velmora program the way the kernel drives it.
//
//   velmora-host [-echo] [-timeout seconds] [script-file]
//
// Reads Mathematica input (from the script, else standard input), one
// expression per line; an expression may go on over the next lines while its
// brackets or string are open. Prints each result in InputForm and messages
// as the kernel shows them. With -echo each input is shown first, after "> ".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <string>

#include "Allocator.h"
#include "HostInterpreter.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: velmora-host [-echo] [-timeout seconds] [script-file]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForLargeArrays();
    bool echo = false;
    int timeout = 60000;
    const char* script = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-echo") == 0) {
            echo = true;
        } else if (strcmp(argv[i], "-timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !(seconds > 0) || seconds > 86400) return Usage();
            timeout = static_cast<int>(seconds * 1000);
            if (timeout < 1) timeout = 1;
        } else if (argv[i][0] == '-' || script != nullptr) {
            return Usage();
        } else {
            script = argv[i];
        }
    }
    std::ifstream file;
    if (script != nullptr) {
        file.open(script);
        if (!file) {
            fprintf(stderr, "velmora-host: cannot read %s\n", script);
            return 2;
        }
    }
    std::istream& input = script != nullptr ? static_cast<std::istream&>(file) : std::cin;

    HostInterpreter interpreter([](const std::string& line) {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    });
    interpreter.SetTimeout(timeout);

    std::string pending;
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending += pending.empty() ? line : "\n" + line;
        if (echo) printf("> %s\n", line.c_str());
        bool incomplete = false;
        interpreter.EvaluateInput(pending, incomplete);
        if (!incomplete) pending.clear();
    }
    if (!pending.empty()) {
        // the input ended inside an expression: let the parser say where
        bool incomplete = false;
        if (!interpreter.EvaluateInput(pending, incomplete) && incomplete) {
            printf("Syntax::sntxi: incomplete expression at the end of the input.\n");
        }
    }
    return 0;
}
