/* A host in plain C: loads the library, opens the virtual board, reads status and serial,
 * streams a job, stops it and closes. Exit code 0 when every step gave what it should. */
#define _POSIX_C_SOURCE 200809L
#include "korvane64.h"
#include "c_host_support.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void* lib;

/* Typed by the header's own prototype. */
#define BIND(var, name) BIND_FROM(lib, var, name)

static void pause_1ms(void)
{
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, NULL);
}

int main(void)
{
    char dir[] = "/tmp/korvane64-chost-XXXXXX";
    char capture[64];
    if (!mkdtemp(dir))
        return 2;
    snprintf(capture, sizeof capture, "%s/capture.txt", dir);
    setenv("KORVANE64_USB", "virtual", 1);
    setenv("KORVANE64_LOCK_DIR", dir, 1);
    setenv("KORVANE64_CAPTURE", capture, 1);
    lib = dlopen(KORVANE64_LIBRARY, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    BIND(count, GetUSB_BoardCounts);
    BIND(open, OpenUSB_Board);
    BIND(serial, ReadUSB_BoardSN);
    BIND(firmware, GetUSB_FirmwareVersion);
    BIND(info, Read_Board_Info);
    BIND(ready, ReadyMark);
    BIND(start, StartReadDataThread);
    BIND(nullCommand, NullCommand);
    BIND(dataEnd, WriteDataEnd);
    BIND(readEnd, IsReadDataEnd);
    BIND(stop, StopMark);
    BIND(markEnd, IsMarkEnd);
    BIND(produced, GetProducedData);
    BIND(close, CloseUSB_Board);
    BIND(byOrdinal, Korvane64_ProcByOrdinal);

    char text[16];
    uint8_t block[64];
    CHECK(count() == 1);
    CHECK(open(0, NULL, NULL) == 1);
    CHECK(serial(text) == 1 && strcmp(text, "0102123456") == 0);
    CHECK(firmware(text) == 1 && strcmp(text, "V 2.3") == 0);
    CHECK(info(block));
    CHECK(ready());
    /* Ordinal 45 has the type of ResetDataStream. */
    __typeof__(&ResetDataStream) resetStream = (__typeof__(&ResetDataStream))byOrdinal(45);
    CHECK(resetStream && resetStream());
    CHECK(start());
    for (int i = 0; i < 1000; ++i)
        CHECK(nullCommand() == 1);
    CHECK(produced() == 8000);
    dataEnd();
    for (int ms = 0; !readEnd(); ++ms) {
        CHECK(ms < 30000);
        pause_1ms();
    }
    CHECK(stop());
    CHECK(markEnd());
    close();
    dlclose(lib);

    FILE* f = fopen(capture, "r");
    CHECK(f != NULL);
    char line[512];
    int bulks = 0;
    while (fgets(line, sizeof line, f))
        bulks += strncmp(line, "BULK OUT len=65536 moved=65536 ok", 33) == 0;
    fclose(f);
    CHECK(bulks == 2);
    remove(capture);
    remove(dir);
    puts("C host: open, status, serial, stream, stop, close: ok");
    return 0;
}
