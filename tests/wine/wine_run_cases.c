/* A program for wine-run's own test: it ends as its argument says.
     pass                 prints doctest's passing summary, exits 0
     crash-after-thread   runs a thread to its end, then writes through null
     no-summary           prints a case's line but no summary, exits 0
     hang                 never ends */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static DWORD WINAPI finish_at_once(LPVOID unused)
{
    (void)unused;
    return 0;
}

int main(int argc, char** argv)
{
    const char* how = argc > 1 ? argv[1] : "";
    if (strcmp(how, "pass") == 0) {
        printf("[doctest] test cases: 1 | 1 passed | 0 failed | 0 skipped\n");
        printf("[doctest] Status: SUCCESS!\n");
        return 0;
    }
    if (strcmp(how, "crash-after-thread") == 0) {
        HANDLE thread = CreateThread(NULL, 0, finish_at_once, NULL, 0, NULL);
        if (thread == NULL)
            return 3;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        printf("the thread has ended\n");
        fflush(stdout);
        /* Through a volatile pointer: a page fault, not a trap the compiler made. */
        int* volatile nowhere = NULL;
        *nowhere = 1;
        return 0;
    }
    if (strcmp(how, "no-summary") == 0) {
        printf("a case ran, and the program ended before the summary\n");
        return 0;
    }
    if (strcmp(how, "hang") == 0) {
        printf("waiting for ever\n");
        fflush(stdout);
        Sleep(INFINITE);
    }
    return 2;
}
