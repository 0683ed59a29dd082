/* A marking host in plain C: loads Korvane64 and opens the virtual board, sets the laser and the
 * pens, moves an axis, then loads Tarnwick and homes axis Y through it. The capture must show the
 * prescribed bytes: Tarnwick's calls land on the host's connection. Exit code 0 when all did. */
#define _POSIX_C_SOURCE 200809L
#include "korvane64.h"
#include "tarnwick/tarnwick.h"
#include "c_host_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char capture[1100];

/* The capture's lines, in one buffer with a zero after each line. */
static char *readCapture(size_t *lines) {
    FILE *f = fopen(capture, "r");
    if (!f) return NULL;
    size_t size = 0, cap = 1 << 16;
    char *text = malloc(cap);
    char line[1024];
    *lines = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        size_t n = strlen(line) + 1;
        while (size + n > cap)
            text = realloc(text, cap *= 2);
        memcpy(text + size, line, n);
        size += n;
        ++*lines;
    }
    fclose(f);
    return text;
}

/* The capture holds `expected` in this order (other lines in between are polls and the like). */
static int inOrder(const char *const *expected, size_t count) {
    size_t lines = 0, next = 0;
    char *text = readCapture(&lines);
    if (!text) return 0;
    const char *line = text;
    for (size_t i = 0; i < lines && next < count; ++i, line += strlen(line) + 1)
        if (strcmp(line, expected[next]) == 0) ++next;
    free(text);
    if (next < count) fprintf(stderr, "capture lacks: %s\n", expected[next]);
    return next == count;
}

/* Lines of the capture equal to `wanted`, or beginning with it when `prefix` is set. */
static int count(const char *wanted, int prefix) {
    size_t lines = 0;
    char *text = readCapture(&lines);
    int n = 0;
    for (const char *line = text; text && lines > 0; --lines, line += strlen(line) + 1)
        n += prefix ? strncmp(line, wanted, strlen(wanted)) == 0 : strcmp(line, wanted) == 0;
    free(text);
    return n;
}

static void pause_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, NULL);
}

#define PACKET(hex) "CTRL OUT 0xbf len=8 ok " hex

int main(void) {
    const char *dir = c_host_work_dir("tarnwick-chost");
    snprintf(capture, sizeof capture, "%s/capture.txt", dir);
    setenv("KORVANE64_USB", "virtual", 1);
    setenv("KORVANE64_LOCK_DIR", dir, 1);
    setenv("KORVANE64_CAPTURE", capture, 1);
    setenv("KORVANE64_VIRTUAL_HOME_MS", "300", 1);
    setenv("OSTRIVEL_HOME_SPEED_Y", "12.9", 1);
    unsetenv("KORVANE64_VIRTUAL_FAULTS");

    void *korvane = dlopen(KORVANE64_LIBRARY, RTLD_NOW);
    if (!korvane) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    BIND_FROM(korvane, open, OpenUSB_Board);
    BIND_FROM(korvane, close, CloseUSB_Board);
    BIND_FROM(korvane, laserMode, SetLaserMode);
    BIND_FROM(korvane, setPen, SetMarkParameter);
    BIND_FROM(korvane, download, DownloadMarkParameters);
    BIND_FROM(korvane, startX, StartStepMotor_X);
    BIND_FROM(korvane, homeStatus, GetStepMotorHomeStatus);

    CHECK(open(0, NULL, NULL) == 1);
    CHECK(laserMode(1, 1, 25.0f, 50.0f) == 1);
    CHECK(setPen(0, 1, 0, 1000, 2000, 100, 10, 50, 100, 20, 20, 50, 5, 10, 20, 10, 0.01f) == 1);
    CHECK(download());
    CHECK(startX(10.0f, 2000, 200, 100000));

    /* Tarnwick binds the Korvane64 this process has loaded. */
    void *tarnwick = dlopen(TARNWICK_LIBRARY, RTLD_NOW);
    if (!tarnwick) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    BIND_FROM(tarnwick, startThread, Tarn_StartMotorReturnZeroThread);
    BIND_FROM(tarnwick, show, Tarn_ShowMotorReturnZeroWindow);
    BIND_FROM(tarnwick, home, Tarn_StartMotorReturnZero);
    startThread();
    show();
    home(1);
    const char *zeroY = PACKET("002f020200000000");
    for (int ms = 0; count(zeroY, 0) == 0; ms += 10) {
        CHECK(ms < 30000);
        pause_ms(10);
    }
    uint8_t x = 9, y = 9, z = 9, r = 9;
    homeStatus(&x, &y, &z, &r);
    CHECK(x == 0 && y == 1 && z == 0 && r == 0);
#ifdef _WIN32
    /* Windows keeps the library loaded once homing ran (its window thread cannot be joined under the
     * loader's lock): the host closes the homing thread, which destroys the window. */
    BIND_FROM(tarnwick, closeThread, Tarn_CloseMotorReturnZeroThread);
    closeThread();
#endif
    /* Unloading Tarnwick with its window still there destroys the window and ends its timer thread. */
    dlclose(tarnwick);
    close();
    dlclose(korvane);

    const char *const expected[] = {
        /* laser type 1, standby 25 kHz at 50 % */
        PACKET("0010616100000000"),
        PACKET("0011c00300000000"),
        PACKET("0012800700000000"),
        PACKET("0013010100000000"),
        PACKET("0013000000000000"),
        PACKET("0014010100000000"),
        /* pen table: begin, 18 pieces, end, pen 0 */
        "CTRL OUT 0xbd len=2 ok aaaa",
        "CTRL OUT 0xbd len=2 ok 0000",
        "CTRL OUT 0xb6 len=2 ok 0000",
        /* X moves 10 mm */
        PACKET("003c000000000000"),
        PACKET("002a010100000000"),
        PACKET("0027ac0100000000"),
        PACKET("0027000001010000"),
        PACKET("0038df3d24000000"),
        PACKET("001b881320000000"),
        PACKET("001b881340000000"),
        /* Tarnwick homes Y at 12 pulses per second, then stops and zeroes it */
        PACKET("002b000000000000"),
        PACKET("0037000001000000"),
        PACKET("001c854531000000"),
        PACKET("001c854551000000"),
        PACKET("001c010010000000"),
        PACKET("002f424200000000"),
        PACKET("002f020200000000"),
        /* destroying the homing window at the unload stops its axis once more */
        PACKET("001c010010000000"),
    };
    CHECK(inOrder(expected, sizeof expected / sizeof expected[0]));
    CHECK(count("BULK OUT len=1024 moved=1024 ok", 1) == 18);
    puts("C host: laser, pens, step motor, homing through Tarnwick: ok");
    return 0;
}
