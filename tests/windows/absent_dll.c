/* A DLL that is built away from the programs that need it. */
__declspec(dllexport) int absent_dll_answer(void) {
    return 42;
}
