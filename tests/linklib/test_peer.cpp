// A small program that the link tests launch. Its first argument picks what
// it does; the link options that the launching link appends follow.
//   echo      answers every packet with its content (a bare expression)
//   die       writes half a packet and ends without closing the link
//   fds       answers with what the descriptors beyond 0-2 it has open refer to
//   messages  waits for an out-of-band message and answers with its code
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "mathlink.h"

namespace {

std::atomic<int> gMessage{0};

void Handler(MLink*, int message, int) { gMessage.store(message); }

int Echo(MLink* link) {
    for (;;) {
        int packet = MLNextPacket(link);
        if (packet == 0) return 0;
        if (!MLTransferExpression(link, link) || !MLEndPacket(link)) return 1;
    }
}

int ListDescriptors(MLink* link) {
    static char targets[64][256];
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return 1;
    int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == own || count == 64) continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(path, targets[count], sizeof targets[count] - 1);
        targets[count][n > 0 ? n : 0] = 0;
        ++count;
    }
    closedir(directory);
    MLPutFunction(link, "List", count);
    for (int i = 0; i < count; ++i) MLPutString(link, targets[i]);
    MLEndPacket(link);
    return Echo(link);
}

int AwaitMessage(MLink* link) {
    // Spins without reading, as a computation would.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (gMessage.load() != 0) break;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 10) break;
    }
    MLPutInteger(link, gMessage.load());
    MLEndPacket(link);
    return Echo(link);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    MLEnvironment environment = MLInitialize(nullptr);
    int error = 0;
    MLink* link = MLOpenArgcArgv(environment, argc, argv, &error);
    if (!link) {
        MLAlert(environment, MLErrorString(environment, error));
        return 2;
    }
    MLSetMessageHandler(link, Handler);
    if (!MLConnect(link)) return 3;
    int status = 2;
    if (strcmp(argv[1], "echo") == 0) status = Echo(link);
    else if (strcmp(argv[1], "die") == 0) {
        MLPutFunction(link, "CallPacket", 2);
        MLPutInteger(link, 1);
        MLFlush(link);
        _exit(4);
    } else if (strcmp(argv[1], "fds") == 0) status = ListDescriptors(link);
    else if (strcmp(argv[1], "messages") == 0) status = AwaitMessage(link);
    MLClose(link);
    MLDeinitialize(environment);
    return status;
}
