#ifndef TARNWICK_TARNWICK_H
#define TARNWICK_TARNWICK_H

/* Everything a host uses from libTarnwick.so. C hosts see the JSON library and the plain exports;
 * C++ hosts also the server and log classes. */

#include "tarnwick/cjson.h"
#include "tarnwick/export.h"

#ifdef __cplusplus
#include "tarnwick/log.h"
#include "tarnwick/tarn_server.h"

/* Copies "1.0.0" with its terminator: the buffer must hold at least 6 bytes. A null buffer is
 * ignored. Exported under this C++ name and under the plain name GetVersion. */
TARNWICK_API void GetVersion(char *buffer);

extern "C" {
#else
/* Copies "1.0.0" with its terminator: the buffer must hold at least 6 bytes; null is ignored. */
TARNWICK_API void GetVersion(char *buffer);
#endif

/* Folder of the running executable with a trailing '/'. The text lives as long as the process;
 * do not free it. */
TARNWICK_API const char *GetCurrentPath(void);
/* Does nothing. */
TARNWICK_API void Test(void);

/* ---- homing of one step-motor axis through the Korvane64 connection the host has opened ----
 * The homing window "回零" is a Qt dialog when the host runs a QApplication (made on its thread),
 * otherwise a window-less timer thread. Calls from any thread are carried to the window's thread. */

/* Creates the homing object; nothing when it exists. */
TARNWICK_API void Tarn_StartMotorReturnZeroThread(void);
/* Destroys the window (stopping its axis) and the homing object. */
TARNWICK_API void Tarn_CloseMotorReturnZeroThread(void);
/* Shows the window, creating it at the first call. */
TARNWICK_API void Tarn_ShowMotorReturnZeroWindow(void);
/* Hides the window; a running homing goes on. */
TARNWICK_API void Tarn_HideMotorReturnZeroWindow(void);
/* Ends the window with OK: it hides, a running homing still completes. */
TARNWICK_API void Tarn_ExitMotorReturnZeroWindow(void);
/* Homes axis 0 X, 1 Y, 2 Z or 3 R at the speed Ostrivel gives (cut to a whole number; 0 or less: no
 * move): polls the home switch every 100 ms, and at home stops the axis, zeroes its counter and hides
 * the window. Blocks about 150 ms. Another axis homing is stopped first. Needs a window shown once. */
TARNWICK_API void Tarn_StartMotorReturnZero(int axis);
/* Stops the poll and the window's axis. */
TARNWICK_API void Tarn_StopMotorReturnZero(void);
/* Always 0; the library never reads or writes it. */
TARNWICK_API extern int nTarn;

#ifdef __cplusplus
}
#endif

#endif
