/* A host in plain C: loads the library, opens the virtual board, reads status and serial, fills a mixed
 * job, streams it to its end-of-job command and closes; the capture must hold exactly the job's words.
 * Exit code 0 when every step gave what it should. */
#define _POSIX_C_SOURCE 200809L
#include "korvane64.h"
#include "c_host_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void *lib;

/* Typed by the header's own prototype; a Windows host binds by the ordinal, as the export table gives it. */
#ifdef _WIN32
#define BIND(var, name, ordinal) BIND_ORDINAL_FROM(lib, var, name, ordinal)
#else
#define BIND(var, name, ordinal) BIND_FROM(lib, var, name)
#endif

static void pause_1ms(void) {
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, NULL);
}

/* With a folder as argument the capture is written there and kept (compared across platforms). */
int main(int argc, char **argv) {
    char dir[] = "/tmp/korvane64-chost-XXXXXX";
    char capture[1024];
    const int keep = argc > 1;
    if (!keep && !mkdtemp(dir)) return 2;
    snprintf(capture, sizeof capture, "%s/capture.txt", keep ? argv[1] : dir);
    if (keep) remove(capture);
    setenv("KORVANE64_USB", "virtual", 1);
    /* A lock folder of its own: a board lock held elsewhere on the machine does not concern this run. */
    setenv("KORVANE64_LOCK_DIR", keep ? argv[1] : dir, 1);
    setenv("KORVANE64_CAPTURE", capture, 1);
    lib = dlopen(KORVANE64_LIBRARY, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    BIND(count, GetUSB_BoardCounts, 568);
    BIND(open, OpenUSB_Board, 530);
    BIND(serial, ReadUSB_BoardSN, 572);
    BIND(firmware, GetUSB_FirmwareVersion, 569);
    BIND(info, Read_Board_Info, 102);
    BIND(ready, ReadyMark, 548);
    BIND(start, StartReadDataThread, 551);
    BIND(correct, SetCorrectParameters_0, 536);
    BIND(jump, JumpCommand, 615);
    BIND(point, MarkCommand_Point, 608);
    BIND(output, OutputCommand, 586);
    BIND(delay, DelayCommand, 607);
    BIND(pen, ChangePensCommand, 611);
    BIND(endCommand, EndCommand, 612);
    BIND(dataEnd, WriteDataEnd, 541);
    BIND(readEnd, IsReadDataEnd, 100);
    BIND(markEnd, IsMarkEnd, 543);
    BIND(produced, GetProducedData, 545);
    BIND(close, CloseUSB_Board, 564);
    BIND(byOrdinal, Korvane64_ProcByOrdinal, 1000);

    char text[16];
    uint8_t block[64];
    CHECK(count() == 1);
    CHECK(open(0, NULL, NULL) == 1);
    CHECK(serial(text) == 1 && strcmp(text, "0102123456") == 0);
    CHECK(firmware(text) == 1 && strcmp(text, "V 2.3") == 0);
    CHECK(info(block));
    CHECK(ready());
    /* Ordinal 45 has the type of ResetDataStream. */
#ifdef _WIN32
    __typeof__(&ResetDataStream) resetStream;
    *(void **)(&resetStream) = c_host_bind_ordinal(lib, "ResetDataStream", 45);
    CHECK((void *)byOrdinal(45) == *(void **)(&resetStream));
#else
    __typeof__(&ResetDataStream) resetStream = (__typeof__(&ResetDataStream))byOrdinal(45);
#endif
    CHECK(resetStream && resetStream());
    CHECK(correct(0, 0, 0, 0, 0, 0, 1, 1, 1, 1) == 1);
    CHECK(start());
    CHECK(jump(0.4, 0));
    CHECK(point(0.4, 0, 0, 600) == 1);
    CHECK(output(1, 0, 0, 800) == 1);
    CHECK(delay(100) == 1);
    CHECK(pen(1) == 1);
    CHECK(endCommand() == 1);
    CHECK(produced() == 30 * 4);
    dataEnd();
    for (int ms = 0; !markEnd(); ++ms) {
        CHECK(ms < 30000);
        pause_1ms();
    }
    CHECK(readEnd());
    close();
    dlclose(lib);

    FILE *f = fopen(capture, "r");
    CHECK(f != NULL);
    /* Jump of two steps; point of 600 pulses after the job's PA/MO delay; output; delay; pen 1; end. */
    static const char job[] =
        "words=16384 00000000 00000000 10007fff 80008000 10007fff 7f898000 18007fff 7f128000 "
        "38000001 00000000 00000000 00000000 20ff7fff 7f128000 20ff7fff 7f128000 "
        "205a7fff 7f128000 60100064 00000000 38000064 00000000 00000000 00000000 "
        "80107fff 7f128000 00000000 00000000 f0007fff 7f128000\n";
    char line[1024];
    int bulks = 0, jobLines = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "BULK OUT len=65536 moved=65536 ok", 33) != 0) continue;
        ++bulks;
        const char *words = strstr(line, "words=");
        jobLines += words && strcmp(words, job) == 0;
    }
    fclose(f);
    CHECK(bulks == 2);
    CHECK(jobLines == 1);
    if (!keep) {
        remove(capture);
        remove(dir);
    }
    puts("C host: open, status, serial, mixed job to its end command, capture, close: ok");
    return 0;
}
