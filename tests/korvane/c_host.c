/* A host in plain C: loads the library, opens the virtual board, reads status and serial, fills a mixed
 * job, streams it to its end-of-job command and closes; the capture must hold exactly the job's words.
 * With --memory it runs exports in child processes that have little or no memory left: each must give
 * its failure value and leave the library usable. Exit code 0 when every step gave what it should. */
#define _GNU_SOURCE
#define C_HOST_GATED_THREADS
#include "korvane64.h"
#include "c_host_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifndef _WIN32
#include <pthread.h>
#endif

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

#ifndef _WIN32
/* The open's two big takings: the 32 MiB stream buffer, then the stack of the stream thread. */
#define STREAM_BUFFER_BYTES (32ull << 20)

static unsigned long long room; /* the rung of the open's ladder */
static size_t stack_bytes;      /* a new thread's stack */

static int wait_mark_end(void) {
    BIND(markEnd, IsMarkEnd, 543);
    for (int ms = 0; !markEnd(); ++ms) {
        if (ms >= 30000) return 0;
        pause_1ms();
    }
    return 1;
}

/* A jump and the end of the job, streamed to its end; 1 when the board ended it. */
static int small_job(void) {
    BIND(ready, ReadyMark, 548);
    BIND(start, StartReadDataThread, 551);
    BIND(jump, JumpCommand, 615);
    BIND(endCommand, EndCommand, 612);
    BIND(dataEnd, WriteDataEnd, 541);
    if (!ready() || !start() || !jump(0.4, 0) || endCommand() != 1) return 0;
    dataEnd();
    return wait_mark_end();
}

/* A full open with `room` bytes to spare: 1, or -3 with no object and no board lock left behind. */
static int open_on_rung(void) {
    BIND(open, OpenUSB_Board, 530);
    BIND(protocol, GetGalvaProtocol, 106);
    c_host_limit(room);
    const int r = open(0, NULL, NULL);
    c_host_unlimit();
    if (r == 1) return 0;
    CHECK(r == -3);
    CHECK(protocol() == -1);
    CHECK(open(0, NULL, NULL) == 1);
    return 3;
}

