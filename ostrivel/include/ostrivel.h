/*
 * Ostrivel: stand-in for the outside settings library that the homing library asks for motor
 * home speeds. Plain C.
 *
 * Where a speed comes from, first match wins:
 *   1. the environment: OSTRIVEL_HOME_SPEED_X, _Y, _Z, _R (pulses per second);
 *   2. the INI file named by OSTRIVEL_CONFIG, or else "ostrivel.ini" next to the executable:
 *        [HomeSpeed]
 *        X=1000
 *        Y=800
 *      (keys X, Y, Z, R; ';' and '#' start comments; the file is read at every call).
 */
#ifndef OSTRIVEL_H
#define OSTRIVEL_H

#if defined(_WIN32) && defined(OSTRIVEL_BUILD)
#define OSTRIVEL_API __declspec(dllexport)
#elif defined(_WIN32)
#define OSTRIVEL_API __declspec(dllimport)
#elif defined(OSTRIVEL_BUILD)
#define OSTRIVEL_API __attribute__((visibility("default")))
#else
#define OSTRIVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the home speed of `axis` (0 X, 1 Y, 2 Z, 3 R) in `*speed` and returns 1. Returns 0 and
 * leaves `*speed` alone for another axis, a null pointer, or an axis without a configured speed. */
OSTRIVEL_API int GetMotorHomeSpeed(int axis, float *speed);

#ifdef __cplusplus
}
#endif

#endif /* OSTRIVEL_H */
