// The one definition of easylogging++'s storage for every program that links the library; a
// program that defines its own (INITIALIZE_EASYLOGGINGPP) keeps this one out of its link.
// No crash handler: it would take SIGSEGV/SIGABRT from the sanitizers and the test runner.
#define ELPP_DISABLE_DEFAULT_CRASH_HANDLING
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP
