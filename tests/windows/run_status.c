/* Runs a Windows program and says how it ended when it fails. A program that Windows cannot start (a
 * DLL missing or failing to initialise) or that dies of an exception ends with an NTSTATUS code, of
 * which Wine's Unix exit status keeps only the low byte: the whole code is printed here, in hex.
 * Usage: run_status.exe PROGRAM [ARGUMENTS...]; the exit code is the program's (1 when its low byte
 * is 0 but the code is not). */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const struct {
    DWORD code;
    const char *meaning;
} known[] = {
    {0xC0000005, "access violation"},
    {0xC000001D, "illegal instruction"},
    {0xC0000094, "integer division by zero"},
    {0xC00000FD, "stack overflow"},
    {0xC000007B, "not a valid image for this machine"},
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000139, "an entry point it imports was not found"},
    {0xC0000142, "a DLL failed to initialise"},
    {0xC0000409, "stack buffer overrun or fast fail"},
    {0xC0000417, "invalid argument to a C runtime function"},
};

static const char *meaning(DWORD code) {
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (known[i].code == code) return known[i].meaning;
    return code >= 0xC0000000 ? "an error status" : NULL;
}

/* The command line after our own program name, quoted or not. */
static wchar_t *rest_of_command_line(void) {
    wchar_t *p = GetCommandLineW();
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {
        }
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

int main(void) {
    wchar_t *command = rest_of_command_line();
    if (!*command) {
        fputs("usage: run_status.exe PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    /* The program ends with us: a test that ctest ends for its time must not go on holding the board. */
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        fprintf(stderr, "run_status: no job object: error %lu\n", GetLastError());
        return 125;
    }
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "run_status: cannot start %ls: error %lu\n", command, GetLastError());
        return 127;
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        fprintf(stderr, "run_status: cannot hold %ls: error %lu\n", command, GetLastError());
        TerminateProcess(process.hProcess, 1);
        return 125;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        fprintf(stderr, "run_status: lost %ls: error %lu\n", command, GetLastError());
        return 126;
    }
    CloseHandle(process.hProcess);
    if (code == 0) return 0;
    const char *why = meaning(code);
    fprintf(stderr, "run_status: %ls ended with exit status 0x%08lx%s%s\n", command, code, why ? ": " : "",
            why ? why : "");
    return (code & 0xFF) ? (int)code : 1;
}
