/* Imports kernel32.dll and msvcrt.dll only, as the launcher does directly: what Wine loads for it
   is what every process has before its first instruction. */
int main(void) {
    return 0;
}