static int count_without_memory(void) {
    BIND(count, GetUSB_BoardCounts, 568);
    CHECK(count() == 1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    const int boards = count();
    c_host_unlimit();
    c_host_give_back(taken);
    CHECK(boards == 0);
    CHECK(count() == 1);
    return 0;
}

static int context_without_memory(void) {
    BIND(context, CreateBoardContext, 659);
    BIND(protocol, GetGalvaProtocol, 106);
    CHECK(protocol() == -1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    const int made = context();
    c_host_unlimit();
    c_host_give_back(taken);
    CHECK(made == -1);
    CHECK(protocol() == -1);
    CHECK(context() == 1 && protocol() == 1);
    return 0;
}

static int open_without_memory(void) {
    BIND(open, OpenUSB_Board, 530);
    BIND(protocol, GetGalvaProtocol, 106);
    CHECK(protocol() == -1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    const int r = open(0, NULL, NULL);
    c_host_unlimit();
    c_host_give_back(taken);
    CHECK(r == -3);
    CHECK(protocol() == -1);
    CHECK(open(0, NULL, NULL) == 1);
    return 0;
}

static int home_status_without_memory(void) {
    BIND(open, OpenUSB_Board, 530);
    BIND(homeStatus, GetStepMotorHomeStatus, 590);
    CHECK(open(0, NULL, NULL) == 1);
    CHECK(small_job()); /* the stream thread is up and has run */
    uint8_t x = 9, y = 9, z = 9, r = 9;
    c_host_limit(0);
    void *taken = c_host_exhaust();
    homeStatus(&x, &y, &z, &r);
    c_host_unlimit();
    c_host_give_back(taken);
    homeStatus(&x, &y, &z, &r);
    CHECK(x == 0 && y == 0 && z == 0 && r == 0);
    return 0;
}

/* A bitmap line of twice the point buffer's first size: the buffer cannot grow. */
static int bitmap_without_memory(void) {
    BIND(open, OpenUSB_Board, 530);
    BIND(ready, ReadyMark, 548);
    BIND(bitmap, MarkCommand_Bitmap, 610);
    enum { kPixels = 200000 };
    double *x = malloc(kPixels * sizeof *x), *y = malloc(kPixels * sizeof *y);
    int *values = malloc(kPixels * sizeof *values);
    CHECK(x && y && values);
    for (int i = 0; i < kPixels; ++i) {
        x[i] = -50.0 + 100.0 * i / kPixels;
        y[i] = 0;
        values[i] = 100;
    }
    CHECK(open(0, NULL, NULL) == 1);
    CHECK(small_job()); /* the stream thread is up and has run */
    CHECK(ready());
    c_host_limit(0);
    void *taken = c_host_exhaust();
    const int r = bitmap(kPixels, x, y, values);
    c_host_unlimit();
    c_host_give_back(taken);
    CHECK(r == -1);
    CHECK(bitmap(2, x, y, values) == 1);
    return 0;
}

/* The stream thread finds no memory for its first transfer: the job ends as one that could not be
 * delivered, and the next job runs. */
static int stream_without_memory(void) {
    BIND(open, OpenUSB_Board, 530);
    BIND(ready, ReadyMark, 548);
    BIND(start, StartReadDataThread, 551);
    BIND(jump, JumpCommand, 615);
    BIND(endCommand, EndCommand, 612);
    BIND(dataEnd, WriteDataEnd, 541);
    BIND(status, GetMarkStatus, 565);
    BIND(null, NullCommand, 621);
    CHECK(open(0, NULL, NULL) == 1);
    CHECK(small_job()); /* the stream thread is up and has run */
    CHECK(ready() && jump(0.4, 0) && endCommand() == 1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    const int started = start();
    dataEnd();
    const int ended = wait_mark_end();
    const int running = status();
    const int refused = null();
    c_host_unlimit();
    c_host_give_back(taken);
    CHECK(started && ended);
    CHECK(running == 0);
    CHECK(refused == -1);
    CHECK(small_job());
    return 0;
}

/* The stream thread starts with no memory left beyond what its starter set aside for it: the open
 * opens or refuses, and an open board runs a job. */
static int stream_start_without_memory(void) {
    BIND(open, OpenUSB_Board, 530);
    c_host_gate_next_thread(0);
    const int r = open(0, NULL, NULL);
    c_host_unlimit();
    CHECK(c_host_gate_held());
    CHECK(r == 1 || r == -3);
    if (r == 1) CHECK(small_job());
    return 0;
}

/* The conversion threads meet the limit at their start: ApplyCorrectTransform on a 101 x 101 grid
 * split over `threads`, the first thread held at its start until only `room` bytes are left (a second
 * thread's stack fits in the largest). The export gives 1 or -1. */
static const struct {
    int threads;
    unsigned long long room;
} conversion_rungs[] = {{2, 0}, {2, 12 << 10}, {2, 256 << 10}, {8, 0}, {8, 12 << 10}, {8, 24ull << 20}};
static size_t conversion_rung;
static char grid_file[1100];

static int conversion_threads_on_rung(void) {
    BIND(transform, ApplyCorrectTransform, 110);
    char threads[16];
    snprintf(threads, sizeof threads, "%d", conversion_rungs[conversion_rung].threads);
    setenv("KORVANE64_CONVERSION_THREADS", threads, 1);
    FILE *f = fopen(grid_file, "w");
    CHECK(f != NULL);
    fputs("[BLCorrectData]\nRangeX=100.000000\nRangeY=100.000000\nXSize=101\nYSize=101\n", f);
    CHECK(fclose(f) == 0);
    c_host_gate_next_thread(conversion_rungs[conversion_rung].room);
    const int r = transform(grid_file, 0, 1.001, 1.001, 0.2, -0.1);
    c_host_unlimit();
    CHECK(c_host_gate_held());
    CHECK(r == 1 || r == -1);
    return 0;
}

/* `only`: the name of the one step to run (all of them when null). */
static int memory_main(const char *only) {
    if (C_HOST_SANITIZED) {
        puts("C host: limited runs skipped under a sanitizer");
        return 0;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_getstacksize(&attr, &stack_bytes);
    pthread_attr_destroy(&attr);
    static const struct {
        const char *name;
        int (*step)(void);
    } steps[] = {
        {"GetUSB_BoardCounts", count_without_memory},  {"CreateBoardContext", context_without_memory},
        {"OpenUSB_Board", open_without_memory},        {"GetStepMotorHomeStatus", home_status_without_memory},
        {"MarkCommand_Bitmap", bitmap_without_memory}, {"stream thread", stream_without_memory},
    };
    int failed = 0;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        if ((!only || strcmp(only, steps[i].name) == 0) &&
            c_host_in_child(steps[i].name, steps[i].step) != 0) {
            fprintf(stderr, "failed: %s without memory\n", steps[i].name);
            ++failed;
        }
    /* Threads held at their start, in children whose threads try for malloc arenas of their own. */
    if ((!only || strcmp(only, "stream thread start") == 0) &&
        c_host_in_plain_child("stream thread start", stream_start_without_memory) != 0) {
        fprintf(stderr, "failed: the stream thread's start without memory\n");
        ++failed;
    }
    for (conversion_rung = 0; conversion_rung < sizeof conversion_rungs / sizeof conversion_rungs[0];
         ++conversion_rung)
        if ((!only || strcmp(only, "conversion threads") == 0) &&
            c_host_in_plain_child("conversion threads", conversion_threads_on_rung) != 0) {
            fprintf(stderr, "failed: %d conversion threads with %llu KiB at their start\n",
                    conversion_rungs[conversion_rung].threads, conversion_rungs[conversion_rung].room >> 10);
            ++failed;
        }
    /* The open from no room at all to room for the stream buffer and the stream thread's stack twice
     * over: each rung opens or refuses with -3, never ends the host. */
    if (only) return failed != 0;
    int refused = 0, opened = 0;
    const unsigned long long top = STREAM_BUFFER_BYTES + 3ull * stack_bytes;
    for (room = 0; room <= top; room += 1ull << 20) {
        const int r = c_host_in_child("OpenUSB_Board on the ladder", open_on_rung);
        if (r == 3)
            ++refused;
        else if (r == 0)
            ++opened;
        else {
            fprintf(stderr, "failed: OpenUSB_Board with %llu MiB to spare\n", room >> 20);
            ++failed;
        }
    }
    if (refused == 0 || opened == 0) {
        fprintf(stderr, "failed: the ladder gave %d refusals and %d opens\n", refused, opened);
        ++failed;
    }
    if (failed) return 1;
    printf("C host: exports without memory gave their failure values; open ladder %d refused, %d opened\n",
           refused, opened);
    return 0;
}
#endif

/* With a folder as argument the capture is written there and kept (compared across platforms). */
int main(int argc, char **argv) {
    char capture[1100];
#ifndef _WIN32
    const int memory = argc > 1 && strcmp(argv[1], "--memory") == 0;
#else
    const int memory = 0;
#endif
    const int keep = argc > 1 && !memory;
    const char *dir = keep ? argv[1] : c_host_work_dir("korvane64-chost");
    snprintf(capture, sizeof capture, "%s/capture.txt", dir);
    if (keep) remove(capture);
    setenv("KORVANE64_USB", "virtual", 1);
    /* A lock folder of its own: a board lock held elsewhere on the machine does not concern this run. */
    setenv("KORVANE64_LOCK_DIR", dir, 1);
    if (memory)
        unsetenv("KORVANE64_CAPTURE");
    else
        setenv("KORVANE64_CAPTURE", capture, 1);
    unsetenv("KORVANE64_VIRTUAL_FAULTS");
    lib = dlopen(KORVANE64_LIBRARY, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
#ifndef _WIN32
    if (memory) {
        snprintf(grid_file, sizeof grid_file, "%s/grid.ini", dir);
        return memory_main(argc > 2 ? argv[2] : NULL);
    }
#endif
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
    puts("C host: open, status, serial, mixed job to its end command, capture, close: ok");
    return 0;
}
