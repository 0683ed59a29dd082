#ifndef TARNWICK_EXPORT_H
#define TARNWICK_EXPORT_H

/* The library is built with hidden visibility; only what carries this mark is exported. */
#if defined(_WIN32) && defined(TARNWICK_BUILD)
#define TARNWICK_API __declspec(dllexport)
#elif defined(_WIN32)
#define TARNWICK_API __declspec(dllimport)
#elif defined(__GNUC__)
#define TARNWICK_API __attribute__((visibility("default")))
#else
#define TARNWICK_API
#endif

#endif
