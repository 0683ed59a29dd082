/* Cannot start: the DLL it imports is not where Windows looks for it. */
__declspec(dllimport) int absent_dll_answer(void);

int main(void) {
    return absent_dll_answer() == 42 ? 0 : 1;
}
