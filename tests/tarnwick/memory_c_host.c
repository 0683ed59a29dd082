/* A host in plain C with Korvane64 and Tarnwick loaded: Tarnwick's exports and its homing thread run
 * in child processes that have no memory left. Each must leave the host running; the exports that
 * give a value give their failure value. Exit code 0 when every step did. */
#define _GNU_SOURCE
#define C_HOST_GATED_THREADS
#include "korvane64.h"
#include "tarnwick/tarnwick.h"
#include "c_host_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void *korvane, *tarnwick;

static void pause_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, NULL);
}

/* The folder text is made at the first call: without memory it is empty, then asked again. */
static int path_without_memory(void) {
    BIND_FROM(korvane, count, GetUSB_BoardCounts);
    BIND_FROM(tarnwick, path, GetCurrentPath);
    CHECK(count() == 1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    const char *text = path();
    const int empty = text && text[0] == '\0';
    c_host_unlimit();
    c_host_give_back(taken);
    CHECK(empty);
    text = path();
    CHECK(text && text[0] == '/' && text[strlen(text) - 1] == '/');
    return 0;
}

/* Korvane64's open and Tarnwick's homing exports, typed by the headers' prototypes. */
static struct {
    __typeof__(&OpenUSB_Board) open;
    __typeof__(&Tarn_StartMotorReturnZeroThread) startThread;
    __typeof__(&Tarn_ShowMotorReturnZeroWindow) show;
    __typeof__(&Tarn_StartMotorReturnZero) home;
    __typeof__(&Tarn_StopMotorReturnZero) stop;
    __typeof__(&Tarn_CloseMotorReturnZeroThread) closeThread;
} homing;

static void bind_homing(void) {
    *(void **)(&homing.open) = c_host_bind(korvane, "OpenUSB_Board");
    *(void **)(&homing.startThread) = c_host_bind(tarnwick, "Tarn_StartMotorReturnZeroThread");
    *(void **)(&homing.show) = c_host_bind(tarnwick, "Tarn_ShowMotorReturnZeroWindow");
    *(void **)(&homing.home) = c_host_bind(tarnwick, "Tarn_StartMotorReturnZero");
    *(void **)(&homing.stop) = c_host_bind(tarnwick, "Tarn_StopMotorReturnZero");
    *(void **)(&homing.closeThread) = c_host_bind(tarnwick, "Tarn_CloseMotorReturnZeroThread");
}

/* Without memory the window is not made and no homing starts; with memory again it is. */
static int window_without_memory(void) {
    CHECK(homing.open(0, NULL, NULL) == 1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    homing.startThread();
    homing.show();
    homing.home(1);
    c_host_unlimit();
    c_host_give_back(taken);
    homing.startThread();
    homing.show();
    homing.home(1);
    homing.stop();
    homing.closeThread();
    return 0;
}

/* The window-less homing thread polls the home switch every 100 ms; its polls find no memory for a
 * while (a few periods), then homing is stopped and the window closed. */
static int homing_thread_without_memory(void) {
    CHECK(homing.open(0, NULL, NULL) == 1);
    homing.startThread();
    homing.show();
    homing.home(1);
    c_host_limit(0);
    void *taken = c_host_exhaust();
    pause_ms(350);
    c_host_unlimit();
    c_host_give_back(taken);
    homing.stop();
    homing.closeThread();
    return 0;
}

/* The window-less homing thread starts with no memory left beyond what its starter set aside for
 * it; then homing starts and stops. */
static int homing_thread_start_without_memory(void) {
    CHECK(homing.open(0, NULL, NULL) == 1);
    homing.startThread();
    c_host_gate_next_thread(0);
    homing.show();
    c_host_unlimit();
    CHECK(c_host_gate_held());
    homing.home(1);
    pause_ms(150);
    homing.stop();
    homing.closeThread();
    return 0;
}

int main(void) {
    if (C_HOST_SANITIZED) {
        puts("C host: limited runs skipped under a sanitizer");
        return 0;
    }
    const char *dir = c_host_work_dir("tarnwick-memory");
    setenv("KORVANE64_USB", "virtual", 1);
    setenv("KORVANE64_LOCK_DIR", dir, 1);
    setenv("KORVANE64_VIRTUAL_HOME_MS", "-1", 1); /* the switch never closes: homing polls until stopped */
    setenv("OSTRIVEL_HOME_SPEED_Y", "100", 1);
    unsetenv("KORVANE64_CAPTURE");
    unsetenv("KORVANE64_VIRTUAL_FAULTS");
    korvane = dlopen(KORVANE64_LIBRARY, RTLD_NOW);
    tarnwick = korvane ? dlopen(TARNWICK_LIBRARY, RTLD_NOW) : NULL;
    if (!tarnwick) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    bind_homing();
    /* `plain`: in a child whose threads try for malloc arenas of their own. */
    static const struct {
        const char *name;
        int (*step)(void);
        int plain;
    } steps[] = {
        {"GetCurrentPath", path_without_memory, 0},
        {"Tarn_ShowMotorReturnZeroWindow", window_without_memory, 0},
        {"homing thread", homing_thread_without_memory, 0},
        {"homing thread start", homing_thread_start_without_memory, 1},
    };
    int failed = 0;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        if ((steps[i].plain ? c_host_in_plain_child : c_host_in_child)(steps[i].name, steps[i].step) != 0) {
            fprintf(stderr, "failed: %s without memory\n", steps[i].name);
            ++failed;
        }
    if (failed) return 1;
    puts("C host: Tarnwick's exports and homing thread without memory: ok");
    return 0;
}
