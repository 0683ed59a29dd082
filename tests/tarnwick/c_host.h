#ifndef TARNWICK_TEST_C_HOST_H
#define TARNWICK_TEST_C_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Null on success, otherwise what went wrong. */
const char *RunCHost(const char *library);

#ifdef __cplusplus
}
#endif

#endif
