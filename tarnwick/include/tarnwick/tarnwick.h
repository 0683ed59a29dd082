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
/* Always 0; the library never reads or writes it. */
TARNWICK_API extern int nTarn;

#ifdef __cplusplus
}
#endif

#endif
